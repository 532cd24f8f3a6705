// The pruner: which additions to fitted models are worth fitting, from the
// score statistic of each one's new variable at its base model's fit.
// Past the first dimensions most candidates add a variable that cannot
// lower the criterion, and their fits are most of a search's time at large
// n; a score costs one pass over the new column instead of several over the
// whole model (for least squares, none, and it is exact). It serves both a
// dimension's candidates and the refinement's moves.
#ifndef TEKRIN_CORE_PRUNE_H
#define TEKRIN_CORE_PRUNE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/criterion.h"
#include "core/fitter.h"
#include "core/models.h"
#include "core/plan.h"

namespace tkr {

// A fitted base model as the pruner weighs additions to it: its AIC, rank
// and number of variables.
struct Base {
  double aic;
  double rank;
  double dimension;
};

// The gain an addition of `parameters` to `base` needs before its
// criterion (as a model of one more variable) reaches `target`.
double needed_gain(const Criterion& ranking, const Base& base, double parameters, double target);

// What a dimension's pruning knows.
struct DimensionPruning {
  int dimension;
  double alpha;
  const Criterion* selection;  // what selection keeps by (null: the AIC itself)
  const Criterion* ranking;    // the final choice's criterion (null: none)
  double best;                 // the best value of `ranking` so far (NaN: none)
  bool last;                   // no dimension follows unless this one beats `best`
  const PruningThresholds* thresholds;
  // the parameters a design column brings (a multinomial's levels past the first)
  double blocks = 1;
};

// A candidate as the enumeration built it: the kept model it extends (its
// row among the kept models) and the variable it adds.
struct BuiltFrom {
  std::size_t kept_row;
  int added;
};

// The rows of `candidates` (a dimension's models, each row sorted) to fit,
// ascending: those whose score promises a place among the kept models (with
// room to spare; unless the dimension is the last) or a value below the best
// so far, and those no score speaks for. Every row when the fitter gives no
// scores.
std::vector<std::size_t> promising_candidates(const ModelSet& candidates,
                                              const ModelSet& kept_models,
                                              const std::vector<std::uint32_t>& kept_rows,
                                              const BatchFit& parents,
                                              const std::vector<BuiltFrom>& built_from,
                                              const std::vector<std::size_t>& sizes,
                                              const DimensionPruning& pruning,
                                              ModelFitter& fitter);

// The refinement's moves that add a variable to a base (the model, or the
// model less one of its variables): query q scores the additions
// `members[q]` (indices into the moves) to base `bases[q]`, whose scores
// `gains[q]` the fitter gave. Clears `wanted` for each addition not worth
// fitting: short of the score its needed gain asks (with room), and not
// among the few most promising of its base. `predicted` gets the criterion
// each addition left wanted would reach were its score its gain (with
// exact gains, its criterion). Each addition brings `parameters`.
void prune_additions(const Criterion& ranking, const std::vector<Base>& bases,
                     const std::vector<std::vector<std::size_t>>& members,
                     const std::vector<std::vector<double>>& gains, double current_value,
                     bool exact, double parameters, const PruningThresholds& thresholds,
                     std::vector<char>* wanted, std::vector<double>* predicted);

}  // namespace tkr

#endif
