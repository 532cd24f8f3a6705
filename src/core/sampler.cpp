#include "core/sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <unordered_map>

#include "base/conditions.h"

namespace tkr {

namespace {

// Chains that have not moved in this many steps each stop: their proposals
// lead only to models far worse, refused or fitted already, which spend no
// work, so neither the work nor the tolerance (which asks that they moved)
// would end them before the most steps.
constexpr double stuck_steps = 2048;

// Each chain's steps in batches of one length, for the batch-means error of
// each variable's inclusion frequency: when a chain holds `most` batches,
// neighbours merge and the length doubles, so that the batches stay long
// beside the chain's memory. A batch holds only the variables it met.
class BatchMeans {
 public:
  BatchMeans(int chains, std::size_t most) : most_(most), batches_(chains) {
    for (auto& chain : batches_) chain.emplace_back();
  }

  // One step of every chain, each at its model.
  void add(const std::vector<std::vector<int>>& models) {
    for (std::size_t c = 0; c < models.size(); ++c) {
      for (const int v : models[c]) batches_[c].back()[v] += 1;
    }
    if (++filled_ < length_) return;
    filled_ = 0;
    if (batches_[0].size() < most_) {
      for (auto& chain : batches_) chain.emplace_back();
      return;
    }
    for (auto& chain : batches_) {
      std::vector<Batch> merged;
      for (std::size_t b = 0; b + 1 < chain.size(); b += 2) {
        Batch both = chain[b];
        for (const auto& cell : chain[b + 1]) both[cell.first] += cell.second;
        merged.push_back(std::move(both));
      }
      merged.emplace_back();
      chain = std::move(merged);
    }
    length_ *= 2;
  }

  // The Monte Carlo error of each of `p` variables' mean inclusion over the
  // whole batches (0 for a variable none met); infinite with too few.
  std::vector<double> errors(std::size_t p) const {
    const std::size_t whole = batches_[0].size() - 1;
    const std::size_t count = whole * batches_.size();
    if (whole < 4) return std::vector<double>(p, infinity());
    std::vector<double> sum(p, 0), squares(p, 0);
    for (const auto& chain : batches_) {
      for (std::size_t b = 0; b < whole; ++b) {
        for (const auto& cell : chain[b]) {
          const double mean = cell.second / static_cast<double>(length_);
          sum[cell.first] += mean;
          squares[cell.first] += mean * mean;
        }
      }
    }
    std::vector<double> error(p, 0);
    const double n = static_cast<double>(count);
    for (std::size_t v = 0; v < p; ++v) {
      const double mean = sum[v] / n;
      const double variance = std::max(0.0, (squares[v] - n * mean * mean) / (n - 1));
      error[v] = std::sqrt(variance / n);
    }
    return error;
  }

 private:
  using Batch = std::unordered_map<int, double>;
  std::size_t most_;
  std::size_t length_ = 8;
  std::size_t filled_ = 0;
  std::vector<std::vector<Batch>> batches_;
};

// A proposal from the sorted `model`, each as likely as its reverse: with
// probability one half a variable drawn among all `p` goes in or out; else
// one of the model's is swapped for one outside. False when it breaks p_max
// or the rules (the chain stays).
bool propose(const std::vector<int>& model, int p, const SearchPlan& plan, std::mt19937_64& gen,
             std::vector<int>* next) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> pick(0, p - 1);
  const int k = static_cast<int>(model.size());
  *next = model;
  if (unit(gen) < 0.5) {
    const int v = pick(gen);
    const auto at = std::lower_bound(next->begin(), next->end(), v);
    if (at != next->end() && *at == v) {
      next->erase(at);
    } else {
      if (k >= plan.p_max) return false;
      next->insert(at, v);
    }
  } else {
    if (k == 0 || k == p) return false;
    std::uniform_int_distribution<int> which(0, k - 1);
    const int out = which(gen);
    int v = pick(gen);
    while (std::binary_search(model.begin(), model.end(), v)) v = pick(gen);
    next->erase(next->begin() + out);
    next->insert(std::lower_bound(next->begin(), next->end(), v), v);
  }
  return next->empty() || follows_rules(*next, plan.rules);
}

}  // namespace

SamplerSummary sample_model_space(Exchange& ex, const std::vector<int>& start, double searched) {
  const SearchPlan& plan = ex.plan;
  const double work = std::max(plan.sample_work_share * searched, plan.sample_least_work);
  const int p = static_cast<int>(ex.sizes.size());
  const int chains = std::max(1, plan.sample_chains);
  const double null_value = plan.ranking.value(plan.null_aic, plan.null_rank, 0);
  // the criterion of a model, fitted where needed (NaN where its fit failed)
  const auto value_of = [&](const std::vector<int>& model, const Location& at) {
    return model.empty() ? null_value : ex.fitted.value(at);
  };
  std::vector<std::mt19937_64> generators;
  for (int c = 0; c < chains; ++c) {
    std::seed_seq seeds{static_cast<std::uint32_t>(plan.seed), static_cast<std::uint32_t>(c), 2027u};
    generators.emplace_back(seeds);
  }
  std::vector<std::vector<int>> current(chains, start);
  Location start_at;
  if (!start.empty() && !ex.fitted.find(start, &start_at)) return SamplerSummary();
  std::vector<double> values(chains, value_of(start, start_at));
  if (std::isnan(values[0])) return SamplerSummary();
  // where each chain's present model is fitted
  std::vector<Location> located(chains, start_at);

  SamplerSummary summary;
  summary.ran = true;
  summary.chains = chains;
  std::vector<double> included(p, 0);
  BatchMeans batches(chains, 64);
  const double spent_before = ex.spent;
  std::vector<std::vector<int>> proposed(chains);
  std::vector<char> proposing(chains);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (double step = 0; step < plan.sample_steps_most; ++step) {
    poll_interrupt();
    // every chain's proposal, each distinct model fitted once, started from
    // the fit of the model it moves from (chains at one model, as at a
    // mode, share a batch)
    std::map<std::vector<int>, Location> fitted_at;
    // by the model they move from: a chain there, and the proposals
    std::map<std::vector<int>, std::pair<int, std::vector<std::vector<int>>>> from;
    for (int c = 0; c < chains; ++c) {
      proposing[c] = propose(current[c], p, plan, generators[c], &proposed[c]);
      if (!proposing[c] || proposed[c].empty() || fitted_at.count(proposed[c])) continue;
      fitted_at[proposed[c]] = Location();
      auto& group = from.emplace(current[c], std::make_pair(c, std::vector<std::vector<int>>()))
                        .first->second;
      group.second.push_back(proposed[c]);
    }
    for (const auto& group : from) {
      const std::vector<std::vector<int>>& models = group.second.second;
      std::vector<Location> where;
      fit_unknown(ex, models, where, group.first.empty() ? nullptr : &located[group.second.first]);
      for (std::size_t i = 0; i < where.size(); ++i) fitted_at[models[i]] = where[i];
    }
    for (int c = 0; c < chains; ++c) {
      // (each chain draws its acceptance, refused or not, so that its
      // stream of draws does not depend on the others')
      const double u = unit(generators[c]);
      if (!proposing[c]) continue;
      const Location at = proposed[c].empty() ? Location() : fitted_at[proposed[c]];
      const double value = value_of(proposed[c], at);
      if (std::isnan(value) || !(std::log(u) < -(value - values[c]) / 2)) continue;
      current[c] = proposed[c];
      values[c] = value;
      located[c] = at;
      summary.accepted += 1;
    }
    for (const auto& model : current) {
      for (const int v : model) included[v] += 1;
    }
    batches.add(current);
    summary.steps = step + 1;
    if (ex.spent - spent_before >= work) break;
    if (summary.accepted == 0 && summary.steps >= stuck_steps) break;
    // the errors are worked out now and then (each costs a pass over the
    // batches): at each doubling of the steps, and every 256 past that
    const std::uint64_t taken = static_cast<std::uint64_t>(summary.steps);
    const bool check = (taken & (taken - 1)) == 0 || taken % 256 == 0;
    // (chains that have not moved tell nothing of the spread: the
    // tolerance is met only once they have)
    if (summary.steps >= plan.sample_steps_least && check && summary.accepted >= chains) {
      const std::vector<double> error = batches.errors(static_cast<std::size_t>(p));
      if (*std::max_element(error.begin(), error.end()) < plan.sample_tolerance) {
        summary.reached_tolerance = true;
        break;
      }
    }
  }
  summary.error = batches.errors(static_cast<std::size_t>(p));
  if (summary.accepted == 0) std::fill(summary.error.begin(), summary.error.end(), nan());
  summary.reached_tolerance =
      summary.reached_tolerance ||
      (summary.accepted >= chains &&
       *std::max_element(summary.error.begin(), summary.error.end()) < plan.sample_tolerance);
  summary.frequency.resize(p);
  for (int v = 0; v < p; ++v) summary.frequency[v] = included[v] / (summary.steps * chains);
  return summary;
}

}  // namespace tkr
