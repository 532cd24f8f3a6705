// What adding one variable to a fitted model could gain, before fitting it:
// the score statistic of the variable at the model's estimate. Among
// thousands of candidates most additions and swaps cannot lower the
// criterion, and one pass over a candidate's column tells which ones might.
//
// At the base model's fit (weights w = prior mu_eta^2 / V(mu), working
// residuals r = prior (y - mu) mu_eta / V(mu)), adding column x changes the
// deviance by about u^2 / q, with u = x'r and q the weighted squared norm of
// x beyond the span of the model's columns. For least squares it is exact:
// u^2 / q is the drop in the residual sum of squares.
#include "fit/score.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "linalg/linalg.h"

namespace tkr {

namespace {

constexpr double unknown_gain = std::numeric_limits<double>::infinity();


// The families whose deviance the statistic estimates with no dispersion
// to estimate beside it.
bool gains_known(const NativeFamily& fam) {
  return fam.family == GlmFamily::binomial || fam.family == GlmFamily::poisson ||
         (fam.family == GlmFamily::gaussian && fam.link == GlmLink::identity);
}

}  // namespace

std::vector<double> addition_gains(const NativeProblem& problem, const std::vector<int>& base,
                                   const double* beta, const std::vector<int>& candidates,
                                   ModelWorkspace& ws) {
  std::vector<double> gains(candidates.size(), unknown_gain);
  const NativeFamily& fam = problem.family;
  if (!gains_known(fam)) return gains;
  // Only one-column candidates are scored: with none, the model's own pass
  // (as wide as its factors) would be spent for nothing.
  const bool any_scored = std::any_of(candidates.begin(), candidates.end(), [&](int v) {
    return problem.variable_columns[v].size() == 1;
  });
  if (!any_scored) return gains;
  const arma::uword n = problem.n;

  // The model's design columns with a coefficient (aliased ones add
  // nothing to its span), the intercept first.
  NativeModel model{problem, {}};
  std::vector<double> coefficients{beta[0]};
  if (std::isnan(beta[0])) return gains;
  arma::uword at = 1;
  for (const int v : base) {
    for (const arma::uword c : problem.variable_columns[v]) {
      if (!std::isnan(beta[at])) {
        model.columns.push_back(problem.X.colptr(c));
        coefficients.push_back(beta[at]);
      }
      ++at;
    }
  }
  const std::vector<const double*>& columns = model.columns;
  const arma::uword k = columns.size() + 1;

  // Per-row scratch from the thread's workspace: at large n six fresh
  // vectors a query were most of a refinement step's time (zeroing and
  // first touches of hundreds of megabytes).
  ws.reserve(n, 1);
  std::vector<double>& eta = ws.eta;
  std::vector<double>& mu = ws.mu;
  std::vector<double>& derivative = ws.mu_eta_value;
  std::vector<double>& var = ws.variance_value;
  std::vector<double>& w = ws.w2;
  std::vector<double>& r = ws.z;
  model.linear_predictor(coefficients.data(), eta.data());
  link_inverse(fam, eta.data(), mu.data(), n);
  mu_eta(fam, eta.data(), mu.data(), derivative.data(), n);
  variance(fam, mu.data(), var.data(), n);
  const double* y = problem.y.memptr();
  const double* prior = problem.weights.memptr();
  for (arma::uword i = 0; i < n; ++i) {
    w[i] = prior[i] * derivative[i] * derivative[i] / var[i];
    r[i] = prior[i] * (y[i] - mu[i]) * derivative[i] / var[i];
    if (!std::isfinite(w[i]) || !std::isfinite(r[i])) return gains;
  }

  // X'WX of the model, factored once (X'Wr is not needed).
  std::vector<double> gram(k * k), unused(k);
  linalg::normal_equations(model.columns.data(), n, w.data(), r.data(), k, gram.data(),
                           unused.data());
  if (!linalg::cholesky(gram.data(), k)) return gains;

  const bool least_squares = fam.family == GlmFamily::gaussian;
  const double base_deviance = least_squares ? deviance(fam, y, mu.data(), prior, n) : 0;
  const double base_aic =
      least_squares ? family_aic(fam, problem.aic_terms, y, mu.data(), prior, n, base_deviance) : 0;
  std::vector<double> cross(k), t(k);
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const std::vector<arma::uword>& own = problem.variable_columns[candidates[c]];
    if (own.size() != 1) continue;
    const double* x = problem.X.colptr(own[0]);
    std::fill(cross.begin(), cross.end(), 0.0);
    double xwx = 0, u = 0;
    for (arma::uword i = 0; i < n; ++i) {
      const double wx = w[i] * x[i];
      xwx += wx * x[i];
      u += r[i] * x[i];
      cross[0] += wx;
      for (arma::uword a = 1; a < k; ++a) cross[a] += wx * columns[a - 1][i];
    }
    // t = R'^-1 X'Wx, so t't is the part of x'Wx within the model's span.
    linalg::forward_solve(gram.data(), k, cross.data(), t.data());
    double within = 0;
    for (arma::uword a = 0; a < k; ++a) within += t[a] * t[a];
    const double beyond = xwx - within;
    if (!(beyond > span_floor * xwx)) continue;
    const double statistic = u * u / beyond;
    if (!least_squares) {
      gains[c] = statistic;
      continue;
    }
    const double new_deviance = base_deviance - statistic;
    if (!(new_deviance > 0)) continue;
    gains[c] = base_aic - family_aic(fam, problem.aic_terms, y, mu.data(), prior, n, new_deviance);
  }
  return gains;
}

}  // namespace tkr
