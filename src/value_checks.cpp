// The checks of a design's values, in one pass over X: R's min() and max()
// take a pass each, and X can take gigabytes.
#include "boundary.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// The largest absolute value in X, or Inf when X holds an NA, NaN or Inf.
// [[Rcpp::export(name = ".largest_magnitude", rng = false)]]
double largest_magnitude(const Rcpp::NumericMatrix& X) {
  const double* values = X.begin();
  const R_xlen_t size = X.size();
  // Four accumulators, so that the comparisons do not wait on each other.
  double largest[4] = {0, 0, 0, 0};
  bool finite = true;
  R_xlen_t i = 0;
  for (; i + 4 <= size; i += 4) {
    for (int lane = 0; lane < 4; ++lane) {
      const double magnitude = std::fabs(values[i + lane]);
      finite &= magnitude <= DBL_MAX;  // false for NaN as for Inf
      largest[lane] = std::max(largest[lane], magnitude);
    }
  }
  for (; i < size; ++i) {
    const double magnitude = std::fabs(values[i]);
    finite &= magnitude <= DBL_MAX;
    largest[0] = std::max(largest[0], magnitude);
  }
  if (!finite) return R_PosInf;
  return *std::max_element(largest, largest + 4);
}
