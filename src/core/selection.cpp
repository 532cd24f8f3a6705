#include "core/selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tkr {

double compute_quantile(const std::vector<double>& values, double alpha) {
  std::vector<double> numbers;
  numbers.reserve(values.size());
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

std::vector<std::uint32_t> select_at_quantile(const std::vector<double>& values, double alpha,
                                              double* threshold, std::size_t unfitted) {
  if (unfitted == 0) {
    *threshold = compute_quantile(values, alpha);
  } else {
    std::vector<double> all(values);
    all.insert(all.end(), unfitted, std::numeric_limits<double>::infinity());
    *threshold = compute_quantile(all, alpha);
  }
  // NaN never compares at or below anything, so NaN models are never kept.
  std::vector<std::uint32_t> kept;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] <= *threshold) kept.push_back(static_cast<std::uint32_t>(i));
  }
  return kept;
}

// The level sits a step above the most-th value's position, so rounding
// never keeps one fewer.
double share_kept(double alpha, double most, double m) {
  most = std::max(most, 1.0);
  if (m <= 1 || alpha * (m - 1) + 1 <= most) return alpha;
  return std::min(alpha, std::nextafter((most - 1) / (m - 1), 1.0));
}

}  // namespace tkr
