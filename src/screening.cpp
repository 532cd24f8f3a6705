// One-variable screening: the model of y on an intercept and each column of X.
#include "fastglm_fitter.h"

#include <string>

// [[Rcpp::export]]
Rcpp::List run_estimation_model_one_dimension_cpp(const arma::mat& X, const arma::vec& y,
                                                  Rcpp::Nullable<Rcpp::List> family,
                                                  int method) {
  const arma::uword p = X.n_cols;
  arma::mat aic(p, 1, arma::fill::zeros);
  arma::mat beta(p, 2, arma::fill::zeros);
  arma::mat p_value(p, 2, arma::fill::zeros);

  const GlmFitter fitter = resolve_fitter(y, family, method);
  const arma::mat augmented = intercept_augmented(X);

  arma::uvec columns = {0, 0};
  for (arma::uword j = 0; j < p; ++j) {
    columns(1) = j + 1;
    const ModelFit model = fit_model(fitter, augmented, columns);
    // Read in this order, so the first malformed part decides the error;
    // anything past the intercept and the one variable is ignored.
    const arma::mat table = Rcpp::as<arma::mat>(model.summary["coefficients"]);
    check_fit_shape(model, table, 2, false,
                    "the model of column " + std::to_string(j + 1) + " of `X`");
    aic(j, 0) = Rcpp::as<double>(model.fit["aic"]);
    const arma::vec coefficients = Rcpp::as<arma::vec>(model.fit["coefficients"]);
    beta(j, 0) = coefficients(0);
    beta(j, 1) = coefficients(1);
    p_value(j, 0) = table(0, 3);
    p_value(j, 1) = table(1, 3);
  }

  arma::mat variables(p, 1);
  for (arma::uword j = 0; j < p; ++j) variables(j, 0) = j;

  return Rcpp::List::create(Rcpp::Named("mat_AIC_dim_1") = aic,
                            Rcpp::Named("mat_beta_dim_1") = beta,
                            Rcpp::Named("matrix_of_variables") = variables,
                            Rcpp::Named("mat_p_value_dim_1") = p_value);
}
