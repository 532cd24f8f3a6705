// Batch estimation: every model of a variable-index matrix, one fit per row.
#include "fastglm_fitter.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// Columns of the intercept-augmented matrix for model `row`: the intercept,
// then each named column of X in row order (fractions truncate toward zero).
arma::uvec model_columns(const arma::mat& variables, arma::uword row, arma::uword p) {
  arma::uvec columns(variables.n_cols + 1);
  columns(0) = 0;
  for (arma::uword c = 0; c < variables.n_cols; ++c) {
    const double index = variables(row, c);
    if (!(index >= 0) || std::isinf(index)) {
      stop_tekrin("tekrin_bad_input", "row " + std::to_string(row + 1) + " of `variables` holds " +
                                  tkr::r_number(index) + ", which is not a 0-based column number of `X`");
    }
    // An index of p or more points past the last column, so that cutting the
    // design matrix reports it with Armadillo's range error.
    columns(c + 1) = index < p ? static_cast<arma::uword>(index) + 1 : p + 1;
  }
  return columns;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List estimate_all_model_combinations_cpp(const arma::mat& X, const arma::vec& y,
                                               const arma::mat& variables,
                                               Rcpp::Nullable<Rcpp::List> family, int method) {
  const GlmFitter fitter = resolve_fitter(y, family, method);
  const arma::mat augmented = intercept_augmented(X);

  const arma::uword m = variables.n_rows;
  arma::mat aic(m, 1, arma::fill::zeros);
  arma::mat beta(m, variables.n_cols + 1, arma::fill::zeros);
  arma::mat p_value(m, variables.n_cols + 1, arma::fill::zeros);

  for (arma::uword i = 0; i < m; ++i) {
    const ModelFit model = fit_model(fitter, augmented, model_columns(variables, i, X.n_cols));
    // Read in this order, so the first malformed part decides the error; a
    // fit must give exactly one coefficient and summary row per design column.
    const arma::mat table = Rcpp::as<arma::mat>(model.summary["coefficients"]);
    check_fit_shape(model, table, variables.n_cols + 1, true,
                    "the model of row " + std::to_string(i + 1) + " of `variables`");
    aic(i, 0) = Rcpp::as<double>(model.fit["aic"]);
    beta.row(i) = Rcpp::as<arma::vec>(model.fit["coefficients"]).t();
    p_value.row(i) = table.col(3).t();
  }

  return Rcpp::List::create(Rcpp::Named("mat_AIC") = aic, Rcpp::Named("mat_beta") = beta,
                            Rcpp::Named("mat_p_value") = p_value);
}
