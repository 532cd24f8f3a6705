// The Cox partial likelihood, its score and information in one pass over
// the rows from the last time back (each risk set the one before it and
// the rows that join it), and Newton-Raphson with step halving to
// coxph()'s convergence rule: as survival's coxfit6 and agfit4 compute
// them, so that a fit's numbers are coxph()'s.
#include "fit/cox.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "linalg/linalg.h"

namespace tkr {

namespace {
double likelihood_at_zero(const CoxProblem& P);
}  // namespace

void prepare_cox(CoxProblem& problem, const std::vector<int>& strata) {
  const std::size_t n = problem.n;
  problem.by_stop.resize(n);
  std::iota(problem.by_stop.begin(), problem.by_stop.end(), std::size_t{0});
  // Within a stratum, from the last time back; at a tie, the event first
  // (the order does not change the sums, only where a pass meets them).
  std::stable_sort(problem.by_stop.begin(), problem.by_stop.end(), [&](std::size_t a, std::size_t b) {
    if (strata[a] != strata[b]) return strata[a] < strata[b];
    if (problem.stop[a] != problem.stop[b]) return problem.stop[a] > problem.stop[b];
    return problem.status[a] > problem.status[b];
  });
  problem.stratum_begin.assign(1, 0);
  for (std::size_t p = 1; p < n; ++p) {
    if (strata[problem.by_stop[p]] != strata[problem.by_stop[p - 1]]) problem.stratum_begin.push_back(p);
  }
  problem.stratum_begin.push_back(n);
  if (!problem.start.empty()) {
    problem.by_start.resize(n);
    std::iota(problem.by_start.begin(), problem.by_start.end(), std::size_t{0});
    std::stable_sort(problem.by_start.begin(), problem.by_start.end(),
                     [&](std::size_t a, std::size_t b) {
                       if (strata[a] != strata[b]) return strata[a] < strata[b];
                       return problem.start[a] > problem.start[b];
                     });
  }
  double total = 0;
  for (const double w : problem.weights) total += w;
  problem.means.assign(problem.X.n_cols, 0.0);
  problem.scales.assign(problem.X.n_cols, 1.0);
  for (arma::uword c = 0; c < problem.X.n_cols; ++c) {
    const double* x = problem.X.colptr(c);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += problem.weights[i] * x[i];
    const double mean = sum / total;
    double spread = 0;
    for (std::size_t i = 0; i < n; ++i) spread += problem.weights[i] * std::fabs(x[i] - mean);
    problem.means[c] = mean;
    if (spread > 0) problem.scales[c] = total / spread;
  }
  problem.null_loglik = likelihood_at_zero(problem);
}

namespace {

// The model's centred, scaled columns into the workspace, a row per row of
// `by_stop`; the coefficients of these are the model's divided by the
// columns' scales.
void load_columns(const CoxProblem& P, const std::vector<arma::uword>& columns, CoxWorkspace& ws) {
  const std::size_t n = P.n, k = columns.size();
  ws.x.resize(n * k);
  for (std::size_t j = 0; j < k; ++j) {
    const double* x = P.X.colptr(columns[j]);
    const double mean = P.means[columns[j]];
    const double scale = P.scales[columns[j]];
    for (std::size_t p = 0; p < n; ++p) ws.x[p * k + j] = (x[P.by_stop[p]] - mean) * scale;
  }
  for (std::vector<double>* square : {&ws.imat, &ws.factor, &ws.cmat, &ws.cmat2}) square->resize(k * k);
  for (std::vector<double>* vector : {&ws.beta, &ws.next, &ws.u, &ws.a, &ws.a2, &ws.step}) {
    vector->resize(k);
  }
  ws.aliased.resize(k);
  ws.eta.resize(n);
  ws.risk.resize(n);
}

// Where each row is in `by_stop` (for the rows that leave risk sets).
std::vector<std::size_t> positions(const CoxProblem& P) {
  std::vector<std::size_t> at(P.n);
  for (std::size_t p = 0; p < P.n; ++p) at[P.by_stop[p]] = p;
  return at;
}

// r x (and r x x', upper triangle) added into `a` and `cmat`.
inline void accumulate(double r, const double* x, std::size_t k, double* a, double* cmat) {
  for (std::size_t i = 0; i < k; ++i) {
    a[i] += r * x[i];
    const double rx = r * x[i];
    for (std::size_t j = i; j < k; ++j) cmat[i * k + j] += rx * x[j];
  }
}

// The log partial likelihood at `beta` of the model whose k centred
// columns are in the workspace, with its score `u` and information `imat`
// (k x k, full) when k > 0.
double partial_likelihood(const CoxProblem& P, CoxWorkspace& ws, std::size_t k,
                          const double* beta, const std::vector<std::size_t>& at) {
  const std::size_t n = P.n;
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t row = P.by_stop[p];
    double e = P.offset[row];
    for (std::size_t j = 0; j < k; ++j) e += ws.x[p * k + j] * beta[j];
    ws.eta[p] = e;
    ws.risk[p] = P.weights[row] * std::exp(e);
  }
  double* u = ws.u.data();
  double* imat = ws.imat.data();
  double* a = ws.a.data();
  double* a2 = ws.a2.data();
  double* cmat = ws.cmat.data();
  double* cmat2 = ws.cmat2.data();
  std::fill(u, u + k, 0.0);
  std::fill(imat, imat + k * k, 0.0);
  double loglik = 0;
  const bool counting = !P.start.empty();
  for (std::size_t s = 0; s + 1 < P.stratum_begin.size(); ++s) {
    const std::size_t begin = P.stratum_begin[s], end = P.stratum_begin[s + 1];
    double denom = 0;
    std::fill(a, a + k, 0.0);
    std::fill(cmat, cmat + k * k, 0.0);
    std::size_t leaving = begin;
    for (std::size_t p = begin; p < end;) {
      poll_interrupt();
      const double t = P.stop[P.by_stop[p]];
      double deaths = 0, dead_weight = 0, efron_weight = 0;
      std::fill(a2, a2 + k, 0.0);
      std::fill(cmat2, cmat2 + k * k, 0.0);
      for (; p < end && P.stop[P.by_stop[p]] == t; ++p) {
        const std::size_t row = P.by_stop[p];
        const double r = ws.risk[p];
        const double* x = ws.x.data() + p * k;
        denom += r;
        accumulate(r, x, k, a, cmat);
        if (P.status[row] == 0) continue;
        deaths += 1;
        dead_weight += P.weights[row];
        efron_weight += r;
        loglik += P.weights[row] * ws.eta[p];
        for (std::size_t i = 0; i < k; ++i) u[i] += P.weights[row] * x[i];
        accumulate(r, x, k, a2, cmat2);
      }
      // (start, stop] data: who started at or after t is not at risk at t
      for (; counting && leaving < end && P.start[P.by_start[leaving]] >= t; ++leaving) {
        const std::size_t q = at[P.by_start[leaving]];
        denom -= ws.risk[q];
        accumulate(-ws.risk[q], ws.x.data() + q * k, k, a, cmat);
      }
      if (deaths == 0) continue;
      if (deaths < 2 || !P.efron) {
        loglik -= dead_weight * std::log(denom);
        for (std::size_t i = 0; i < k; ++i) {
          const double ai = a[i] / denom;
          u[i] -= dead_weight * ai;
          for (std::size_t j = i; j < k; ++j) {
            imat[i * k + j] += dead_weight * (cmat[i * k + j] / denom - ai * a[j] / denom);
          }
        }
        continue;
      }
      // Efron: the d tied events leave the risk set a d-th at a time
      const double mean_weight = dead_weight / deaths;
      for (double d = 0; d < deaths; ++d) {
        const double share = d / deaths;
        const double d2 = denom - share * efron_weight;
        loglik -= mean_weight * std::log(d2);
        for (std::size_t i = 0; i < k; ++i) {
          const double ai = (a[i] - share * a2[i]) / d2;
          u[i] -= mean_weight * ai;
          for (std::size_t j = i; j < k; ++j) {
            const double aj = (a[j] - share * a2[j]) / d2;
            imat[i * k + j] +=
                mean_weight * ((cmat[i * k + j] - share * cmat2[i * k + j]) / d2 - ai * aj);
          }
        }
      }
    }
  }
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < i; ++j) imat[i * k + j] = imat[j * k + i];
  }
  return loglik;
}

// The Newton step from the information and score of the last pass, its
// aliased columns (which take no step) marked.
void newton_step(const CoxProblem& P, CoxWorkspace& ws, std::size_t k) {
  std::copy(ws.imat.begin(), ws.imat.begin() + k * k, ws.factor.begin());
  linalg::cholesky_dropping(ws.factor.data(), k, P.toler_chol, ws.aliased.data());
  linalg::cholesky_solve_dropping(ws.factor.data(), k, ws.aliased.data(), ws.u.data(),
                                  ws.step.data());
}

double likelihood_at_zero(const CoxProblem& P) {
  CoxWorkspace ws;
  load_columns(P, {}, ws);
  const std::vector<std::size_t> at = P.start.empty() ? std::vector<std::size_t>() : positions(P);
  return partial_likelihood(P, ws, 0, nullptr, at);
}

// As fit_cox_model(), from `start` or from 0, with no second try;
// `*started_warm` (when given) says whether the fit kept its start.
NativeFit fit_cox_from(const CoxProblem& P, const std::vector<arma::uword>& columns,
                       CoxWorkspace& ws, const double* start, std::size_t stride,
                       bool* started_warm = nullptr) {
  const std::size_t k = columns.size();
  NativeFit fit(k + 1);
  load_columns(P, columns, ws);
  const std::vector<std::size_t> at = P.start.empty() ? std::vector<std::size_t>() : positions(P);
  double* beta = ws.beta.data();
  double* next = ws.next.data();
  bool warm = start != nullptr && !std::isnan(start[0]);
  for (std::size_t j = 0; j < k; ++j) {
    beta[j] = warm ? start[(j + 1) * stride] / P.scales[columns[j]] : 0.0;
  }
  double loglik = partial_likelihood(P, ws, k, beta, at);
  if (warm && !(loglik >= P.null_loglik)) {
    // a start that fits worse than no coefficients at all
    warm = false;
    std::fill(beta, beta + k, 0.0);
    loglik = partial_likelihood(P, ws, k, beta, at);
  }
  if (started_warm != nullptr) *started_warm = warm;
  if (k > 0) {
    newton_step(P, ws, k);
    // an aliased column takes no part, as coxph() leaves it at 0
    bool moved = false;
    for (std::size_t j = 0; j < k; ++j) {
      if (ws.aliased[j] && beta[j] != 0) beta[j] = 0, moved = true;
    }
    if (moved) {
      loglik = partial_likelihood(P, ws, k, beta, at);
      newton_step(P, ws, k);
    }
  }
  bool converged = k == 0;
  if (k > 0 && std::isfinite(loglik)) {
    int halving = 0;
    for (std::size_t j = 0; j < k; ++j) next[j] = beta[j] + ws.step[j];
    for (int iteration = 1; iteration <= P.maxit; ++iteration) {
      const double new_loglik = partial_likelihood(P, ws, k, next, at);
      if (std::fabs(1 - loglik / new_loglik) <= P.eps && halving == 0) {
        converged = true;
        loglik = new_loglik;
        std::copy(next, next + k, beta);
        break;
      }
      if (iteration == P.maxit) {
        loglik = new_loglik;
        std::copy(next, next + k, beta);
        break;
      }
      if (!(new_loglik >= loglik)) {
        ++halving;
        for (std::size_t j = 0; j < k; ++j) next[j] = (next[j] + beta[j]) / 2;
        continue;
      }
      halving = 0;
      loglik = new_loglik;
      std::copy(next, next + k, beta);
      newton_step(P, ws, k);
      for (std::size_t j = 0; j < k; ++j) next[j] = beta[j] + ws.step[j];
    }
  }
  if (!std::isfinite(loglik)) return fit;
  std::size_t rank = 0;
  if (k > 0) {
    // the variance from the information at the estimate
    std::vector<double> inverse(k * k);
    rank = linalg::information_inverse(ws.imat.data(), k, P.toler_chol, ws.factor.data(),
                                       ws.aliased.data(), inverse.data());
    for (std::size_t j = 0; j < k; ++j) {
      if (ws.aliased[j]) continue;
      if (!std::isfinite(beta[j])) return NativeFit(k + 1);
      const double scale = P.scales[columns[j]];
      fit.coefficients[j + 1] = beta[j] * scale;
      fit.standard_errors[j + 1] = std::sqrt(inverse[j * k + j]) * scale;
      // A coefficient heading for infinity (a group without events): the
      // likelihood converged while the Newton step from it is still large
      // beside it, as coxph() finds it ("coefficient may be infinite"). A
      // fit from a neighbour's start stops sooner than coxph()'s from 0, so
      // the step must also be large on the column's own scale (such a
      // coefficient moves by about one a step; a finite one by far less).
      double step = 0;
      for (std::size_t l = 0; l < k; ++l) {
        if (!ws.aliased[l]) step += inverse[j * k + l] * ws.u[l];
      }
      const double moved = std::fabs(step * scale);
      if (converged && std::fabs(step) > 1e-2 && moved > P.eps &&
          moved > P.toler_inf * std::fabs(fit.coefficients[j + 1])) {
        fit.boundary = true;
      }
    }
  }
  fit.fitted = true;
  fit.converged = converged;
  fit.rank = rank;
  fit.aic = -2 * loglik + 2.0 * rank;
  return fit;
}

}  // namespace

NativeFit fit_cox_model(const CoxProblem& P, const std::vector<arma::uword>& columns,
                        CoxWorkspace& ws, const double* start, std::size_t stride) {
  bool started_warm = false;
  NativeFit fit = fit_cox_from(P, columns, ws, start, stride, &started_warm);
  // (a fit that already started from 0 would only be made again)
  if (!started_warm || (fit.fitted && fit.converged && fit.rank == columns.size())) return fit;
  return fit_cox_from(P, columns, ws, nullptr, 1);
}

bool cox_covariance_at(const CoxProblem& P, const std::vector<arma::uword>& columns,
                       const double* beta, CoxWorkspace& ws, double* covariance) {
  const std::size_t k = columns.size();
  load_columns(P, columns, ws);
  const std::vector<std::size_t> at = P.start.empty() ? std::vector<std::size_t>() : positions(P);
  for (std::size_t j = 0; j < k; ++j) {
    ws.beta[j] = std::isnan(beta[j]) ? 0.0 : beta[j] / P.scales[columns[j]];
  }
  const double loglik = partial_likelihood(P, ws, k, ws.beta.data(), at);
  std::fill(covariance, covariance + k * k, na());
  if (!std::isfinite(loglik)) return false;
  std::vector<double> inverse(k * k);
  linalg::information_inverse(ws.imat.data(), k, P.toler_chol, ws.factor.data(), ws.aliased.data(),
                              inverse.data());
  // back from the scaled columns' coefficients to the model's
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t b = 0; b < k; ++b) {
      inverse[b * k + a] *= P.scales[columns[a]] * P.scales[columns[b]];
    }
  }
  linalg::covariance_of_kept(inverse.data(), k, ws.aliased.data(), beta, covariance);
  return true;
}

std::vector<double> cox_addition_gains(const CoxProblem& P, const std::vector<arma::uword>& columns,
                                       const double* beta, const std::vector<long>& candidates,
                                       CoxWorkspace& ws) {
  std::vector<double> gains(candidates.size(), std::numeric_limits<double>::infinity());
  const std::size_t k = columns.size();
  const std::size_t n = P.n;
  load_columns(P, columns, ws);
  const std::vector<std::size_t> at = P.start.empty() ? std::vector<std::size_t>() : positions(P);
  for (std::size_t j = 0; j < k; ++j) {
    ws.beta[j] = std::isnan(beta[j]) ? 0.0 : beta[j] / P.scales[columns[j]];
  }
  // the base model's risks, and its information (Breslow's, as the score's)
  CoxProblem breslow_view = P;
  breslow_view.efron = false;
  if (!std::isfinite(partial_likelihood(breslow_view, ws, k, ws.beta.data(), at))) return gains;
  std::vector<double> base_factor(ws.imat.begin(), ws.imat.begin() + k * k);
  std::vector<char> aliased(k);
  linalg::cholesky_dropping(base_factor.data(), k, P.toler_chol, aliased.data());
  std::vector<double> cross(k), within(k), x(n);
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (candidates[c] < 0) continue;
    const double* column = P.X.colptr(static_cast<arma::uword>(candidates[c]));
    const double mean = P.means[candidates[c]];
    for (std::size_t p = 0; p < n; ++p) x[p] = column[P.by_stop[p]] - mean;
    double score = 0, information = 0;
    std::fill(cross.begin(), cross.end(), 0.0);
    for (std::size_t s = 0; s + 1 < P.stratum_begin.size(); ++s) {
      const std::size_t begin = P.stratum_begin[s], end = P.stratum_begin[s + 1];
      double denom = 0, s1 = 0, s2 = 0;
      std::vector<double> base_s1(k, 0.0), joint(k, 0.0);
      std::size_t leaving = begin;
      for (std::size_t p = begin; p < end;) {
        const double t = P.stop[P.by_stop[p]];
        double dead_weight = 0, dead_x = 0;
        for (; p < end && P.stop[P.by_stop[p]] == t; ++p) {
          const std::size_t row = P.by_stop[p];
          const double r = ws.risk[p];
          denom += r;
          s1 += r * x[p];
          s2 += r * x[p] * x[p];
          for (std::size_t j = 0; j < k; ++j) {
            base_s1[j] += r * ws.x[p * k + j];
            joint[j] += r * x[p] * ws.x[p * k + j];
          }
          if (P.status[row] == 0) continue;
          dead_weight += P.weights[row];
          dead_x += P.weights[row] * x[p];
        }
        for (; !P.start.empty() && leaving < end && P.start[P.by_start[leaving]] >= t; ++leaving) {
          const std::size_t q = at[P.by_start[leaving]];
          const double r = ws.risk[q];
          denom -= r;
          s1 -= r * x[q];
          s2 -= r * x[q] * x[q];
          for (std::size_t j = 0; j < k; ++j) {
            base_s1[j] -= r * ws.x[q * k + j];
            joint[j] -= r * x[q] * ws.x[q * k + j];
          }
        }
        if (dead_weight == 0) continue;
        const double mean_x = s1 / denom;
        score += dead_x - dead_weight * mean_x;
        information += dead_weight * (s2 / denom - mean_x * mean_x);
        for (std::size_t j = 0; j < k; ++j) {
          cross[j] += dead_weight * (joint[j] / denom - mean_x * base_s1[j] / denom);
        }
      }
    }
    // the candidate's information beyond the model's: I_xx - I_xb I_bb^-1 I_bx
    double inside = 0;
    if (k > 0) {
      linalg::cholesky_solve_dropping(base_factor.data(), k, aliased.data(), cross.data(),
                                      within.data());
      for (std::size_t j = 0; j < k; ++j) inside += cross[j] * within[j];
    }
    const double beyond = information - inside;
    if (!(beyond > span_floor * information)) continue;
    gains[c] = score * score / beyond;
  }
  return gains;
}

}  // namespace tkr
