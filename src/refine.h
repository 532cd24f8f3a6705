// refine.cpp: the exchange search after the search.
#ifndef TEKRIN_REFINE_H
#define TEKRIN_REFINE_H

#include "tekrin_internal.h"
#include "search.h"

struct RefineOptions {
  int p_max;
  const std::vector<std::vector<int>>* margins;
  const std::vector<std::vector<int>>* exclusions;
  const ModelRule* rule;
  const Criterion* ranking;
  arma::uword forced;
  bool warm_starts;
  int max_steps;
  bool from_full;        // also start from the widest model the rules allow, and the best single one
  bool screen_moves;     // fit only the moves scores promise, when the fitter gives scores
  // The work the refinement may spend, in fits of a three-variable model of
  // 1,000 rows: a fit of k design columns counts `row_cost` times
  // max(1, (1 + k^2 / 30) / (1 + 16 / 30)). No start begins a step past it.
  double work_limit = R_PosInf;
  double row_cost = 1;
};
// The work of one fit of `width` design columns, as RefineOptions counts it.
double fit_work(double width, double row_cost);
// From the search's best model by `ranking` (and the other starts asked
// for): every single addition, removal and swap over all variables, fitted
// in batches, repeated while a move lowers the criterion. Returns
// list(lst_var_mat, lst_AIC, lst_estimated_beta, lst_p_value, flags, path):
// the models it fitted that the search had not, per dimension (variables
// 1-based), and the models each start moved through.
Rcpp::List refine_search(const SearchOutcome& outcome, const std::vector<arma::uword>& sizes,
                         const RefineOptions& options, ModelFitter& fitter);

#endif
