// Multinomial logit models by Newton's method on the likelihood, to the
// maximum nnet::multinom() converges to: level 0 the reference, every
// other level with its own coefficients on every column.
#ifndef TEKRIN_FIT_MULTINOMIAL_H
#define TEKRIN_FIT_MULTINOMIAL_H

#include <vector>

#include "fit/arma.h"
#include "fit/native_model.h"

namespace tkr {

struct MultinomialProblem {
  const arma::mat& X;  // the candidate columns (and the forced ones)
  std::vector<std::vector<arma::uword>> variable_columns;
  std::size_t n = 0;
  std::vector<int> y;  // each row's level, 0 .. levels - 1
  int levels = 2;
  std::vector<double> weights;
  int maxit = 100;
  double tol = 1e-10;  // on the relative change in log-likelihood
  double toler_chol = 1.8189894035458617e-12;
};

struct MultinomialWorkspace {
  std::vector<double> x;  // the model's design (intercept first), column-major
  // per level past the first (and per pair of them), a column of the rows
  std::vector<double> eta, residual, block_weight;
  std::vector<double> beta, next, gradient, hessian, factor, step;
  std::vector<char> aliased;
  std::vector<arma::uword> column_numbers;
  // the smallest fitted probability of any level of a row of weight, at
  // the last likelihood pass
  double smallest_probability = 1;
};

// The fit of the model of design columns `columns` (of X) with an intercept:
// (levels - 1) blocks of coefficients, each the intercept and the columns,
// in the order of the record's rows; AIC -2 log-likelihood + 2 rank. It
// starts from `start` (strided, in that layout; null or NA: none) where
// that fits every level away from 0, else from 0.
NativeFit fit_multinomial_model(const MultinomialProblem& problem,
                                const std::vector<arma::uword>& columns, const double* start,
                                std::size_t stride, MultinomialWorkspace& ws);

// The covariance of such a model's coefficients at `beta` (the inverse of
// the information there, NA for aliased ones), column-major; false when beta
// gives no finite likelihood.
bool multinomial_covariance_at(const MultinomialProblem& problem,
                               const std::vector<arma::uword>& columns, const double* beta,
                               MultinomialWorkspace& ws, double* covariance);

// For the model of design `columns` fitted at `beta` (as the record holds
// it), what adding each candidate column (of X; -1: not scored) could lower
// -2 log-likelihood by: the score statistic u' S^-1 u of its (levels - 1)
// coefficients, u their gradient at `beta` and S their information beyond
// the model's (cross terms across levels included). Inf where no estimate
// is made (a column near the model's span, a model with an aliased
// coefficient or no finite likelihood).
std::vector<double> multinomial_addition_gains(const MultinomialProblem& problem,
                                               const std::vector<arma::uword>& columns,
                                               const double* beta,
                                               const std::vector<long>& candidate_columns,
                                               MultinomialWorkspace& ws);

}  // namespace tkr

#endif
