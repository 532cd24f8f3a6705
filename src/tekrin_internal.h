// What the units of the library call of each other. Every routine here is
// called directly, never through R.
#ifndef TEKRIN_INTERNAL_H
#define TEKRIN_INTERNAL_H

#include <RcppArmadillo.h>

// Out-of-range indices must fail with Armadillo's messages, not read past a
// matrix: R builds with -DNDEBUG, so make sure nobody switched the checks off.
#if defined(ARMA_NO_DEBUG)
#error "tekrin relies on Armadillo's bounds checks; do not define ARMA_NO_DEBUG"
#endif

// combinations.cpp: candidate models and the cleaning of variable-index rows.
arma::mat removeRowsWithDuplicates(const arma::mat& mat);
arma::mat removeDuplicateRowsRegardlessOfOrder(const arma::mat& mat);
arma::mat sort_rows(const arma::mat& mat);
arma::mat compute_all_possible_variable_combinations_cpp(const arma::mat& kept_models,
                                                         const arma::vec& kept_variables);
int binomial_coefficient(int n, int k);
// A number as R prints it (NaN, Inf), for error messages.
std::string r_number(double value);

// fitter.cpp: the outside GLM fitter, resolved once per estimation call.
struct GlmFitter {
  Rcpp::Function fit;
  Rcpp::Function summarise;
  Rcpp::List family;
  Rcpp::NumericMatrix response;
  Rcpp::IntegerVector method;
};
struct ModelFit {
  Rcpp::List fit;
  Rcpp::List summary;
};
GlmFitter resolve_fitter(const arma::vec& y, Rcpp::Nullable<Rcpp::List> family, int method);
arma::mat intercept_augmented(const arma::mat& X);
ModelFit fit_model(const GlmFitter& fitter, const arma::mat& augmented,
                   const arma::uvec& columns);

// estimate_batch.cpp, screening.cpp: fits of whole sets of models.
Rcpp::List estimate_all_model_combinations_cpp(const arma::mat& X, const arma::vec& y,
                                               const arma::mat& variables,
                                               Rcpp::Nullable<Rcpp::List> family, int method);
Rcpp::List run_estimation_model_one_dimension_cpp(const arma::mat& X, const arma::vec& y,
                                                  Rcpp::Nullable<Rcpp::List> family,
                                                  int method);

// quantile_selection.cpp: the models at or below a quantile of their AIC.
double compute_quantile(const arma::vec& values, double alpha);
Rcpp::List identify_selected_combinations_cpp(const arma::mat& variables,
                                              const arma::mat& criterion, double alpha);

// seeding.cpp: R's generator, seeded through R, and the seeded draw.
void my_set_seed(unsigned int seed);
arma::uvec draw_distinct_indices(arma::uword N, arma::uword M);

// search_record.cpp: what the search keeps per dimension, and its result.
struct SearchRecord {
  Rcpp::List lst_estimated_beta;
  Rcpp::List lst_AIC;
  Rcpp::List lst_var_mat;
  Rcpp::List lst_selected_models;
  Rcpp::List lst_index_selected_models;
  Rcpp::List lst_p_value;
};
void append_dimension(SearchRecord& record, SEXP estimated_beta, SEXP aic, SEXP var_mat,
                      SEXP selected_models, SEXP index_selected_models, SEXP p_value);
Rcpp::List add_one_to_list(Rcpp::List lst);
Rcpp::List finish_result(SearchRecord& record, const arma::mat& X, const arma::vec& y,
                         int p_max, double alpha, Rcpp::Nullable<Rcpp::List> family,
                         int method);

#endif
