#include "core/criterion.h"

#include <cmath>

#include "base/conditions.h"

namespace tkr {

namespace {

// The small-sample correction of AIC for a model of `k` parameters, or NaN
// where n - k - 1 <= 0 leaves it undefined (not a negative penalty).
double small_sample(double n, double k) {
  if (!(n - k - 1 > 0)) return nan();
  return 2 * k * (k + 1) / (n - k - 1);
}

}  // namespace

double Criterion::value(double aic, double rank, double variables) const {
  const double df = rank + extra;
  switch (kind) {
    case CriterionKind::aic:
      return aic;
    case CriterionKind::aicc:
      return aic + small_sample(n, df);
    case CriterionKind::qaicc:
      // c-hat counts among the parameters, as in QAIC
      return (aic - 2 * df) / chat + 2 * (df + 1) + small_sample(n, df + 1);
    case CriterionKind::bic:
      return aic + (log_n - 2) * df;
    case CriterionKind::ebic: {
      const bool held = variables >= 0 && variables < static_cast<double>(log_choose.size()) &&
                        variables == std::floor(variables);
      const double log_models = held ? log_choose[static_cast<std::size_t>(variables)] : nan();
      return aic + (log_n - 2) * df + 2 * gamma * log_models;
    }
    case CriterionKind::qaic:
      // -2 log-likelihood over c-hat, and c-hat counted as a parameter.
      return (aic - 2 * df) / chat + 2 * (df + 1);
  }
  return aic;
}

}  // namespace tkr
