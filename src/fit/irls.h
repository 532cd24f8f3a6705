// irls.cpp: one GLM by IRLS along the general path, and the covariance of
// a fit's coefficients.
#ifndef TEKRIN_FIT_IRLS_H
#define TEKRIN_FIT_IRLS_H

#include "fit/native_model.h"

namespace tkr {

// IRLS by the general path, from `start` (unless null or NaN: starting
// coefficients, `stride` apart) or glm()'s start. `as_glm` runs glm.fit()'s
// own iterations: from its starting values, every step by the pivoting QR,
// no halving back from a rise in deviance, and converged meaning only that
// the deviance settled.
NativeFit fit_general(const NativeProblem& problem, const NativeModel& model, ModelWorkspace& ws,
                      const double* start, std::size_t stride, bool as_glm);

// The covariance of a fitted model's coefficients (`beta`: k values,
// intercept first, NA where aliased), as summary.glm() gives it: the
// inverse of X'WX over the columns not aliased, times the dispersion (1, or
// the working weights' squared working residuals over the residual df).
// `along_glm_path`: vcov() of the model's glm, its weights those of the
// last step of glm()'s own iterations; else at `beta` itself, from one pass
// over the rows (what a Wald statistic to rank moves by needs).
// `covariance` (k x k, column-major) is NA in the rows and columns of
// aliased coefficients. False when the fit is not valid.
bool covariance_at(const NativeProblem& problem, const NativeModel& model, const double* beta,
                   ModelWorkspace& ws, double* covariance, bool along_glm_path);

}  // namespace tkr

#endif
