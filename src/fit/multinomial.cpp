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
  std::size_t block = 0;
  for (std::size_t l = 0; l < levels; ++l) {
    for (std::size_t m = l; m < levels; ++m, ++block) {
      const double* weight = ws.block_weight.data() + block * n;
      for (std::size_t a = 0; a < k; ++a) {
        poll_interrupt();
        for (std::size_t b = a; b < k; ++b) {
          const double sum = weighted_cross(weight, x + a * n, x + b * n, n);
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

}  // namespace

NativeFit fit_multinomial_model(const MultinomialProblem& P, const std::vector<arma::uword>& columns,
                                MultinomialWorkspace& ws) {
  const std::size_t k = columns.size() + 1;
  const std::size_t q = static_cast<std::size_t>(P.levels - 1) * k;
  NativeFit fit(q);
  load_design(P, columns, ws);
  double* beta = ws.beta.data();
  double* next = ws.next.data();
  double loglik = likelihood(P, ws, k, beta);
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

}  // namespace tkr
