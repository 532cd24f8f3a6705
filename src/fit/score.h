// score.cpp: what adding one variable to a fitted model could gain.
#ifndef TEKRIN_FIT_SCORE_H
#define TEKRIN_FIT_SCORE_H

#include <vector>

#include "fit/native_model.h"

namespace tkr {

// For the fitted model of `variables` (0-based, in the order of its
// coefficients `beta`, intercept first, NA where aliased), the Wald
// statistic of each variable's coefficients, b' V^-1 b over its columns not
// aliased, V their covariance at `beta` (what removing the variable could
// raise the AIC by, before the parameters it frees); NaN where it has none.
// False when `beta` gives no valid fit.
bool wald_statistics(const NativeProblem& problem, const std::vector<int>& variables,
                     const std::vector<double>& beta, ModelWorkspace& ws, std::vector<double>* out);

// For the fitted model of `base` (0-based variables, in the order of its
// coefficients `beta`, intercept first), what adding each one-column
// candidate could lower its AIC by, penalty aside: the score statistic, as
// a likelihood at the dispersion its deviance estimates where one is
// estimated (the exact drop for least squares). Inf where no estimate is
// made (a candidate of several columns, one near the model's span).
std::vector<double> addition_gains(const NativeProblem& problem, const std::vector<int>& base,
                                   const double* beta, const std::vector<int>& candidates,
                                   ModelWorkspace& ws);

// One of a fitted model's bases for swaps: the model less its variable
// `removed` (-1: the model itself), fitted at `beta` (in the order of
// `variables`, intercept first), and the variables to score as additions
// to it.
struct GainBase {
  const std::vector<int>* variables;
  const double* beta;
  int removed;
  const std::vector<int>* candidates;
};

// The same estimate for every base of the fitted model of `model` at once
// (its coefficients `beta`), a vector per base: each candidate's score
// statistic at the base's fit, with its information taken at the model's,
// so that one pass over a candidate's column serves every base. The
// information of the model less a variable follows from the model's. The
// statistic at each base's own information took one pass a base: the
// refinement's most time among many candidates. False where no such
// estimate is made (least squares, whose gains are exact, a model with an
// aliased column, or more rows and bases than their residuals may take of
// memory); addition_gains() then.
bool swap_gains(const NativeProblem& problem, const std::vector<int>& model, const double* beta,
                const std::vector<GainBase>& bases, int threads,
                std::vector<ModelWorkspace>& workspaces, std::vector<std::vector<double>>* out);

}  // namespace tkr

#endif
