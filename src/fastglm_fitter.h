// fitter.cpp, estimate_batch.cpp, screening.cpp: models fitted by fastglm
// through R, as the registered routines fit them.
#ifndef TEKRIN_FASTGLM_FITTER_H
#define TEKRIN_FASTGLM_FITTER_H

#include "boundary.h"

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
// A fit must give a coefficient and a summary row (with its p-value in the
// fourth column) for each design column; `exact` asks for no more either.
// Empty when the fit can be used, else what is wrong with it.
std::string fit_shape_problem(const ModelFit& model, const arma::mat& table, arma::uword columns,
                              bool exact);
void check_fit_shape(const ModelFit& model, const arma::mat& table, arma::uword columns,
                     bool exact, const std::string& which);

// estimate_batch.cpp, screening.cpp: fits of whole sets of models.
Rcpp::List estimate_all_model_combinations_cpp(const arma::mat& X, const arma::vec& y,
                                               const arma::mat& variables,
                                               Rcpp::Nullable<Rcpp::List> family, int method);
Rcpp::List run_estimation_model_one_dimension_cpp(const arma::mat& X, const arma::vec& y,
                                                  Rcpp::Nullable<Rcpp::List> family,
                                                  int method);

#endif
