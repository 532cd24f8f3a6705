// Selection: keep the models whose criterion is at or below its alpha-quantile.
#include "quantile_selection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

// Linear interpolation between order statistics (R's quantile type 7), over the
// values that are numbers: NaN has no place in an ordering. NaN when none is.
double compute_quantile(const arma::vec& values, double alpha) {
  std::vector<double> numbers;
  numbers.reserve(values.n_elem);
  for (const double value : values) {
    if (!std::isnan(value)) numbers.push_back(value);
  }
  if (numbers.empty()) return std::numeric_limits<double>::quiet_NaN();

  const int n = static_cast<int>(numbers.size());
  const double pos = (n - 1) * alpha;
  const int lower = static_cast<int>(std::floor(pos));
  // Only the two order statistics around pos matter: select them rather than
  // sort everything (a dimension can hold millions of models).
  std::nth_element(numbers.begin(), numbers.begin() + lower, numbers.end());
  const double q = numbers[lower];
  if (lower + 1 >= n) return q;
  const double next = *std::min_element(numbers.begin() + lower + 1, numbers.end());
  // Blending two equal values can round to just below both; the quantile of
  // a tie is the tied value.
  if (next == q) return q;
  const double f = pos - lower;
  return q * (1 - f) + next * f;
}

Rcpp::List select_at_quantile(const arma::mat& variables, const arma::vec& values, double alpha,
                              double* threshold, arma::uword unfitted) {
  if (!(alpha >= 0 && alpha <= 1)) {
    stop_tekrin("tekrin_bad_input", "`alpha` must be a single number in [0, 1]");
  }
  *threshold = unfitted == 0
                   ? compute_quantile(values, alpha)
                   : compute_quantile(arma::join_cols(values, arma::vec(unfitted).fill(arma::datum::inf)),
                                      alpha);
  // NaN never compares at or below anything, so NaN models are never kept.
  const arma::uvec selected = arma::find(values <= *threshold);
  return Rcpp::List::create(
      Rcpp::Named("id_selected_models") = arma::conv_to<arma::mat>::from(selected),
      Rcpp::Named("mat_of_variables_selected_models") = arma::mat(variables.rows(selected)));
}

// [[Rcpp::export]]
Rcpp::List identify_selected_combinations_cpp(const arma::mat& variables,
                                              const arma::mat& criterion, double alpha) {
  const arma::vec values = criterion.col(0);
  double threshold = 0;
  return select_at_quantile(variables, values, alpha, &threshold);
}
