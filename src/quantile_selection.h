// quantile_selection.cpp: the registered selection routine.
#ifndef TEKRIN_QUANTILE_SELECTION_H
#define TEKRIN_QUANTILE_SELECTION_H

#include "boundary.h"

// Refuses a quantile level outside [0, 1] (or NaN).
void check_alpha(double alpha);
Rcpp::List identify_selected_combinations_cpp(const arma::mat& variables,
                                              const arma::mat& criterion, double alpha);

#endif
