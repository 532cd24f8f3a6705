// The one place that chooses how a native model is fitted.
#ifndef TEKRIN_FIT_SOLVER_H
#define TEKRIN_FIT_SOLVER_H

#include <vector>

#include "fit/cross_products.h"
#include "fit/native_model.h"

namespace tkr {

// The fit of `model` (its design columns `numbers` of X, the intercept
// aside): from the held cross-products of least squares when `cross` holds
// them; else in one pass a step where the family allows (direct.cpp); else
// by IRLS's general path. A fit that does not converge, or heads for
// separation, is fitted again from glm()'s start along glm()'s own path.
// `start`, unless null or NaN, holds starting coefficients, `stride` apart.
NativeFit fit_model(const NativeProblem& problem, const CrossProducts* cross,
                    const std::vector<arma::uword>& numbers, const NativeModel& model,
                    ModelWorkspace& ws, const double* start = nullptr, std::size_t stride = 1);

}  // namespace tkr

#endif
