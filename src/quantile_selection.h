// quantile_selection.cpp: the models at or below a quantile of their AIC.
#ifndef TEKRIN_QUANTILE_SELECTION_H
#define TEKRIN_QUANTILE_SELECTION_H

#include "tekrin_internal.h"

double compute_quantile(const arma::vec& values, double alpha);
Rcpp::List identify_selected_combinations_cpp(const arma::mat& variables,
                                              const arma::mat& criterion, double alpha);
// The same selection over `values`, with the quantile it kept at in
// `threshold`; `unfitted` more models, not fitted, count as worse than all.
Rcpp::List select_at_quantile(const arma::mat& variables, const arma::vec& values, double alpha,
                              double* threshold, arma::uword unfitted = 0);

#endif
