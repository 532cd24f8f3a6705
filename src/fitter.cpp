// The outside GLM fitter: `fastglm::fastglm` and its summary, called through
// R's evaluator. Nothing here is cached between calls, so a reloaded fastglm
// or a changed family is always picked up.
#include "tekrin_internal.h"

GlmFitter resolve_fitter(const arma::vec& y, Rcpp::Nullable<Rcpp::List> family, int method) {
  // Taken from the namespace's own frame: the summary method need not be exported.
  const Rcpp::Environment fastglm = Rcpp::Environment::namespace_env("fastglm");
  const Rcpp::Function fit = fastglm.get("fastglm");
  const Rcpp::Function summarise = fastglm.get("summary.fastglm");
  const Rcpp::Environment stats = Rcpp::Environment::namespace_env("stats");
  const Rcpp::Function binomial = stats.get("binomial");

  // A family that is not a list yet goes through as.list(), once for all fits.
  const Rcpp::List family_list =
      family.isNull() ? Rcpp::List(binomial()) : Rcpp::List(family.get());
  // The response is the same for every model: convert it to its n x 1 matrix once.
  return GlmFitter{fit, summarise, family_list, Rcpp::wrap(y),
                   Rcpp::IntegerVector::create(method)};
}

arma::mat intercept_augmented(const arma::mat& X) {
  arma::mat augmented(X.n_rows, X.n_cols + 1, arma::fill::ones);
  // Fails with Armadillo's range error when X has no columns.
  augmented.cols(1, X.n_cols) = X;
  return augmented;
}

ModelFit fit_model(const GlmFitter& fitter, const arma::mat& augmented,
                   const arma::uvec& columns) {
  // The design matrix is cut straight into the R matrix handed to the fitter,
  // which needs no zero fill first.
  Rcpp::NumericMatrix x(Rcpp::no_init(augmented.n_rows, columns.n_elem));
  arma::mat design(x.begin(), x.nrow(), x.ncol(), false, true);
  design = augmented.cols(columns);

  const Rcpp::List fit = fitter.fit(Rcpp::Named("x") = x, Rcpp::Named("y") = fitter.response,
                                    Rcpp::Named("family") = fitter.family,
                                    Rcpp::Named("method") = fitter.method);
  const Rcpp::List summary = fitter.summarise(fit);
  return ModelFit{fit, summary};
}
