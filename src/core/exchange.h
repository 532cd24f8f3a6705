// What the refinement and the sampler after it work with: the fitter, every
// model fitted so far, and the work spent; and how they fit the models they
// have not met yet.
#ifndef TEKRIN_CORE_EXCHANGE_H
#define TEKRIN_CORE_EXCHANGE_H

#include <cstddef>
#include <vector>

#include "core/fitted_models.h"
#include "core/fitter.h"
#include "core/plan.h"

namespace tkr {

struct Exchange {
  const std::vector<std::size_t>& sizes;
  const SearchPlan& plan;
  ModelFitter& fitter;
  FittedModels& fitted;
  double spent = 0;
  bool spent_all() const { return spent >= plan.refine_work; }
};

// Fits the models of `models` not fitted yet (by size, in batches), each
// started from the fit of `near` when given; every model's location goes to
// `where`, and their work to the exchange's.
void fit_unknown(Exchange& ex, const std::vector<std::vector<int>>& models,
                 std::vector<Location>& where, const Location* near);

}  // namespace tkr

#endif
