// Two kinds of candidate are fitted: those that might be kept for the next
// dimension (the selection's share of the candidates, ranked by the
// criterion the scores predict) and those that might beat the best model
// so far (or, in the refinement, the current model). The score statistic
// only approximates what a fit gains, so it gets room (the thresholds of
// the plan); for least squares it is exact and needs none.
#include "core/prune.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/model_index.h"

namespace tkr {

double needed_gain(const Criterion& ranking, const Base& base, double parameters, double target) {
  return (ranking.value(base.aic + 2 * parameters, base.rank + parameters, base.dimension + 1) -
          target) /
         ranking.slope();
}

std::vector<std::size_t> promising_candidates(const ModelSet& candidates,
                                              const ModelSet& kept_models,
                                              const std::vector<std::uint32_t>& kept_rows,
                                              const BatchFit& parents,
                                              const std::vector<BuiltFrom>& built_from,
                                              const std::vector<std::size_t>& sizes,
                                              const DimensionPruning& pruning,
                                              ModelFitter& fitter) {
  const std::size_t m = candidates.size();
  std::vector<std::size_t> every(m);
  for (std::size_t i = 0; i < m; ++i) every[i] = i;
  const PruningThresholds& thresholds = *pruning.thresholds;
  const bool exact = fitter.gains_exact();
  const double kept_share =
      (pruning.last ? 0
                    : std::ceil((exact ? 1 : thresholds.keep_room) *
                                (pruning.alpha * static_cast<double>(m - 1) + 1))) +
      thresholds.always_fitted;
  const double room = exact ? exact_gain_room : thresholds.score_room;
  const bool best_known = pruning.ranking != nullptr && !std::isnan(pruning.best);
  if (m == 0 || (kept_share >= static_cast<double>(m) && !best_known) || !parents.has_flags()) {
    return every;
  }

  // Each candidate is scored from the best of the kept models it extends:
  // its score is the smallest gain asked of it, so the nearest to exact.
  const std::size_t d = candidates.dimension();
  const std::size_t width = parents.width;
  const auto usable = [&](std::size_t row) {
    return parents.usable(row) && std::isfinite(parents.aic[row]);
  };
  // Each kept model's variables, sorted, and the value it is ranked by
  // (NaN where it cannot be scored from), read once: a candidate looks at
  // several of them.
  const std::size_t kept = kept_models.size();
  const std::size_t parent_size = d - 1;
  std::vector<int> kept_variables(kept * parent_size);
  std::vector<double> kept_value(kept, nan());
  for (std::size_t r = 0; r < kept; ++r) {
    std::copy(kept_models.row(r), kept_models.row(r) + parent_size,
              kept_variables.begin() + r * parent_size);
    std::sort(kept_variables.begin() + r * parent_size,
              kept_variables.begin() + (r + 1) * parent_size);
    const std::size_t row = kept_rows[r];
    if (!usable(row)) continue;
    const double rank = parents.parameters(row);
    kept_value[r] = pruning.ranking == nullptr
                        ? parents.aic[row]
                        : pruning.ranking->value(parents.aic[row], rank,
                                                 static_cast<double>(parent_size));
  }
  // Kept models by key: a candidate looks up each of its subsets, and a
  // sorted list's binary search mispredicts a branch at every step.
  const auto row_of = [&kept_variables, parent_size](std::uint32_t r) {
    return kept_variables.data() + static_cast<std::size_t>(r) * parent_size;
  };
  ModelIndex index(parent_size, kept);
  for (std::size_t r = 0; r < kept; ++r) {
    index.insert(row_of(static_cast<std::uint32_t>(r)), static_cast<std::uint32_t>(r), row_of);
  }
  // Whether kept model r is the sorted `model` less its variable `drop`.
  const auto is_subset = [&](std::size_t r, const int* model, std::size_t drop) {
    const int* variables = row_of(static_cast<std::uint32_t>(r));
    return std::equal(model, model + drop, variables) &&
           std::equal(model + drop + 1, model + d, variables + drop);
  };
  // Each candidate's best kept subset (none: `kept`) and the variable it adds.
  const std::size_t none = kept;
  std::vector<std::size_t> parent_of(m, none);
  std::vector<int> added_of(m, -1);
  std::vector<std::size_t> children(kept, 0);
  for (std::size_t i = 0; i < m; ++i) {
    // Exact gains are the same from every kept subset: the one the
    // candidate was built from serves, with no lookup.
    if (exact && !std::isnan(kept_value[built_from[i].kept_row])) {
      parent_of[i] = built_from[i].kept_row;
      added_of[i] = built_from[i].added;
      ++children[parent_of[i]];
      continue;
    }
    const int* model = candidates.row(i);
    std::uint64_t full = 0;
    for (std::size_t c = 0; c < d; ++c) full += ModelIndex::variable_key(model[c]);
    double best_value = infinity();
    for (std::size_t drop = 0; drop < d; ++drop) {
      const std::uint64_t subset_key = full - ModelIndex::variable_key(model[drop]);
      index.each_with_key(subset_key, [&](std::uint32_t r) {
        if (!(kept_value[r] < best_value) || !is_subset(r, model, drop)) return;
        best_value = kept_value[r];
        parent_of[i] = r;
        added_of[i] = model[drop];
      });
    }
    if (parent_of[i] != none) ++children[parent_of[i]];  // else no score: fitted
  }
  // One query per kept model that some candidate is scored from.
  std::vector<GainQuery> queries;
  std::vector<std::vector<std::size_t>> members;
  std::vector<std::size_t> query_of(kept, none), parent_of_query;
  for (std::size_t r = 0; r < kept; ++r) {
    if (children[r] == 0) continue;
    query_of[r] = queries.size();
    parent_of_query.push_back(r);
    const std::size_t row = kept_rows[r];
    GainQuery query;
    query.model.assign(row_of(static_cast<std::uint32_t>(r)),
                       row_of(static_cast<std::uint32_t>(r)) + parent_size);
    query.beta.resize(width);
    for (std::size_t j = 0; j < width; ++j) query.beta[j] = parents.coefficient(row, j);
    query.candidates.reserve(children[r]);
    queries.push_back(std::move(query));
    members.emplace_back();
    members.back().reserve(children[r]);
  }
  for (std::size_t i = 0; i < m; ++i) {
    if (parent_of[i] == none) continue;
    queries[query_of[parent_of[i]]].candidates.push_back(added_of[i]);
    members[query_of[parent_of[i]]].push_back(i);
  }
  std::vector<std::vector<double>> gains;
  if (!fitter.many_gains(queries, &gains)) return every;

  // What each candidate's criterion would be if its fit gained what its
  // score says; -Inf where no score speaks (always fitted).
  const double unscored_value = -infinity();
  std::vector<double> predicted(m, unscored_value);
  std::vector<char> wanted(m, 0);
  const double dimension = static_cast<double>(pruning.dimension);
  for (std::size_t q = 0; q < queries.size(); ++q) {
    const std::size_t row = kept_rows[parent_of_query[q]];
    const Base base{parents.aic[row], parents.parameters(row),
                    dimension - 1};
    for (std::size_t k = 0; k < members[q].size(); ++k) {
      const std::size_t i = members[q][k];
      const double gain = gains[q][k];
      if (!std::isfinite(gain)) continue;  // no estimate: fitted
      const double parameters =
          static_cast<double>(sizes[queries[q].candidates[k]]) * pruning.blocks;
      const double extended = base.aic + 2 * parameters;
      predicted[i] = pruning.selection == nullptr
                         ? extended - gain
                         : pruning.selection->value(extended - gain, base.rank + parameters,
                                                    dimension);
      // (a criterion undefined there, as AICc near n parameters, says nothing)
      if (std::isnan(predicted[i])) predicted[i] = unscored_value;
      if (!best_known) continue;
      const double needed = needed_gain(*pruning.ranking, base, parameters, pruning.best);
      if (!(gain < room * needed)) wanted[i] = 1;
    }
  }
  double unscored = 0;
  for (std::size_t i = 0; i < m; ++i) {
    if (predicted[i] == unscored_value) {
      wanted[i] = 1;
      ++unscored;
    }
  }
  // The best predicted, enough to hold the kept models (the unscored rank
  // first, and take no place of theirs).
  std::vector<std::size_t> order(every);
  const std::size_t top =
      static_cast<std::size_t>(std::min(kept_share + unscored, static_cast<double>(m)));
  std::nth_element(order.begin(), order.begin() + (top - 1), order.end(),
                   [&predicted](std::size_t a, std::size_t b) {
                     return predicted[a] < predicted[b] || (predicted[a] == predicted[b] && a < b);
                   });
  for (std::size_t k = 0; k < top; ++k) wanted[order[k]] = 1;
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < m; ++i) {
    if (wanted[i]) rows.push_back(i);
  }
  return rows;
}

void prune_additions(const Criterion& ranking, const std::vector<Base>& bases,
                     const std::vector<std::vector<std::size_t>>& members,
                     const std::vector<std::vector<double>>& gains, double current_value,
                     bool exact, double parameters, const PruningThresholds& thresholds,
                     std::vector<char>* wanted, std::vector<double>* predicted) {
  const double slope = ranking.slope();
  const double room = exact ? exact_gain_room : thresholds.score_room;
  for (std::size_t q = 0; q < bases.size(); ++q) {
    const std::vector<double>& gain = gains[q];
    const double needed = needed_gain(ranking, bases[q], parameters, current_value);
    std::vector<std::size_t> order(gain.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::size_t top = std::min(
        exact ? std::size_t{0} : static_cast<std::size_t>(thresholds.moves_always_fitted),
        order.size());
    std::partial_sort(order.begin(), order.begin() + top, order.end(),
                      [&gain](std::size_t x, std::size_t y) { return gain[x] > gain[y]; });
    std::vector<char> keep(gain.size(), 0);
    for (std::size_t i = 0; i < top; ++i) keep[order[i]] = 1;
    for (std::size_t i = 0; i < gain.size(); ++i) {
      char& move_wanted = (*wanted)[members[q][i]];
      if (!keep[i] && !std::isnan(gain[i]) && !(gain[i] >= room * needed)) move_wanted = 0;
      if (!std::isfinite(gain[i]) || !move_wanted) continue;
      (*predicted)[members[q][i]] = current_value + slope * (needed - gain[i]);
    }
  }
}

}  // namespace tkr
