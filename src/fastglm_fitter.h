// fitter.cpp, estimate_batch.cpp, screening.cpp: models fitted by fastglm
// through R, as the registered routines and the fastglm engine fit them.
#ifndef TEKRIN_FASTGLM_FITTER_H
#define TEKRIN_FASTGLM_FITTER_H

#include "tekrin_internal.h"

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
void check_fit_shape(const ModelFit& model, const arma::mat& table, arma::uword columns,
                     bool exact, const std::string& which);
// The "fastglm" engine of tekrin() on one batch of models (see .fastglm_fits()).
Rcpp::List fastglm_fits(const arma::mat& X, const Rcpp::IntegerVector& groups,
                        Rcpp::List problem, const arma::mat& variables, double width,
                        Rcpp::Function guard, Rcpp::Nullable<Rcpp::Function> progress);

// estimate_batch.cpp, screening.cpp: fits of whole sets of models.
Rcpp::List estimate_all_model_combinations_cpp(const arma::mat& X, const arma::vec& y,
                                               const arma::mat& variables,
                                               Rcpp::Nullable<Rcpp::List> family, int method);
Rcpp::List run_estimation_model_one_dimension_cpp(const arma::mat& X, const arma::vec& y,
                                                  Rcpp::Nullable<Rcpp::List> family,
                                                  int method);

#endif
