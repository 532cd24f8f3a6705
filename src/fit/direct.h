// direct.cpp: the common models fitted directly, in one pass a step.
#ifndef TEKRIN_FIT_DIRECT_H
#define TEKRIN_FIT_DIRECT_H

#include "fit/native_model.h"

namespace tkr {

// Least squares for gaussian-identity, and binomial-logit and poisson-log in
// one pass per iteration from a warm `start`; false (nothing done) when the
// model needs the general path.
bool fit_direct(const NativeProblem& problem, const NativeModel& model, ModelWorkspace& ws,
                const double* start, std::size_t stride, NativeFit* out);

}  // namespace tkr

#endif
