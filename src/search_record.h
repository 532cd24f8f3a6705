// search_record.cpp: what the search keeps per dimension, and its result.
#ifndef TEKRIN_SEARCH_RECORD_H
#define TEKRIN_SEARCH_RECORD_H

#include "tekrin_internal.h"

struct SearchRecord {
  Rcpp::List lst_estimated_beta;
  Rcpp::List lst_AIC;
  Rcpp::List lst_var_mat;
  Rcpp::List lst_selected_models;
  Rcpp::List lst_index_selected_models;
  Rcpp::List lst_p_value;
};
void append_dimension(SearchRecord& record, const Rcpp::RObject& estimated_beta,
                      const Rcpp::RObject& aic, const Rcpp::RObject& var_mat,
                      const Rcpp::RObject& selected_models,
                      const Rcpp::RObject& index_selected_models, const Rcpp::RObject& p_value);
Rcpp::List add_one_to_list(Rcpp::List lst);
// `X` goes into the result as it is.
Rcpp::List finish_result(SearchRecord& record, const Rcpp::NumericMatrix& X, const arma::vec& y,
                         int p_max, double alpha, Rcpp::Nullable<Rcpp::List> family,
                         int method);

#endif
