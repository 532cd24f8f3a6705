// The search record (six lists, one element per finished dimension) and the
// classed result built from it.
#include "search_record.h"

void append_dimension(SearchRecord& record, const Rcpp::RObject& estimated_beta,
                      const Rcpp::RObject& aic, const Rcpp::RObject& var_mat,
                      const Rcpp::RObject& selected_models,
                      const Rcpp::RObject& index_selected_models, const Rcpp::RObject& p_value) {
  record.lst_estimated_beta.push_back(estimated_beta);
  record.lst_AIC.push_back(aic);
  record.lst_var_mat.push_back(var_mat);
  record.lst_selected_models.push_back(selected_models);
  record.lst_index_selected_models.push_back(index_selected_models);
  record.lst_p_value.push_back(p_value);
}

Rcpp::List data_frame_of(Rcpp::List columns) {
  const R_xlen_t rows = columns.size() == 0 ? 0 : Rf_xlength(columns[0]);
  // compact row names 1..rows, as data.frame() gives them
  columns.attr("row.names") = Rcpp::IntegerVector::create(NA_INTEGER, -static_cast<int>(rows));
  columns.attr("class") = "data.frame";
  return columns;
}

// Turns every element into R integers counted from 1, dimensions kept.
Rcpp::List add_one_to_list(Rcpp::List lst) {
  for (R_xlen_t i = 0; i < lst.size(); ++i) {
    Rcpp::IntegerVector values(lst[i]);
    for (int& value : values) {
      if (value != NA_INTEGER) ++value;
    }
    lst[i] = values;
  }
  return lst;
}

Rcpp::List finish_result(SearchRecord& record, const Rcpp::NumericMatrix& X, const arma::vec& y,
                         int p_max, double alpha, Rcpp::Nullable<Rcpp::List> family,
                         int method) {
  record.lst_var_mat = add_one_to_list(record.lst_var_mat);
  record.lst_selected_models = add_one_to_list(record.lst_selected_models);
  record.lst_index_selected_models = add_one_to_list(record.lst_index_selected_models);

  // The variables kept in dimension 1: with every variable screened (model j
  // of dimension 1 is variable j), these are also the kept row numbers.
  const Rcpp::IntegerVector kept_dim_1(record.lst_selected_models[0]);
  Rcpp::IntegerMatrix selected_variables(kept_dim_1.size(), 1);
  std::copy(kept_dim_1.begin(), kept_dim_1.end(), selected_variables.begin());

  Rcpp::List result = Rcpp::List::create(
      Rcpp::Named("lst_estimated_beta") = record.lst_estimated_beta,
      Rcpp::Named("lst_p_value") = record.lst_p_value,
      Rcpp::Named("lst_AIC") = record.lst_AIC,
      Rcpp::Named("lst_var_mat") = record.lst_var_mat,
      Rcpp::Named("lst_selected_models") = record.lst_selected_models,
      Rcpp::Named("lst_index_selected_models") = record.lst_index_selected_models,
      Rcpp::Named("vec_selected_variables_dimension_1") = selected_variables,
      Rcpp::Named("y") = y,
      Rcpp::Named("X") = X,
      Rcpp::Named("p_max") = p_max,
      Rcpp::Named("alpha") = alpha,
      Rcpp::Named("family") = family.get(),
      Rcpp::Named("method") = method);
  result.attr("class") = "tekrin";
  return result;
}

BatchFit batch_from_list(const Rcpp::List& fits, const char* aic, const char* beta,
                         const char* p_value) {
  // Read in this order, so the first malformed part decides the error.
  BatchFit batch;
  batch.aic = Rcpp::NumericMatrix(static_cast<SEXP>(fits[aic]));
  batch.beta = Rcpp::NumericMatrix(static_cast<SEXP>(fits[beta]));
  batch.p_value = Rcpp::NumericMatrix(static_cast<SEXP>(fits[p_value]));
  return batch;
}
