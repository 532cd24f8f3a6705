#include "core/search.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/enumeration.h"
#include "core/memory.h"
#include "core/prune.h"
#include "core/selection.h"
#include "core/warm_starts.h"

namespace tkr {

const std::string lower_the_search =
    "a smaller `alpha` keeps fewer models and variables, a smaller `max_models` fits fewer "
    "models per dimension";

double fit_work(double width, double row_cost) {
  return row_cost * std::max(1.0, (1 + width * width / 30) / (1 + 16.0 / 30));
}

namespace {

// The cap on models fitted per dimension: the number of pairs of kept variables.
double pair_count(std::size_t kept) {
  // 65536 kept variables make 2147450880 pairs; one more does not fit an int.
  if (kept > 65536) {
    refuse("tekrin_too_large",
           std::to_string(kept) +
               " variables were kept in dimension 1, too many to count their pairs in a "
               "32-bit integer; use a smaller `alpha`");
  }
  return kept < 2 ? 0 : static_cast<double>(kept * (kept - 1) / 2);
}

// The most design columns a model of d variables can have, intercept included.
double widest_possible(const std::vector<std::size_t>& sizes, std::size_t d) {
  std::vector<std::size_t> largest(sizes);
  const std::size_t taken = std::min(d, largest.size());
  std::partial_sort(largest.begin(), largest.begin() + taken, largest.end(),
                    std::greater<std::size_t>());
  double width = 1;
  for (std::size_t i = 0; i < taken; ++i) width += static_cast<double>(largest[i]);
  return width;
}

// What one fitted model of d variables holds in the search: its row of
// variables (in the record and in R), AIC, starting values, coefficients
// and p-values, and flags.
double bytes_per_fit(std::size_t d, double width) { return 12.0 * d + 8 + 24.0 * width + 16; }

// The raw rows of a dimension's candidates to fit: all of them, or a seeded
// random subsample of `cap` when there are more. The memory they and their
// fits take is checked before anything is kept.
std::vector<std::uint32_t> rows_to_fit(const CandidateEnumeration& enumeration, int d, double cap,
                                       int seed, double width, const SearchHooks& hooks,
                                       double* available) {
  const double raw = static_cast<double>(enumeration.raw_rows());
  // Survivors are kept as raw row numbers (4 bytes each); drawing a
  // subsample takes 8 bytes of key for each. A fifth more covers what the
  // threads' workspaces and the record's copies into R add at the peak.
  const auto needed = [&](double candidates) {
    return 1.2 * (candidates * (candidates > cap ? 12.0 : 4.0) +
                  std::min(candidates, cap) * bytes_per_fit(d, width));
  };
  if (!fits_in_memory(needed(raw))) {
    // The bound counted every raw row; count the candidates themselves.
    const double candidates = static_cast<double>(enumeration.count());
    require_memory(needed(candidates),
                   "dimension " + std::to_string(d) + ", " + r_number(candidates) +
                       " candidates and the fits of " + r_number(std::min(candidates, cap)) +
                       " of them,",
                   lower_the_search);
  }
  std::vector<std::uint32_t> ids = enumeration.survivors();
  *available = static_cast<double>(ids.size());
  if (*available <= cap) return ids;
  // Reseeding right before each draw makes a dimension's subsample depend on
  // the seed and the counts alone.
  const std::vector<std::uint32_t> drawn =
      hooks.draw(ids.size(), static_cast<std::size_t>(cap), static_cast<unsigned int>(seed));
  std::vector<std::uint32_t> chosen(drawn.size());
  for (std::size_t i = 0; i < drawn.size(); ++i) chosen[i] = ids[drawn[i]];
  return chosen;
}

// The variables screened in dimension 1: all, or with margins only those
// that need no other (an interaction enters after its margins), and only
// those a rule allows alone.
ModelSet screened_variables(std::size_t p, const Rules& rules) {
  ModelSet screened(1);
  for (std::size_t j = 0; j < p; ++j) {
    const int v = static_cast<int>(j);
    if (rules.needs_none(v) && rules.allowed_alone(v)) screened.push_back(&v);
  }
  return screened;
}

// Starting coefficients (models x width, column-major) for the one-variable
// models `screened`: the null model's (`plan.first_start`, a share of it a
// block of coefficients) and 0 for each variable's own columns; none where
// models start cold.
std::vector<double> null_starts(const ModelSet& screened, const std::vector<std::size_t>& sizes,
                                const SearchPlan& plan, std::size_t width) {
  if (!plan.warm_starts || plan.first_start.empty()) return {};
  const std::size_t m = screened.size();
  const std::size_t shared = plan.first_start.size() / plan.blocks;
  std::vector<double> start(m * width, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t own = shared + sizes[screened.row(i)[0]];
    for (std::size_t block = 0; block < plan.blocks; ++block) {
      for (std::size_t j = 0; j < shared; ++j) {
        start[(block * own + j) * m + i] = plan.first_start[block * shared + j];
      }
    }
  }
  return start;
}

// The variables later dimensions add: those kept in dimension 1, those a
// rule keeps out of models of one variable (never screened, they may join
// others), and with margins every variable whose margins all are among
// them (repeatedly, so a:b:c follows a:b), ascending.
std::vector<int> variables_to_add(const std::vector<int>& kept, std::size_t p, const Rules& rules) {
  if (!rules.has_margins() && rules.rule.empty()) return kept;
  std::vector<char> in(p, 0);
  for (const int v : kept) in[v] = 1;
  for (std::size_t v = 0; v < p; ++v) {
    const int variable = static_cast<int>(v);
    if (rules.needs_none(variable) && !rules.allowed_alone(variable)) in[v] = 1;
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t v = 0; v < p; ++v) {
      if (in[v] || rules.needs_none(static_cast<int>(v))) continue;
      const bool ready = std::all_of(rules.margins[v].begin(), rules.margins[v].end(),
                                     [&in](int margin) { return in[margin] != 0; });
      if (ready) in[v] = grew = 1;
    }
  }
  std::vector<int> added;
  for (std::size_t v = 0; v < in.size(); ++v) {
    if (in[v]) added.push_back(static_cast<int>(v));
  }
  return added;
}

// What selection keeps by: each model's AIC, or the criterion it asks for.
std::vector<double> keeping_values(const BatchFit& fits, const SearchPlan& plan, int dimension) {
  std::vector<double> values(fits.models);
  for (std::size_t i = 0; i < fits.models; ++i) {
    values[i] = !plan.has_selection
                    ? fits.aic[i]
                    : plan.selection.value(fits.aic[i], fits.parameters(i), dimension);
  }
  return values;
}

// The lowest criterion among the fitted models of a batch (NaN if none).
double best_value(const BatchFit& fits, const Criterion& ranking, int dimension) {
  double best = nan();
  for (std::size_t i = 0; i < fits.models; ++i) {
    const double value = ranking.value(fits.aic[i], fits.parameters(i), dimension);
    if (!std::isnan(value) && (std::isnan(best) || value < best)) best = value;
  }
  return best;
}

// The kept models of a dimension's record, as a set of models.
ModelSet kept_models_of(const DimensionRecord& dimension) {
  ModelSet kept(dimension.models.dimension());
  kept.reserve(dimension.kept.size());
  for (const std::uint32_t row : dimension.kept) kept.push_back(dimension.models.row(row));
  return kept;
}

// The rows of a dimension's fitted models that were not kept: in a search
// that keeps every model, those whose fit failed.
std::vector<std::size_t> unkept_rows(const DimensionRecord& dimension) {
  std::vector<char> kept(dimension.models.size(), 0);
  for (const std::uint32_t row : dimension.kept) kept[row] = 1;
  std::vector<std::size_t> rows;
  for (std::size_t row = 0; row < dimension.models.size(); ++row) {
    if (!kept[row]) rows.push_back(row);
  }
  return rows;
}

void add_unkept(const DimensionRecord& dimension, ModelSet* into) {
  for (const std::size_t row : unkept_rows(dimension)) into->push_back(dimension.models.row(row));
}

// Of the raw rows `ids` (of `enumeration`), those the rule allows, kept in
// `ids` with their models in `allowed`; the models of the others go to
// `forbidden`.
void split_by_rule(const CandidateEnumeration& enumeration, const ModelRule& rule,
                   std::vector<std::uint32_t>* ids, ModelSet* allowed, ModelSet* forbidden) {
  const ModelSet rows = enumeration.rows(*ids);
  std::vector<std::uint32_t> kept;
  for (std::size_t i = 0; i < ids->size(); ++i) {
    if (rule.allows(rows.row(i), rows.dimension())) {
      kept.push_back((*ids)[i]);
      allowed->push_back(rows.row(i));
    } else {
      forbidden->push_back(rows.row(i));
    }
  }
  ids->swap(kept);
}

}  // namespace

SearchRecord run_search(const std::vector<std::size_t>& sizes, const SearchPlan& plan,
                        ModelFitter& fitter, const SearchHooks& hooks) {
  SearchRecord record;
  const auto report = [&](int d) {
    if (plan.verbose && hooks.dimension_done) hooks.dimension_done(d);
  };
  double threshold = 0;

  ModelSet screened = screened_variables(sizes.size(), plan.rules);
  // An exhaustive search's models that pass through a dimension unfitted
  // (the rule forbids them, or their fits failed): parents all the same, so
  // that rule = (a & b) | !(a | b) reaches a + b, and a model whose smaller
  // parents all failed is still fitted.
  const bool pass_through = plan.every_allowed_model;
  const bool rule_passes = pass_through && !plan.rules.rule.empty();
  Rules structural = plan.rules;
  structural.rule = ModelRule{};
  ModelSet passing(1);
  if (rule_passes) {
    for (std::size_t v = 0; v < sizes.size(); ++v) {
      const int variable = static_cast<int>(v);
      if (plan.rules.needs_none(variable) && !plan.rules.allowed_alone(variable)) {
        passing.push_back(&variable);
      }
    }
  }
  const std::size_t screened_width = plan.blocks * (batch_width(screened, sizes) + plan.forced);
  const std::vector<double> first_start = null_starts(screened, sizes, plan, screened_width);
  BatchFit fits = fitter.fit(
      screened, FitRequest{1, screened_width, first_start.empty() ? nullptr : &first_start, false});
  std::vector<std::uint32_t> kept =
      select_at_quantile(keeping_values(fits, plan, 1), plan.alpha, &threshold);
  std::vector<int> kept_variables;
  for (const std::uint32_t row : kept) kept_variables.push_back(screened.row(row)[0]);
  const double first_kept = static_cast<double>(kept.size());
  double best = plan.has_ranking ? best_value(fits, plan.ranking, 1) : nan();
  const double screened_count = static_cast<double>(screened.size());
  record.push_back(DimensionRecord{std::move(screened), std::move(fits), std::move(kept),
                                   screened_count, 0, threshold});
  // Every later candidate is built from these; a variable dropped now never
  // returns, unless its fit failed in a search of every model.
  std::vector<int> growing = kept_variables;
  if (pass_through) {
    for (const std::size_t row : unkept_rows(record.back())) {
      passing.push_back(record.back().models.row(row));
      growing.push_back(record.back().models.row(row)[0]);
    }
  }
  const std::vector<int> added = variables_to_add(growing, sizes.size(), plan.rules);
  const double max_models = std::isnan(plan.max_models) ? pair_count(added.size()) : plan.max_models;
  report(1);
  int best_dimension = 1;

  for (int d = 2; d <= plan.p_max; ++d) {
    const DimensionRecord& parent = record.back();
    ModelSet kept_models = kept_models_of(parent);
    for (std::size_t i = 0; i < passing.size(); ++i) kept_models.push_back(passing.row(i));
    ModelSet next_passing(d);
    if (!raw_size_fits(static_cast<std::uint64_t>(kept_models.size()) * added.size(),
                       static_cast<std::uint64_t>(d))) {
      refuse("tekrin_too_large",
             "dimension " + std::to_string(d) + " would extend " +
                 r_number(static_cast<double>(kept_models.size())) + " kept models by " +
                 std::to_string(added.size()) +
                 " candidates each, more than the search can index: `p_max` of at most " +
                 std::to_string(d - 1) + ", or a smaller `alpha`, keeps the search within it");
    }
    const CandidateEnumeration enumeration(kept_models, added,
                                           rule_passes ? &structural : &plan.rules);
    double available = 0;
    std::vector<std::uint32_t> ids =
        rows_to_fit(enumeration, d, max_models, plan.seed,
                    static_cast<double>(plan.blocks) *
                        (widest_possible(sizes, d) + static_cast<double>(plan.forced)),
                    hooks, &available);
    ModelSet candidates(d);
    if (rule_passes) {
      split_by_rule(enumeration, plan.rules.rule, &ids, &candidates, &next_passing);
      available = static_cast<double>(ids.size());
    } else {
      candidates = enumeration.rows(ids);
    }
    if (ids.empty()) break;

    const double alpha = plan.kept_as_first
                             ? share_kept(plan.alpha, first_kept, static_cast<double>(ids.size()))
                             : plan.alpha;
    std::vector<std::uint32_t> fitted(ids);
    if (plan.prune) {
      // The kept models of the last dimension extend nothing, nor do those
      // of the last the stopping rule allows unless it improves.
      const bool last =
          d == plan.p_max || (plan.patience > 0 && d - best_dimension >= plan.patience);
      const DimensionPruning pruning{d,
                                     alpha,
                                     plan.has_selection ? &plan.selection : nullptr,
                                     plan.has_ranking ? &plan.ranking : nullptr,
                                     best,
                                     last,
                                     &plan.pruning,
                                     static_cast<double>(plan.blocks)};
      std::vector<BuiltFrom> built_from(ids.size());
      for (std::size_t i = 0; i < ids.size(); ++i) {
        built_from[i] = BuiltFrom{enumeration.parent(ids[i]), enumeration.added(ids[i])};
      }
      const std::vector<std::size_t> rows = promising_candidates(
          candidates, kept_models, parent.kept, parent.fits, built_from, sizes, pruning, fitter);
      if (rows.size() < ids.size()) {
        fitted.clear();
        for (const std::size_t row : rows) fitted.push_back(ids[row]);
        candidates = enumeration.rows(fitted);
      }
    }
    // Candidates the pruning left out count as worse than every fitted one.
    const std::size_t unfitted = ids.size() - fitted.size();
    const std::size_t width = plan.blocks * (batch_width(candidates, sizes) + plan.forced);
    const std::vector<double> start =
        plan.warm_starts ? warm_starts(enumeration, fitted, candidates, kept_models, parent.kept,
                                       parent.fits, sizes, plan.forced, plan.blocks, width)
                         : std::vector<double>();
    fits = fitter.fit(candidates,
                      FitRequest{d, width, plan.warm_starts ? &start : nullptr, false});
    kept = select_at_quantile(keeping_values(fits, plan, d), alpha, &threshold, unfitted);
    const double value = plan.has_ranking ? best_value(fits, plan.ranking, d) : nan();
    record.push_back(DimensionRecord{std::move(candidates), std::move(fits), std::move(kept),
                                     available, static_cast<double>(unfitted), threshold});
    if (pass_through) add_unkept(record.back(), &next_passing);
    passing = std::move(next_passing);
    report(d);

    if (!plan.has_ranking) continue;
    if (!std::isnan(value) && (std::isnan(best) || value < best)) {
      best = value;
      best_dimension = d;
    }
    // With a stopping rule, the search ends once `patience` dimensions in a
    // row have not improved on the best model.
    if (plan.patience > 0 && d - best_dimension >= plan.patience) break;
  }
  return record;
}

}  // namespace tkr
