// What the native engine fits one GLM with: the problem every model of a
// search shares, one model's columns, a thread's workspace and the fit it
// gives, and the IRLS iteration every way of fitting follows.
#ifndef TEKRIN_FIT_NATIVE_MODEL_H
#define TEKRIN_FIT_NATIVE_MODEL_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "fit/arma.h"
#include "fit/glm_family.h"

namespace tkr {

struct NativeProblem {
  const arma::mat& X;                                  // the candidate columns
  std::vector<std::vector<arma::uword>> variable_columns;
  arma::uword n = 0;
  arma::uword observations = 0;                        // rows of positive weight
  bool unit_weights = false;                           // every weight exactly 1
  arma::vec y, weights, offset, eta_start, mu_start;
  arma::vec y_less_offset;    // the working response of least squares
  double start_deviance = 0;  // the most deviance a start may have (the null model's)
  NativeFamily family;
  AicTerms aic_terms;
  double tol = 1e-8;
  int maxit = 100;
  // gaussian with the identity link: least squares from cross-products
  bool least_squares() const {
    return family.family == GlmFamily::gaussian && family.link == GlmLink::identity;
  }
};
struct NativeModel {
  const NativeProblem& problem;
  std::vector<const double*> columns;  // of X, without the intercept
  void linear_predictor(const double* beta, double* eta) const;
};
// Scratch space of one thread, grown to the largest model it meets.
struct ModelWorkspace {
  std::vector<double> z, w2, sqrt_w, wz, eta, mu, mu_eta_value, variance_value;  // per row
  std::vector<double> exp_size;  // per row: a one-pass logistic fit's exp(-|eta|)
  std::vector<double> base_residuals, ones;  // swap gains: n per base, and n ones
  std::vector<double> beta, beta_previous, solution, qraux, norms, original_norms, se, rhs;
  std::vector<double> normal, inverse;  // width x width
  std::vector<double> weighted;         // n x width, for the QR
  std::vector<std::size_t> pivot;
  std::vector<const double*> held_rows;  // least squares: each column's held cross-products
  std::vector<arma::uword> column_numbers;   // the design columns of the model being fitted
  std::vector<const double*> model_columns;  // and pointers to them
  // The last start met by the one-pass fits (see direct.cpp): its linear
  // predictor, and per row the weight and weighted working response.
  std::vector<double> start_eta, start_w, start_wz;
  double start_deviance = 0;
  bool start_known = false;
  void reserve(arma::uword n, arma::uword width);
};
struct NativeFit {
  explicit NativeFit(arma::uword width)
      : coefficients(width, na()), standard_errors(width, na()) {}
  std::vector<double> coefficients;     // NA where aliased
  std::vector<double> standard_errors;  // with the dispersion
  double aic = nan();
  double df_residual = 0;
  arma::uword rank = 0;
  bool converged = false;
  bool boundary = false;
  bool fitted = false;
};

// Below this share of its weighted square left beyond a model's columns, a
// candidate is too near the model for its gain to mean much (score.cpp,
// cross_products.cpp).
constexpr double span_floor = 1e-8;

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
    poll_interrupt();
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

}  // namespace tkr

#endif
