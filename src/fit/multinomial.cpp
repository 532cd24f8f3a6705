// The multinomial log-likelihood, its gradient and information in one pass
// over the rows, and Newton's method with step halving: a model of q = (K -
// 1) x columns coefficients costs q^2 per row an iteration, and the
// likelihood is concave, so a few iterations reach its maximum.
#include "fit/multinomial.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "linalg/linalg.h"

namespace tkr {

namespace {

// The model's design, column-major: the intercept's column of ones, then the
// model's columns of X.
void load_design(const MultinomialProblem& P, const std::vector<arma::uword>& columns,
                 MultinomialWorkspace& ws) {
  const std::size_t n = P.n, k = columns.size() + 1;
  const std::size_t levels = static_cast<std::size_t>(P.levels - 1);
  const std::size_t q = levels * k;
  ws.x.resize(n * k);
  std::fill(ws.x.begin(), ws.x.begin() + n, 1.0);
  for (std::size_t j = 1; j < k; ++j) {
    const double* x = P.X.colptr(columns[j - 1]);
    std::copy(x, x + n, ws.x.begin() + j * n);
  }
  ws.eta.resize(n * levels);
  ws.residual.resize(n * levels);
  ws.block_weight.resize(n * levels * (levels + 1) / 2);
  for (std::vector<double>* vector : {&ws.beta, &ws.next, &ws.gradient, &ws.step}) {
    vector->assign(q, 0.0);
  }
  ws.hessian.resize(q * q);
  ws.factor.resize(q * q);
  ws.aliased.resize(q);
}

// sum(weight * a * b) over the n rows
double weighted_cross(const double* weight, const double* a, const double* b, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += weight[i] * a[i] * b[i];
  return sum;
}

// The log-likelihood at `beta` (`k` columns a level), with its gradient and
// information (q x q, full) in the workspace. One pass over the rows gives
// each row's probabilities; the gradient and each block of the information
// (levels l, m) are then sums over rows along the design's columns, whose
// blocks are symmetric in the columns: k (k + 1) / 2 sums a block.
double likelihood(const MultinomialProblem& P, MultinomialWorkspace& ws, std::size_t k,
                  const double* beta) {
  const std::size_t n = P.n;
  const std::size_t levels = static_cast<std::size_t>(P.levels - 1);
  const std::size_t q = levels * k;
  const double* x = ws.x.data();
  double* eta = ws.eta.data();
  std::fill(eta, eta + n * levels, 0.0);
  for (std::size_t l = 0; l < levels; ++l) {
    for (std::size_t a = 0; a < k; ++a) {
      const double coefficient = beta[l * k + a];
      const double* column = x + a * n;
      for (std::size_t i = 0; i < n; ++i) eta[l * n + i] += coefficient * column[i];
    }
  }
  std::vector<double> p(levels);
  double loglik = 0;
  ws.smallest_probability = 1;
  for (std::size_t i = 0; i < n; ++i) {
    if ((i & 0x3FFF) == 0) poll_interrupt();
    // the log of 1 + sum(exp(eta)) without overflow, each level's exp once
    double largest = 0;
    for (std::size_t l = 0; l < levels; ++l) largest = std::max(largest, eta[l * n + i]);
    double total = std::exp(-largest);
    for (std::size_t l = 0; l < levels; ++l) {
      p[l] = std::exp(eta[l * n + i] - largest);
      total += p[l];
    }
    const double w = P.weights[i];
    const int level = P.y[i];
    loglik += w * ((level > 0 ? eta[(level - 1) * n + i] : 0.0) - largest - std::log(total));
    for (std::size_t l = 0; l < levels; ++l) p[l] /= total;
    if (w > 0) {
      double smallest = std::exp(-largest) / total;
      for (std::size_t l = 0; l < levels; ++l) smallest = std::min(smallest, p[l]);
      ws.smallest_probability = std::min(ws.smallest_probability, smallest);
    }
    std::size_t block = 0;
    for (std::size_t l = 0; l < levels; ++l) {
      ws.residual[l * n + i] = w * ((level == static_cast<int>(l) + 1 ? 1.0 : 0.0) - p[l]);
      for (std::size_t m = l; m < levels; ++m, ++block) {
        ws.block_weight[block * n + i] = w * p[l] * ((l == m ? 1.0 : 0.0) - p[m]);
      }
    }
  }
  double* gradient = ws.gradient.data();
  double* hessian = ws.hessian.data();
  // A wide model's sums take minutes (forty levels of a 300-level factor:
  // 780 blocks of 45,000 sums over the rows): the user may stop them at
  // each column of a block, a few hundred sums apart.
  for (std::size_t l = 0; l < levels; ++l) {
    poll_interrupt();
    for (std::size_t a = 0; a < k; ++a) {
      // the intercept's column is the ones' first n entries
      gradient[l * k + a] = weighted_cross(ws.residual.data() + l * n, x, x + a * n, n);
    }
  }
  // Each block is X' diag(weight) X: the normal equations' sums, a row of
  // the design at a time with the sums in registers (a pass over the rows
  // for each of its k (k + 1) / 2 sums took most of a search's time).
  std::vector<const double*> columns(k - 1);
  for (std::size_t a = 1; a < k; ++a) columns[a - 1] = x + a * n;
  std::vector<double> sums(k * k), unused(k);
  std::size_t block = 0;
  for (std::size_t l = 0; l < levels; ++l) {
    for (std::size_t m = l; m < levels; ++m, ++block) {
      poll_interrupt();
      const double* weight = ws.block_weight.data() + block * n;
      linalg::normal_equations(columns.data(), n, weight, ws.residual.data(), k, sums.data(),
                               unused.data());
      for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t b = a; b < k; ++b) {
          const double sum = sums[a * k + b];
          hessian[(l * k + a) * q + m * k + b] = hessian[(l * k + b) * q + m * k + a] = sum;
          hessian[(m * k + b) * q + l * k + a] = hessian[(m * k + a) * q + l * k + b] = sum;
        }
      }
    }
  }
  return loglik;
}

// The Newton step from the information and gradient of the last pass, over
// the coefficients not aliased. Which are aliased is decided once, at the
// start (every fitted probability away from 0 and 1): as fitted values run
// off to 0 or 1 (separated levels) the information fades in some
// directions, which are not aliased columns. False when the information no
// longer has a factor.
bool newton_step(const MultinomialProblem& P, MultinomialWorkspace& ws, std::size_t q, bool first) {
  std::copy(ws.hessian.begin(), ws.hessian.begin() + q * q, ws.factor.begin());
  if (first) linalg::cholesky_dropping(ws.factor.data(), q, P.toler_chol, ws.aliased.data());
  std::copy(ws.hessian.begin(), ws.hessian.begin() + q * q, ws.factor.begin());
  std::vector<double> gradient(ws.gradient.begin(), ws.gradient.begin() + q);
  for (std::size_t j = 0; j < q; ++j) {
    if (!ws.aliased[j]) continue;
    for (std::size_t c = 0; c < q; ++c) ws.factor[j * q + c] = ws.factor[c * q + j] = 0;
    ws.factor[j * q + j] = 1;
    gradient[j] = 0;
  }
  if (!linalg::cholesky(ws.factor.data(), q)) return false;
  linalg::cholesky_solve(ws.factor.data(), q, gradient.data(), ws.step.data());
  return true;
}

// Below this fitted probability a warm start is not taken: the first
// Newton step decides which coefficients are aliased, and a level heading
// for 0 there fades the information in directions no column aliases.
constexpr double warm_probability_floor = 1e-6;

// The log-likelihood at the model's start, left in ws.beta: `start`
// (strided; NA where none) where it gives every level a fitted probability
// above the floor, else 0, as nnet::multinom() starts.
double warm_likelihood(const MultinomialProblem& P, MultinomialWorkspace& ws, std::size_t k,
                       const double* start, std::size_t stride) {
  double* beta = ws.beta.data();
  const std::size_t q = static_cast<std::size_t>(P.levels - 1) * k;
  if (start != nullptr && !std::isnan(start[0])) {
    for (std::size_t j = 0; j < q; ++j) {
      const double value = start[j * stride];
      beta[j] = std::isnan(value) ? 0.0 : value;
    }
    const double loglik = likelihood(P, ws, k, beta);
    if (std::isfinite(loglik) && ws.smallest_probability > warm_probability_floor) return loglik;
    std::fill(beta, beta + q, 0.0);
  }
  return likelihood(P, ws, k, beta);
}

}  // namespace

NativeFit fit_multinomial_model(const MultinomialProblem& P, const std::vector<arma::uword>& columns,
                                const double* start, std::size_t stride,
                                MultinomialWorkspace& ws) {
  const std::size_t k = columns.size() + 1;
  const std::size_t q = static_cast<std::size_t>(P.levels - 1) * k;
  NativeFit fit(q);
  load_design(P, columns, ws);
  double* beta = ws.beta.data();
  double* next = ws.next.data();
  double loglik = warm_likelihood(P, ws, k, start, stride);
  bool converged = false;
  // whether the workspace's information is that at `beta`, as after every
  // accepted step
  bool information_at_beta = true;
  for (int iteration = 0; iteration < P.maxit && std::isfinite(loglik); ++iteration) {
    if (!newton_step(P, ws, q, iteration == 0)) break;
    for (std::size_t j = 0; j < q; ++j) next[j] = beta[j] + ws.step[j];
    double new_loglik = likelihood(P, ws, k, next);
    for (int halving = 0; halving < P.maxit && !(new_loglik >= loglik); ++halving) {
      for (std::size_t j = 0; j < q; ++j) next[j] = (next[j] + beta[j]) / 2;
      new_loglik = likelihood(P, ws, k, next);
    }
    // no step raises the likelihood, which is concave: at its maximum, to rounding
    if (!(new_loglik >= loglik)) {
      converged = true;
      information_at_beta = false;
      break;
    }
    const bool settled = std::fabs(new_loglik - loglik) / (std::fabs(new_loglik) + 0.1) < P.tol;
    std::copy(next, next + q, beta);
    loglik = new_loglik;
    if (settled) {
      converged = true;
      break;
    }
  }
  // the information at the estimate, for its standard errors
  if (!information_at_beta) loglik = likelihood(P, ws, k, beta);
  if (!std::isfinite(loglik)) return fit;
  std::vector<char> aliased(ws.aliased);
  std::vector<double> inverse(q * q);
  linalg::information_inverse(ws.hessian.data(), q, P.toler_chol, ws.factor.data(),
                              ws.aliased.data(), inverse.data());
  std::size_t rank = 0;
  for (std::size_t j = 0; j < q; ++j) {
    if (aliased[j]) continue;
    ++rank;
    if (!std::isfinite(beta[j])) return NativeFit(q);
    fit.coefficients[j] = beta[j];
    // a direction whose information faded is one the estimate runs off along
    // (separated levels): on the boundary, as a GLM's separation is, its
    // error without bound
    const bool faded = ws.aliased[j] != 0;
    if (faded) fit.boundary = true;
    fit.standard_errors[j] = faded ? infinity() : std::sqrt(inverse[j * q + j]);
  }
  // a level's fitted probability numerically 0 (and so another's 1) at some
  // row: the levels are separated there, as glm() warns of a binomial fit
  if (ws.smallest_probability < 10 * std::numeric_limits<double>::epsilon()) fit.boundary = true;
  fit.fitted = true;
  fit.converged = converged;
  fit.rank = rank;
  fit.aic = -2 * loglik + 2.0 * rank;
  return fit;
}

bool multinomial_covariance_at(const MultinomialProblem& P, const std::vector<arma::uword>& columns,
                               const double* beta, MultinomialWorkspace& ws, double* covariance) {
  const std::size_t k = columns.size() + 1;
  const std::size_t q = static_cast<std::size_t>(P.levels - 1) * k;
  load_design(P, columns, ws);
  for (std::size_t j = 0; j < q; ++j) ws.beta[j] = std::isnan(beta[j]) ? 0.0 : beta[j];
  std::fill(covariance, covariance + q * q, na());
  if (!std::isfinite(likelihood(P, ws, k, ws.beta.data()))) return false;
  std::vector<double> inverse(q * q);
  linalg::information_inverse(ws.hessian.data(), q, P.toler_chol, ws.factor.data(),
                              ws.aliased.data(), inverse.data());
  linalg::covariance_of_kept(inverse.data(), q, ws.aliased.data(), beta, covariance);
  return true;
}

namespace {

// Where the sums of levels l <= m sit among the information's blocks.
std::size_t block_of(std::size_t l, std::size_t m, std::size_t levels) {
  if (l > m) std::swap(l, m);
  return l * levels - l * (l - 1) / 2 + (m - l);
}

// The score statistic of candidate column x at the fit whose likelihood
// pass left its residuals and block weights in `ws`, `factor` the Cholesky
// factor of the model's information (q = levels x k); Inf where x is too
// near the model's span.
double score_statistic(const double* x, std::size_t n, std::size_t k, std::size_t levels,
                       const std::vector<double>& factor, const MultinomialWorkspace& ws) {
  const std::size_t q = levels * k;
  const std::size_t blocks = levels * (levels + 1) / 2;
  std::vector<double> u(levels), own(blocks), cross(blocks * k);
  for (std::size_t l = 0; l < levels; ++l) {
    const double* residual = ws.residual.data() + l * n;
    u[l] = 0;
    for (std::size_t i = 0; i < n; ++i) u[l] += residual[i] * x[i];
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    const double* weight = ws.block_weight.data() + b * n;
    own[b] = weighted_cross(weight, x, x, n);
    for (std::size_t a = 0; a < k; ++a) {
      cross[b * k + a] = weighted_cross(weight, x, ws.x.data() + a * n, n);
    }
  }
  // t_l = R'^-1 (the information between x's level-l coefficient and the
  // model's), so t_l't_m is the part of their information the model holds.
  std::vector<double> column(q), t(levels * q);
  for (std::size_t l = 0; l < levels; ++l) {
    for (std::size_t m = 0; m < levels; ++m) {
      for (std::size_t a = 0; a < k; ++a) column[m * k + a] = cross[block_of(l, m, levels) * k + a];
    }
    linalg::forward_solve(factor.data(), q, column.data(), t.data() + l * q);
  }
  std::vector<double> beyond(levels * levels);
  for (std::size_t l = 0; l < levels; ++l) {
    for (std::size_t m = l; m < levels; ++m) {
      double within = 0;
      for (std::size_t j = 0; j < q; ++j) within += t[l * q + j] * t[m * q + j];
      const double total = own[block_of(l, m, levels)];
      beyond[l * levels + m] = beyond[m * levels + l] = total - within;
      if (l == m && !(total - within > span_floor * total)) return infinity();
    }
  }
  if (!linalg::cholesky(beyond.data(), levels)) return infinity();
  std::vector<double> solved(levels);
  linalg::cholesky_solve(beyond.data(), levels, u.data(), solved.data());
  double statistic = 0;
  for (std::size_t l = 0; l < levels; ++l) statistic += u[l] * solved[l];
  return statistic;
}

}  // namespace

std::vector<double> multinomial_addition_gains(const MultinomialProblem& P,
                                               const std::vector<arma::uword>& columns,
                                               const double* beta,
                                               const std::vector<long>& candidate_columns,
                                               MultinomialWorkspace& ws) {
  std::vector<double> gains(candidate_columns.size(), infinity());
  if (std::none_of(candidate_columns.begin(), candidate_columns.end(),
                   [](long c) { return c >= 0; })) {
    return gains;
  }
  const std::size_t k = columns.size() + 1;
  const std::size_t levels = static_cast<std::size_t>(P.levels - 1);
  const std::size_t q = levels * k;
  load_design(P, columns, ws);
  for (std::size_t j = 0; j < q; ++j) {
    if (std::isnan(beta[j])) return gains;
    ws.beta[j] = beta[j];
  }
  if (!std::isfinite(likelihood(P, ws, k, ws.beta.data()))) return gains;
  std::vector<double> factor(ws.hessian.begin(), ws.hessian.begin() + q * q);
  if (!linalg::cholesky(factor.data(), q)) return gains;
  for (std::size_t c = 0; c < candidate_columns.size(); ++c) {
    if (candidate_columns[c] < 0) continue;
    poll_interrupt();
    const double* x = P.X.colptr(static_cast<arma::uword>(candidate_columns[c]));
    gains[c] = score_statistic(x, P.n, k, levels, factor, ws);
  }
  return gains;
}

}  // namespace tkr
