// The outside GLM fitter: `fastglm::fastglm` and its summary, called through
// R's evaluator. Nothing here is cached between calls, so a reloaded fastglm
// or a changed family is always picked up.
//
// The registered routines store what fastglm returns and stop at the first
// model that fails, its R error passing through unchanged. (tekrin()'s
// "fastglm" engine loops over its models in R: R/engine-fastglm.R.)
#include "fastglm_fitter.h"

#include <string>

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
  return GlmFitter{fit, summarise, family_list, Rcpp::NumericMatrix(Rcpp::wrap(y)),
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

// A fit must give a coefficient and a summary row (with its p-value in the
// fourth column) for each design column; fastglm returns fewer when its fit
// collapses (rank 0). `exact` asks for no more than that either. Empty when
// the fit can be used, else what is wrong with it.
std::string fit_shape_problem(const ModelFit& model, const arma::mat& table, arma::uword columns,
                              bool exact) {
  const arma::uword coefficients = Rcpp::as<arma::vec>(model.fit["coefficients"]).n_elem;
  const bool too_few = coefficients < columns || table.n_rows < columns || table.n_cols < 4;
  const bool too_many = exact && (coefficients != columns || table.n_rows != columns);
  if (!too_few && !too_many) return "";
  std::string rank;
  if (model.fit.containsElementNamed("rank")) {
    rank = " (its rank is " + tkr::r_number(Rcpp::as<double>(model.fit["rank"])) + ")";
  }
  return "the fitter returned " + std::to_string(coefficients) +
         " coefficients and a summary table of " + std::to_string(table.n_rows) + " x " +
         std::to_string(table.n_cols) + " for " + std::to_string(columns) + " design columns" +
         rank;
}

void check_fit_shape(const ModelFit& model, const arma::mat& table, arma::uword columns,
                     bool exact, const std::string& which) {
  const std::string problem = fit_shape_problem(model, table, columns, exact);
  if (!problem.empty()) stop_tekrin("tekrin_not_fittable", which + " could not be used: " + problem);
}
