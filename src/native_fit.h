// native_irls.cpp, native_direct.cpp, score.cpp: one model fitted by IRLS
// (or in one pass), and score statistics at a fitted model, with no R
// object touched.
#ifndef TEKRIN_NATIVE_FIT_H
#define TEKRIN_NATIVE_FIT_H

#include <algorithm>
#include <cmath>
#include <memory>

#include "tekrin_internal.h"
#include "native_family.h"

class CrossProducts;

struct NativeProblem {
  const arma::mat& X;                                  // the candidate columns
  std::vector<std::vector<arma::uword>> variable_columns;
  arma::uword n = 0;
  arma::uword observations = 0;                        // rows of positive weight
  arma::vec y, weights, offset, eta_start, mu_start;
  arma::vec y_less_offset;    // the working response of least squares
  double start_deviance = 0;  // the most deviance a start may have (the null model's)
  NativeFamily family;
  AicTerms aic_terms;
  double tol = 1e-8;
  int maxit = 100;
  // gaussian with the identity link: least squares from cross-products
  std::shared_ptr<CrossProducts> cross_products;
};
struct NativeModel {
  const NativeProblem& problem;
  std::vector<const double*> columns;  // of X, without the intercept
  void linear_predictor(const double* beta, double* eta) const;
};
// Scratch space of one thread, grown to the largest model it meets.
struct ModelWorkspace {
  std::vector<double> z, w2, sqrt_w, wz, eta, mu, mu_eta_value, variance_value;  // per row
  std::vector<double> beta, beta_previous, solution, qraux, norms, original_norms, se, rhs;
  std::vector<double> normal, inverse;  // width x width
  std::vector<double> weighted;         // n x width, for the QR
  std::vector<arma::uword> pivot;
  std::vector<const double*> held_rows;  // least squares: each column's held cross-products
  // The last start met by the one-pass fits (see native_direct.cpp): its
  // linear predictor, and per row the weight and weighted working response.
  std::vector<double> start_eta, start_w, start_wz;
  double start_deviance = 0;
  bool start_known = false;
  void reserve(arma::uword n, arma::uword width);
};
struct NativeFit {
  explicit NativeFit(arma::uword width)
      : coefficients(width, NA_REAL), standard_errors(width, NA_REAL) {}
  std::vector<double> coefficients;     // NA where aliased
  std::vector<double> standard_errors;  // with the dispersion
  double aic = R_NaN;
  double df_residual = 0;
  arma::uword rank = 0;
  bool converged = false;
  bool boundary = false;
  bool fitted = false;
};
// sum_i x[i] y[i] over n values, with four running sums.
double dot(const double* x, const double* y, arma::uword n);
// Cholesky of the k x k normal matrix (its upper triangle, row-major), in
// place; false when a column holds too little of its norm beyond the ones
// before it. The solve of R'R b = rhs with that factor, and the standard
// errors sqrt(diag((T'T)^-1)) of an upper triangular T (column-major).
bool cholesky(double* xtwx, arma::uword k);
// The normal equations X'WX (upper triangle, row-major, as cholesky() takes
// them) and X'Wz of `model`'s k columns, intercept first, weights `w2`:
// IRLS's every step, and least squares (weights the prior weights, z the
// response less its offset) in one. Up to `widest_unrolled` columns the
// sums stay in registers.
constexpr arma::uword widest_unrolled = 8;
void normal_equations(const NativeModel& model, const double* w2, const double* z,
                      arma::uword k, double* xtwx, double* xtwz);
void cholesky_solve(const double* r, arma::uword k, const double* rhs, double* b);
void triangular_standard_errors(const double* t, std::size_t ld, arma::uword rank,
                                double* inverse, double* se);
// native_direct.cpp: least squares for gaussian-identity, and binomial-logit
// and poisson-log in one pass per iteration; false (nothing done) when the
// model needs the general path.
bool fit_direct(const NativeProblem& problem, const NativeModel& model, ModelWorkspace& ws,
                const double* start, std::size_t stride, NativeFit* out);
// IRLS as glm() iterates, written once: from `beta` (k coefficients, the
// fit's deviance `dev` at them), a step, then step halving out of a
// non-finite deviance, out of invalid fitted values and back from a rise,
// until the relative change in deviance falls below the tolerance. `pass`
// is how a model is fitted: step(beta) solves the next coefficients (false:
// give up), predict(beta) refits at beta, deviance() and valid() read that
// fit, abandon(dev, iteration) says a fit is lost. False when given up or
// lost; `converged` tells the rest. `halve_on_rise` false iterates as
// glm.fit() does, which halves only out of non-finite deviances and invalid
// fitted values.
template <class Pass>
bool iterate(Pass& pass, const NativeProblem& problem, double* beta, double* previous,
             arma::uword k, double& dev, bool& converged, bool halve_on_rise = true) {
  const double tol = problem.tol;
  double devold = dev;
  const auto rose = [&]() { return (dev - devold) / (0.1 + std::fabs(dev)); };
  // Halving moves back toward the previous coefficients.
  const auto halve = [&]() {
    for (arma::uword j = 0; j < k; ++j) beta[j] = 0.5 * (beta[j] + previous[j]);
    pass.predict(beta);
  };
  converged = false;
  for (int iteration = 0; iteration < problem.maxit; ++iteration) {
    stop_if_interrupted();
    std::copy(beta, beta + k, previous);
    if (!pass.step(beta)) return false;
    pass.predict(beta);
    devold = dev;
    dev = pass.deviance();
    for (int step = 0; step < problem.maxit && !std::isfinite(dev); ++step) {
      halve();
      dev = pass.deviance();
    }
    if (!pass.valid()) {
      for (int step = 0; step < problem.maxit && !pass.valid(); ++step) halve();
      dev = pass.deviance();
    }
    if (halve_on_rise && iteration > 0 && rose() >= tol) {
      for (int step = 0; step < problem.maxit && rose() >= -tol; ++step) {
        halve();
        dev = pass.deviance();
      }
    }
    if (pass.abandon(dev, iteration)) return false;
    if (std::fabs(dev - devold) / (0.1 + std::fabs(dev)) < tol) {
      converged = true;
      return true;
    }
  }
  return true;
}

// `start`, unless null or NaN, holds starting coefficients, `stride` apart.
NativeFit fit_native_model(const NativeProblem& problem, const NativeModel& model,
                           ModelWorkspace& ws, const double* start = nullptr,
                           std::size_t stride = 1);

// The covariance of a fitted model's coefficients at `beta` (k values,
// intercept first, NA where aliased), as summary.glm() gives it: the
// inverse of X'WX at beta over the columns not aliased, times the
// dispersion (1, or the working weights' squared working residuals over
// the residual df). `covariance` (k x k, column-major) is NA in the rows
// and columns of aliased coefficients. False when beta gives no valid fit.
bool covariance_at(const NativeProblem& problem, const NativeModel& model, const double* beta,
                   ModelWorkspace& ws, double* covariance);

// Below this share of its weighted square left beyond a model's columns, a
// candidate is too near the model for its gain to mean much (score.cpp,
// cross_products.cpp).
constexpr double span_floor = 1e-8;

// score.cpp: for the fitted model of `base` (0-based variables, in the
// order of its coefficients `beta`, intercept first), what adding each
// one-column candidate could lower its AIC by, penalty aside: the score
// statistic (the exact drop for least squares). Inf where no estimate is
// made (a candidate of several columns, one near the model's span, a family
// with a dispersion to estimate).
std::vector<double> addition_gains(const NativeProblem& problem, const std::vector<int>& base,
                                   const double* beta, const std::vector<int>& candidates,
                                   ModelWorkspace& ws);

#endif
