// Selection: keep the models whose criterion is at or below its alpha-quantile.
#include "tekrin_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

// Linear interpolation between order statistics (R's quantile type 7), over the
// values that are numbers: NaN has no place in an ordering. NaN when none is.
double compute_quantile(const arma::vec& values, double alpha) {
  std::vector<double> sorted;
  sorted.reserve(values.n_elem);
  for (const double value : values) {
    if (!std::isnan(value)) sorted.push_back(value);
  }
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(sorted.begin(), sorted.end());

  const int n = static_cast<int>(sorted.size());
  const double pos = (n - 1) * alpha;
  const int lower = static_cast<int>(std::floor(pos));
  const double q = sorted[lower];
  if (lower + 1 >= n) return q;
  // Blending two equal values can round to just below both; the quantile of
  // a tie is the tied value.
  if (sorted[lower + 1] == q) return q;
  const double f = pos - lower;
  return sorted[lower] * (1 - f) + sorted[lower + 1] * f;
}

// [[Rcpp::export]]
Rcpp::List identify_selected_combinations_cpp(const arma::mat& variables,
                                              const arma::mat& criterion, double alpha) {
  const arma::vec values = criterion.col(0);
  if (!(alpha >= 0 && alpha <= 1)) {
    throw std::invalid_argument("`alpha` must be a single number in [0, 1]");
  }
  // NaN never compares at or below anything, so NaN models are never kept.
  const arma::uvec selected = arma::find(values <= compute_quantile(values, alpha));
  return Rcpp::List::create(
      Rcpp::Named("id_selected_models") = arma::conv_to<arma::mat>::from(selected),
      Rcpp::Named("mat_of_variables_selected_models") = arma::mat(variables.rows(selected)));
}
