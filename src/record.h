// record.cpp: the R objects of a search's result, written once, at the
// end, from the core's record.
#ifndef TEKRIN_RECORD_H
#define TEKRIN_RECORD_H

#include "boundary.h"
#include "core/record.h"

// The thirteen elements of the registered search's result, of class
// "tekrin", from `record` (whose fits are released as they are copied).
// `X` goes into the result as it is.
Rcpp::List search_result(tkr::SearchRecord& record, const Rcpp::NumericMatrix& X,
                         const arma::vec& y, int p_max, double alpha,
                         Rcpp::Nullable<Rcpp::List> family, int method);
// Per dimension of `record`, the fit flags of its models, its candidates,
// the value models were kept at or below and the candidates pruned.
Rcpp::List dimensions_of(const tkr::SearchRecord& record);
// The refinement's models per dimension (variables 1-based), as lists like
// the search's, with their flags and the path of moves.
Rcpp::List refined_result(tkr::RefinedRecord& refined);

// A batch's flags as R's integer matrix, named by column.
Rcpp::IntegerMatrix flag_matrix(const tkr::BatchFit& fits);
// A batch as list(aic, beta, p_value, flags).
Rcpp::List batch_list(const tkr::BatchFit& fits);
// A list(aic, beta, p_value, flags) of R matrices read as a batch of
// `models` models of `width` design columns (flags optional: NULL).
tkr::BatchFit batch_of(const Rcpp::List& fits, std::size_t models, std::size_t width);

#endif
