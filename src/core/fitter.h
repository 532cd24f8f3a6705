// What the search asks of whatever fits its models: a fitter turns a batch
// of models into their fits and, where it can, scores additions to a
// fitted model before fitting them.
#ifndef TEKRIN_CORE_FITTER_H
#define TEKRIN_CORE_FITTER_H

#include <cstddef>
#include <vector>

#include "core/models.h"

namespace tkr {

// A batch to fit: all its models of one `dimension`, each with at most
// `width` design columns; `start`, unless null, holds a row of starting
// coefficients per model (column-major, NA where there is none);
// `refining` tells the search's own batches from its refinement's.
struct FitRequest {
  int dimension = 1;
  std::size_t width = 1;
  const std::vector<double>* start = nullptr;
  bool refining = false;
};

// A fitted model and the variables whose addition to it is to be scored.
struct GainQuery {
  std::vector<int> model;
  std::vector<double> beta;
  std::vector<int> candidates;
};

class ModelFitter {
 public:
  virtual ~ModelFitter() = default;
  virtual BatchFit fit(const ModelSet& models, const FitRequest& request) = 0;
  // For each query, what adding each of its `candidates` to its fitted
  // `model` (sorted variables, `beta` its coefficient row) could lower the
  // AIC by, before the candidate's own penalty: a vector per query. False
  // when this fitter has no such estimate, or none worth its cost beside
  // fitting the candidates. Exact gains come with each model's own AIC in
  // `model_aics` (NaN where not known), so that a query needs no fit: its
  // `beta` may then be empty, and without the exact gains its candidates
  // get +Inf (fit them).
  virtual bool many_gains(const std::vector<GainQuery>& /*queries*/,
                          std::vector<std::vector<double>>* /*out*/,
                          std::vector<double>* /*model_aics*/ = nullptr) {
    return false;
  }
  // The same estimates for a fitted `model` and the bases of its swaps at
  // once: each of `bases` is the model itself or the model less one of its
  // variables (each fitted, `beta` its coefficients), and every base's
  // estimate takes the model's information, so that one pass over the
  // candidates serves them all. False when this fitter has no such
  // estimate: many_gains() then.
  virtual bool swap_gains(const GainQuery& /*model*/, const std::vector<GainQuery>& /*bases*/,
                          std::vector<std::vector<double>>* /*out*/) {
    return false;
  }
  // For a fitted `model` (sorted variables, `beta` its coefficient row),
  // what removing each of its variables could raise the AIC by before the
  // parameters it frees: the Wald statistic of the variable's coefficients
  // (b' V^-1 b over its columns), a value per variable in the model's order,
  // NaN where there is none. False when this fitter has no such estimate.
  virtual bool removal_statistics(const GainQuery& /*model*/, std::vector<double>* /*out*/) {
    return false;
  }
  // Whether the gains are what fits would gain, not estimates (least squares).
  virtual bool gains_exact() const { return false; }
};

// Exact gains still carry rounding: one within this share of what a model
// needs to be kept or to win is fitted.
constexpr double exact_gain_room = 1 - 1e-9;

}  // namespace tkr

#endif
