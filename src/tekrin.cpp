// The dimension-wise search: screen every variable, keep the best by the
// alpha-quantile of AIC, then grow the kept models one kept variable at a time.
#include "tekrin_internal.h"

#include <stdexcept>
#include <string>

namespace {

// The cap on models fitted per dimension: the number of pairs of kept variables.
int pair_count(arma::uword kept) {
  // 65536 kept variables make 2147450880 pairs; one more does not fit an int.
  if (kept > 65536) {
    throw std::length_error(std::to_string(kept) +
                            " variables were kept in dimension 1, too many to count their "
                            "pairs in a 32-bit integer; use a smaller `alpha`");
  }
  return binomial_coefficient(static_cast<int>(kept), 2);
}

void report(bool verbose, int dimension) {
  if (verbose) Rcpp::Rcout << "Completed models of dimension " << dimension << "\n";
}

}  // namespace

// [[Rcpp::export(name = ".tekrin_search")]]
Rcpp::List tekrin(const arma::mat& X, const arma::vec& y, int p_max,
                  Rcpp::Nullable<Rcpp::List> family, int method, double alpha, bool verbose,
                  int seed) {
  SearchRecord record;

  const Rcpp::List screening = run_estimation_model_one_dimension_cpp(X, y, family, method);
  Rcpp::List selection = identify_selected_combinations_cpp(
      Rcpp::as<arma::mat>(screening["matrix_of_variables"]),
      Rcpp::as<arma::mat>(screening["mat_AIC_dim_1"]), alpha);
  append_dimension(record, screening["mat_beta_dim_1"], screening["mat_AIC_dim_1"],
                   screening["matrix_of_variables"],
                   selection["mat_of_variables_selected_models"],
                   selection["id_selected_models"], screening["mat_p_value_dim_1"]);
  // Every later candidate is built from these; a variable dropped now never returns.
  const arma::vec selected_variables =
      arma::vectorise(Rcpp::as<arma::mat>(selection["mat_of_variables_selected_models"]));
  const int max_models = pair_count(selected_variables.n_elem);
  report(verbose, 1);

  for (int d = 2; d <= p_max; ++d) {
    arma::mat candidates = compute_all_possible_variable_combinations_cpp(
        Rcpp::as<arma::mat>(selection["mat_of_variables_selected_models"]), selected_variables);
    // Reseeding right before each draw makes a dimension's subsample depend on
    // the seed and the counts alone.
    if (candidates.n_rows > static_cast<arma::uword>(max_models)) {
      my_set_seed(static_cast<unsigned int>(seed));
      candidates = arma::mat(candidates.rows(draw_distinct_indices(candidates.n_rows, max_models)));
    }
    if (candidates.n_rows == 0) break;

    const Rcpp::List fits =
        estimate_all_model_combinations_cpp(X, y, candidates, family, method);
    selection = identify_selected_combinations_cpp(
        candidates, Rcpp::as<arma::mat>(fits["mat_AIC"]), alpha);
    append_dimension(record, fits["mat_beta"], fits["mat_AIC"], Rcpp::wrap(candidates),
                     selection["mat_of_variables_selected_models"],
                     selection["id_selected_models"], fits["mat_p_value"]);
    report(verbose, d);
  }

  return finish_result(record, X, y, p_max, alpha, family, method);
}
