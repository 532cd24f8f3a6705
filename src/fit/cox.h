// Cox proportional hazards models by Newton-Raphson on the partial
// likelihood, as survival::coxph() fits them: Efron's or Breslow's ties,
// strata, case weights, offsets, and counting-process (start, stop] data.
#ifndef TEKRIN_FIT_COX_H
#define TEKRIN_FIT_COX_H

#include <vector>

#include "fit/arma.h"
#include "fit/native_model.h"

namespace tkr {

struct CoxProblem {
  const arma::mat& X;  // the candidate columns (and the forced ones)
  std::vector<std::vector<arma::uword>> variable_columns;
  std::size_t n = 0;
  std::vector<double> start, stop;  // start empty unless (start, stop] data
  std::vector<int> status;
  std::vector<double> weights, offset;
  bool efron = true;
  // Rows by stratum, then by stop time from the last (`by_stop`), with the
  // first row of each stratum (`stratum_begin`, one more at the end); and,
  // for (start, stop] data, by stratum then by start time from the last.
  std::vector<std::size_t> by_stop, by_start, stratum_begin;
  // Each column's weighted mean, and the scale coxph() gives it (the
  // weights' sum over the weighted sum of |x - mean|): models are fitted on
  // centred, scaled columns, which leaves the partial likelihood and Newton's
  // steps as they are, and lets an aliased column be told apart from a
  // column of small values beside one of large (an uncentred interaction).
  std::vector<double> means, scales;
  // The log partial likelihood at no coefficients (the offset alone), the
  // least a fit may have: a start that falls below it is no start.
  double null_loglik = 0;
  int maxit = 20;
  double eps = 1e-9;             // coxph.control()'s
  double toler_inf = 3.1622776601683795e-05;  // coxph.control()'s, sqrt(eps)
  double toler_chol = 1.8189894035458617e-12;  // .Machine$double.eps^0.75
};

// Sorts the problem's rows, centres its columns and finds its null log
// partial likelihood, once.
void prepare_cox(CoxProblem& problem, const std::vector<int>& strata);

// Scratch space of one thread.
struct CoxWorkspace {
  std::vector<double> x;     // the model's centred columns, row-major, rows as by_stop
  std::vector<double> eta, risk;
  std::vector<double> beta, next, u, imat, factor, a, a2, cmat, cmat2, step;
  std::vector<char> aliased;
  std::vector<arma::uword> column_numbers;
};

// The fit of the model of design columns `columns` (of X), from `start`
// (unless null or NaN: coefficients, `stride` apart, the first for the
// intercept slot every record has) or from 0: its coefficients (the
// intercept slot NA), standard errors, AIC (-2 log partial likelihood + 2
// rank) and flags. A fit from `start` that fails, stalls or drops a column
// as aliased is fitted again from 0, as coxph() starts: a neighbour's
// coefficients can overflow exp() where uncentred interactions change what
// the main effects mean.
NativeFit fit_cox_model(const CoxProblem& problem, const std::vector<arma::uword>& columns,
                        CoxWorkspace& ws, const double* start = nullptr, std::size_t stride = 1);

// The log partial likelihood of the model of `columns` at `beta` (one per
// column), and its covariance there (inverse information, NA for aliased
// columns), column-major; false when beta gives no finite likelihood.
bool cox_covariance_at(const CoxProblem& problem, const std::vector<arma::uword>& columns,
                       const double* beta, CoxWorkspace& ws, double* covariance);

// For the fitted model of `columns` (`beta` one per column, NA where
// aliased), what adding each one-column candidate could lower its AIC by
// before its own penalty: the score statistic (Breslow's ties), Inf where
// there is no estimate.
std::vector<double> cox_addition_gains(const CoxProblem& problem,
                                       const std::vector<arma::uword>& columns,
                                       const double* beta, const std::vector<long>& candidates,
                                       CoxWorkspace& ws);

}  // namespace tkr

#endif
