// One GLM fitted by iteratively reweighted least squares, in plain C++ so
// that worker threads can run it. The iteration follows the fastglm path
// (its starting values, step halving, convergence rule and iteration cap).
//
// Each weighted least-squares step solves the normal equations by Cholesky,
// which is fast and, for columns far from collinear, as accurate as a QR.
// When a column comes near the span of the ones before it, the step falls
// back to a Householder QR with glm()'s limited pivoting, so that aliased
// columns are exactly those glm() reports.
#include "fit/irls.h"

#include <algorithm>
#include <cmath>

#include "linalg/linalg.h"

namespace tkr {

void ModelWorkspace::reserve(arma::uword n, arma::uword width) {
  for (std::vector<double>* row_vector : {&z, &w2, &sqrt_w, &wz, &eta, &mu, &mu_eta_value,
                                          &variance_value, &exp_size}) {
    if (row_vector->size() < n) row_vector->resize(n);
  }
  for (std::vector<double>* column_vector : {&beta, &beta_previous, &solution, &qraux, &norms,
                                             &original_norms, &se, &rhs}) {
    if (column_vector->size() < width) column_vector->resize(width);
  }
  for (std::vector<double>* square : {&normal, &inverse}) {
    if (square->size() < width * width) square->resize(width * width);
  }
  const std::size_t cells = static_cast<std::size_t>(n) * width;
  if (weighted.size() < cells) weighted.resize(cells);
  if (pivot.size() < width) pivot.resize(width);
}

// eta = intercept + X beta + offset, over the model's columns.
void NativeModel::linear_predictor(const double* beta, double* eta) const {
  const arma::uword n = problem.n;
  for (arma::uword i = 0; i < n; ++i) eta[i] = problem.offset[i] + beta[0];
  for (arma::uword j = 0; j < columns.size(); ++j) linalg::axpy(beta[j + 1], columns[j], eta, n);
}

namespace {

// The state of one IRLS fit, over the thread's workspace.
struct Iteration {
  const NativeProblem& problem;
  const NativeModel& model;
  ModelWorkspace& ws;
  arma::uword n, k;
  arma::uword rank;
  bool by_qr = false;  // once a model's columns come near collinear, every step takes the QR

  double deviance() const {
    return tkr::deviance(problem.family, problem.y.memptr(), ws.mu.data(),
                            problem.weights.memptr(), n);
  }
  bool valid() const {
    return valid_eta(problem.family, ws.eta.data(), n) && valid_mu(problem.family, ws.mu.data(), n);
  }
  void predict() {
    model.linear_predictor(ws.beta.data(), ws.eta.data());
    link_inverse(problem.family, ws.eta.data(), ws.mu.data(), n);
  }
};

// The working response z and squared working weights w2 of the current fit.
void working_values(Iteration& it) {
  const NativeFamily& fam = it.problem.family;
  ModelWorkspace& ws = it.ws;
  variance(fam, ws.mu.data(), ws.variance_value.data(), it.n);
  mu_eta(fam, ws.eta.data(), ws.mu.data(), ws.mu_eta_value.data(), it.n);
  const double* y = it.problem.y.memptr();
  const double* prior = it.problem.weights.memptr();
  const double* offset = it.problem.offset.memptr();
  for (arma::uword i = 0; i < it.n; ++i) {
    const double d = ws.mu_eta_value[i];
    ws.z[i] = (ws.eta[i] - offset[i]) + (y[i] - ws.mu[i]) / d;
    ws.w2[i] = prior[i] * d * d / ws.variance_value[i];
  }
}

// One weighted least-squares step: the coefficients of z on the model's
// columns with weights w2, by Cholesky of the normal equations, or by the
// pivoting QR once a column comes near the span of the others. False when
// the QR meets a zero pivot.
bool least_squares_step(Iteration& it) {
  ModelWorkspace& ws = it.ws;
  const arma::uword n = it.n;
  const arma::uword k = it.k;
  double* beta = ws.beta.data();
  if (!it.by_qr) {
    linalg::normal_equations(it.model.columns.data(), n, ws.w2.data(), ws.z.data(), k,
                             ws.normal.data(), ws.rhs.data());
    it.by_qr = !linalg::cholesky(ws.normal.data(), k);
    if (!it.by_qr) {
      linalg::cholesky_solve(ws.normal.data(), k, ws.rhs.data(), beta);
      it.rank = k;
      return true;
    }
  }
  double* weighted = ws.weighted.data();
  double* w = ws.sqrt_w.data();
  for (arma::uword i = 0; i < n; ++i) {
    w[i] = std::sqrt(ws.w2[i]);
    weighted[i] = w[i];
    ws.wz[i] = w[i] * ws.z[i];
  }
  for (arma::uword j = 1; j < k; ++j) {
    const double* column = it.model.columns[j - 1];
    double* target = weighted + static_cast<std::size_t>(j) * n;
    for (arma::uword i = 0; i < n; ++i) target[i] = w[i] * column[i];
  }
  it.rank = linalg::qr_limited_pivoting(weighted, n, k, ws.qraux.data(), ws.norms.data(),
                                        ws.original_norms.data(), ws.pivot.data());
  double* solution = ws.solution.data();
  if (!linalg::qr_solve(weighted, n, it.rank, ws.qraux.data(), ws.wz.data(), solution)) return false;
  std::fill(beta, beta + k, 0.0);
  for (arma::uword j = 0; j < it.rank; ++j) beta[ws.pivot[j]] = solution[j];
  return true;
}

// A converged (or stopped) fit's numbers: coefficients, standard errors,
// dispersion and AIC. Along glm()'s own path (`last_step`) the standard
// errors are glm()'s: from the factor of its last step, at the weights that
// step started from. Elsewhere they come from the weights at the final
// coefficients, as a path that started elsewhere has no step of glm()'s to
// take them from (at its tolerance the two are about 1e-4 relative apart;
// for a separated term, whose estimate runs off, by any amount).
NativeFit finish(Iteration& it, double dev, bool last_step) {
  const NativeProblem& problem = it.problem;
  const NativeFamily& fam = problem.family;
  ModelWorkspace& ws = it.ws;
  const arma::uword n = it.n;
  const arma::uword k = it.k;
  NativeFit fit(k);
  if (!last_step) {
    // The step only refreshes the factorisation: the converged coefficients,
    // kept aside meanwhile, stay the estimate.
    std::copy(ws.beta.begin(), ws.beta.begin() + k, ws.beta_previous.begin());
    working_values(it);
    if (!least_squares_step(it)) return fit;
    std::copy(ws.beta_previous.begin(), ws.beta_previous.begin() + k, ws.beta.begin());
  }
  const arma::uword rank = it.rank;
  if (it.by_qr) {
    linalg::triangular_standard_errors(ws.weighted.data(), n, rank, ws.inverse.data(),
                                       ws.se.data());
  } else {
    // cholesky() leaves R row by row; its transpose is the column-major R.
    double* normal = ws.normal.data();
    linalg::to_column_major(normal, k);
    linalg::triangular_standard_errors(normal, k, rank, ws.inverse.data(), ws.se.data());
    for (arma::uword j = 0; j < k; ++j) ws.pivot[j] = j;
  }
  const double* y = problem.y.memptr();
  const double* prior = problem.weights.memptr();
  double dispersion = 1;
  const double df_residual = static_cast<double>(problem.observations) - rank;
  if (!dispersion_known(fam)) {
    // Working weights of the last step times squared working residuals.
    mu_eta(fam, ws.eta.data(), ws.mu.data(), ws.mu_eta_value.data(), n);
    double sum = 0;
    for (arma::uword i = 0; i < n; ++i) {
      if (!(prior[i] > 0)) continue;
      const double residual = (y[i] - ws.mu[i]) / ws.mu_eta_value[i];
      sum += ws.w2[i] * residual * residual;
    }
    dispersion = df_residual > 0 ? sum / df_residual : nan();
  }
  for (arma::uword j = 0; j < rank; ++j) {
    const arma::uword column = ws.pivot[j];
    if (!std::isfinite(ws.beta[column])) return NativeFit(k);
    fit.coefficients[column] = ws.beta[column];
    fit.standard_errors[column] = ws.se[j] * std::sqrt(dispersion);
  }
  fit.fitted = true;
  fit.rank = rank;
  fit.df_residual = df_residual;
  fit.boundary = at_boundary(fam, ws.mu.data(), n);
  fit.aic = family_aic(fam, problem.aic_terms, y, ws.mu.data(), prior, n, dev) + 2.0 * rank;
  return fit;
}

// A pass of the general path: each step a weighted least-squares fit on
// the working values; a fit without a finite deviance at its first step is
// lost (glm() and fastglm() give up there too).
struct GeneralPass {
  Iteration& it;
  bool step(double*) {
    working_values(it);
    return least_squares_step(it);
  }
  void predict(const double*) { it.predict(); }
  double deviance() const { return it.deviance(); }
  bool valid() const { return it.valid(); }
  bool abandon(double dev, int iteration) const { return !std::isfinite(dev) && iteration == 0; }
};

// glm()'s start: its fitted values from the family's initialize(), no
// coefficients yet.
void start_as_glm(Iteration& it) {
  ModelWorkspace& ws = it.ws;
  std::fill(ws.beta.begin(), ws.beta.begin() + it.k, 0.0);
  std::copy(it.problem.eta_start.begin(), it.problem.eta_start.end(), ws.eta.begin());
  std::copy(it.problem.mu_start.begin(), it.problem.mu_start.end(), ws.mu.begin());
}

// glm.fit()'s own iterations from its start, every step by the pivoting QR:
// afterwards the workspace holds the last step's factor (`weighted`, its
// pivot and rank) and the weights it took (`w2`), as glm()'s fit keeps its
// qr and weights. False when the fit is lost.
bool glm_iterations(Iteration& it, double& dev, bool& converged) {
  ModelWorkspace& ws = it.ws;
  const NativeProblem& problem = it.problem;
  it.by_qr = true;
  start_as_glm(it);
  GeneralPass general{it};
  dev = it.deviance();
  if (!iterate(general, problem, ws.beta.data(), ws.beta_previous.data(), it.k, dev, converged,
               false)) {
    return false;
  }
  return std::isfinite(dev) && it.valid();
}

}  // namespace

bool covariance_at(const NativeProblem& problem, const NativeModel& full, const double* beta,
                   ModelWorkspace& ws, double* covariance, bool along_glm_path) {
  const arma::uword n = problem.n;
  const arma::uword k = full.columns.size() + 1;
  std::fill(covariance, covariance + k * k, na());
  // The columns glm() kept: those with a coefficient.
  std::vector<arma::uword> kept;
  NativeModel model{problem, {}};
  for (arma::uword j = 0; j < k; ++j) {
    if (std::isnan(beta[j])) continue;
    kept.push_back(j);
    if (j > 0) model.columns.push_back(full.columns[j - 1]);
  }
  if (kept.empty() || kept[0] != 0) return false;
  const arma::uword rank = kept.size();
  ws.reserve(n, rank);
  Iteration it{problem, model, ws, n, rank, rank};
  double* factor = nullptr;
  std::size_t ld = n;
  if (along_glm_path) {
    // vcov() of the glm: from the factor of glm()'s last step, at the
    // weights that step started from, so the model is fitted along glm()'s
    // own path (from the fit at `beta` a separated term's covariance is any
    // size).
    double dev = 0;
    bool converged = false;
    if (!glm_iterations(it, dev, converged) || it.rank < rank) return false;
    // the residuals at the final fit, as summary.glm() takes them
    mu_eta(problem.family, ws.eta.data(), ws.mu.data(), ws.mu_eta_value.data(), n);
    factor = ws.weighted.data();
  } else {
    for (arma::uword j = 0; j < rank; ++j) ws.beta[j] = beta[kept[j]];
    it.predict();
    if (!it.valid()) return false;
    working_values(it);
    // X'WX from the normal equations, by the QR when they are near singular.
    linalg::normal_equations(model.columns.data(), n, ws.w2.data(), ws.z.data(), rank,
                             ws.normal.data(), ws.rhs.data());
    factor = ws.normal.data();
    ld = rank;
    for (arma::uword j = 0; j < rank; ++j) ws.pivot[j] = j;
    if (linalg::cholesky(factor, rank)) {
      linalg::to_column_major(factor, rank);
    } else {
      it.by_qr = true;
      if (!least_squares_step(it) || it.rank < rank) return false;
      factor = ws.weighted.data();
      ld = n;
    }
  }
  // (T'T)^-1 = T^-1 T^-T, from T^-1 built column by column.
  linalg::triangular_standard_errors(factor, ld, rank, ws.inverse.data(), ws.se.data());
  const double* inverse = ws.inverse.data();
  double dispersion = 1;
  if (!dispersion_known(problem.family)) {
    const double* y = problem.y.memptr();
    const double* prior = problem.weights.memptr();
    double sum = 0;
    for (arma::uword i = 0; i < n; ++i) {
      if (!(prior[i] > 0)) continue;
      const double residual = (y[i] - ws.mu[i]) / ws.mu_eta_value[i];
      sum += ws.w2[i] * residual * residual;
    }
    const double df_residual = static_cast<double>(problem.observations) - rank;
    dispersion = df_residual > 0 ? sum / df_residual : nan();
  }
  for (arma::uword a = 0; a < rank; ++a) {
    for (arma::uword b = 0; b < rank; ++b) {
      double sum = 0;
      for (arma::uword l = std::max(a, b); l < rank; ++l) {
        sum += inverse[l * rank + a] * inverse[l * rank + b];
      }
      // (the factor's columns in its pivot's order; at full rank nothing moved)
      covariance[kept[ws.pivot[b]] * k + kept[ws.pivot[a]]] = sum * dispersion;
    }
  }
  return true;
}

// IRLS by the general path. `as_glm` runs glm.fit()'s own iterations: from
// its starting values, every step by the pivoting QR, no halving back from
// a rise in deviance, and converged meaning only that the deviance settled.
NativeFit fit_general(const NativeProblem& problem, const NativeModel& model, ModelWorkspace& ws,
                      const double* start, std::size_t stride, bool as_glm) {
  const arma::uword n = problem.n;
  const arma::uword k = model.columns.size() + 1;
  ws.reserve(n, k);
  Iteration it{problem, model, ws, n, k, k};
  double dev = 0;
  bool converged = false;
  if (as_glm) {
    if (!glm_iterations(it, dev, converged)) return NativeFit(k);
  } else {
    // From given coefficients (a model near this one, as glm(start = ) takes
    // them), unless they fit worse than the null model: dropping a strong
    // variable can leave every fitted value near 0 or 1, where IRLS stalls.
    bool warm = start != nullptr && !std::isnan(start[0]);
    if (warm) {
      for (arma::uword j = 0; j < k; ++j) ws.beta[j] = start[j * stride];
      it.predict();
      const double warm_deviance = it.valid() ? it.deviance() : infinity();
      warm = warm_deviance <= problem.start_deviance;
    }
    if (!warm) start_as_glm(it);
    GeneralPass general{it};
    dev = it.deviance();
    if (!iterate(general, problem, ws.beta.data(), ws.beta_previous.data(), k, dev, converged)) {
      return NativeFit(k);
    }
    if (!std::isfinite(dev) || !it.valid()) return NativeFit(k);
  }
  NativeFit fit = finish(it, dev, as_glm);
  fit.converged = fit.fitted && converged;
  return fit;
}

}  // namespace tkr
