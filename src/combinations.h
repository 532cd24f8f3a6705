// combinations.cpp: the registered candidate enumeration and the cleaning
// of variable-index rows.
#ifndef TEKRIN_COMBINATIONS_H
#define TEKRIN_COMBINATIONS_H

#include "boundary.h"

arma::mat removeRowsWithDuplicates(const arma::mat& mat);
arma::mat removeDuplicateRowsRegardlessOfOrder(const arma::mat& mat);
arma::mat sort_rows(const arma::mat& mat);
Rcpp::NumericMatrix compute_all_possible_variable_combinations_cpp(const arma::mat& kept_models,
                                                                   const arma::vec& kept_variables);
int binomial_coefficient(int n, int k);

#endif
