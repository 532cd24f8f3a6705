// Selection: keep the models whose criterion is at or below its alpha-quantile.
#include "quantile_selection.h"

#include <vector>

#include "core/selection.h"

void check_alpha(double alpha) {
  // Written as a negated range because NaN fails both comparisons: `alpha < 0 || alpha > 1` would
  // let it through.
  if (!(alpha >= 0 && alpha <= 1)) {
    stop_tekrin("tekrin_bad_input", "`alpha` must be a single number in [0, 1]");
  }
}

// [[Rcpp::export]]
Rcpp::List identify_selected_combinations_cpp(const arma::mat& variables,
                                              const arma::mat& criterion, double alpha) {
  // Selection reads the first column alone, so further columns of `criterion` change nothing.
  const arma::vec first = criterion.col(0);
  check_alpha(alpha);
  const std::vector<double> values(first.begin(), first.end());
  double threshold = 0;
  const std::vector<std::uint32_t> kept = tkr::select_at_quantile(values, alpha, &threshold);
  // The ids stay 0-based, as variables.rows() needs them, and go back to R unshifted, unlike those
  // of search_result().
  const arma::uvec selected(std::vector<arma::uword>(kept.begin(), kept.end()));
  return Rcpp::List::create(
      Rcpp::Named("id_selected_models") = arma::conv_to<arma::mat>::from(selected),
      Rcpp::Named("mat_of_variables_selected_models") = arma::mat(variables.rows(selected)));
}
