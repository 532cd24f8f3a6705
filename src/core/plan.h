// The plan of a search: every setting it uses, read once from R (or set by
// the registered search routine, which uses only the first five).
#ifndef TEKRIN_CORE_PLAN_H
#define TEKRIN_CORE_PLAN_H

#include <cstddef>
#include <vector>

#include "base/conditions.h"
#include "core/criterion.h"
#include "core/rules.h"

namespace tkr {

// How much room the pruner gives score statistics, which only approximate
// what a fit gains (tekrin() sets them; see pruning_thresholds() in R).
struct PruningThresholds {
  double keep_room = 0;            // times the models selection keeps, fitted best predicted first
  double always_fitted = 0;        // the fewest of a dimension's candidates fitted
  double score_room = 0;           // the share of the needed gain a score must show
  double moves_always_fitted = 0;  // the refinement's fewest moves fitted from each base
  double moves_most = 0;           // the most moves a refinement step fits by their scores
  double removals_most = 0;        // the most removals it fits by their Wald statistics
};

struct SearchPlan {
  int p_max = 1;
  double alpha = 0;
  bool verbose = false;
  int seed = 1;
  double max_models = nan();  // NaN: the number of pairs of variables kept in dimension 1
  // What tekrin() adds; the registered search uses none of it.
  Rules rules;
  bool has_selection = false;  // selection keeps by `selection` (else by the AIC itself)
  Criterion selection;
  bool has_ranking = false;    // the final choice's criterion
  Criterion ranking;
  int patience = 0;            // stop after this many dimensions without a better model (0: never)
  bool warm_starts = false;    // start each candidate from the coefficients of the model it extends
  std::size_t forced = 0;      // design columns every model holds besides its variables
  // Sets of coefficients a model has on its columns: one per level past the
  // first of a multinomial model, else one.
  std::size_t blocks = 1;
  bool prune = false;          // fit only the candidates whose score statistics promise
  bool kept_as_first = false;  // past the first dimension, keep at most as many as the first kept
  // Fit every model the rules allow (an exhaustive search): a model the rule
  // forbids, or whose fit failed, is still the parent of the models that
  // extend it, unfitted.
  bool every_allowed_model = false;
  // With warm starts, the coefficients dimension 1 starts from (those of the
  // null model: its intercept and forced columns), 0 for each variable.
  std::vector<double> first_start;
  PruningThresholds pruning;
  // The refinement after the search.
  bool refine = false;
  int refine_steps = 0;           // the most moves from each start
  bool refine_from_full = false;  // also from the widest model the rules allow, and the best single one
  std::vector<int> refine_from_dimensions;  // also from the search's best model of each
  bool prune_moves = false;       // fit only the moves scores promise, when the fitter gives scores
  // The work the refinement may spend, in fits of a three-variable model of
  // 1,000 rows: a fit of k design columns counts `row_cost` times
  // fit_work(k, 1). No start begins a step past it.
  double refine_work = infinity();
  double row_cost = 1;
  // The sampler over the model space after the refinement (core/sampler.h).
  bool sample = false;
  int sample_chains = 4;
  double sample_tolerance = 0.01;  // the largest Monte Carlo error of an importance it stops at
  double sample_least_work = 0;    // the least work it may spend, counted as the refinement's
  double sample_work_share = 0;    // and the share of the search's own it may spend past that
  double sample_steps_least = 0;   // the fewest steps of each chain before it may stop
  double sample_steps_most = 0;    // the most steps of each chain
  double null_aic = nan();         // the AIC and rank of the model of no candidate
  double null_rank = nan();
};

// The work of one fit of `width` design columns, as the refinement counts
// it (the settings R chooses read it too).
double fit_work(double width, double row_cost);

}  // namespace tkr

#endif
