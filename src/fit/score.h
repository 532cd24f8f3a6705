// score.cpp: what adding one variable to a fitted model could gain.
#ifndef TEKRIN_FIT_SCORE_H
#define TEKRIN_FIT_SCORE_H

#include <vector>

#include "fit/native_model.h"

namespace tkr {

// For the fitted model of `base` (0-based variables, in the order of its
// coefficients `beta`, intercept first), what adding each one-column
// candidate could lower its AIC by, penalty aside: the score statistic (the
// exact drop for least squares). Inf where no estimate is made (a candidate
// of several columns, one near the model's span, a family with a dispersion
// to estimate).
std::vector<double> addition_gains(const NativeProblem& problem, const std::vector<int>& base,
                                   const double* beta, const std::vector<int>& candidates,
                                   ModelWorkspace& ws);

}  // namespace tkr

#endif
