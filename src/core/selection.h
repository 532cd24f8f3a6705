// Selection: the models whose criterion is at or below its alpha-quantile.
#ifndef TEKRIN_CORE_SELECTION_H
#define TEKRIN_CORE_SELECTION_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tkr {

// R's quantile of type 7 (linear interpolation between order statistics)
// over the values that are numbers; NaN when none is.
double compute_quantile(const std::vector<double>& values, double alpha);

// The rows (ascending) whose value is at or below the alpha-quantile of
// `values` and `unfitted` more values, not fitted, that count as worse than
// all; the quantile goes to `threshold`. NaN values are never kept.
std::vector<std::uint32_t> select_at_quantile(const std::vector<double>& values, double alpha,
                                              double* threshold, std::size_t unfitted = 0);

// The quantile level that keeps at most `most` (at least one) of `m` models
// (ties aside): `alpha` if it keeps no more.
double share_kept(double alpha, double most, double m);

}  // namespace tkr

#endif
