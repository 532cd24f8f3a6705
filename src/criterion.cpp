// The criteria a search ranks its models by, computed from what every fit
// records (its AIC, rank and number of variables), so that the search, its
// refinement and R's tables agree to the last digit.
#include "criterion.h"

#include <algorithm>
#include <cmath>

namespace {

// The small-sample correction of AIC for a model of `k` parameters, or NaN
// where n - k - 1 <= 0 leaves it undefined (not a negative penalty).
double small_sample(double n, double k) {
  if (!(n - k - 1 > 0)) return R_NaN;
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
      const double log_models =
          held ? log_choose[static_cast<std::size_t>(variables)] : R::lchoose(p, variables);
      return aic + (log_n - 2) * df + 2 * gamma * log_models;
    }
    case CriterionKind::qaic:
      // -2 log-likelihood over c-hat, and c-hat counted as a parameter.
      return (aic - 2 * df) / chat + 2 * (df + 1);
  }
  return aic;
}

Criterion criterion_of(const Rcpp::List& parts) {
  Criterion criterion;
  const std::string kind = Rcpp::as<std::string>(parts["kind"]);
  if (kind == "AIC") {
    criterion.kind = CriterionKind::aic;
  } else if (kind == "BIC") {
    criterion.kind = CriterionKind::bic;
  } else if (kind == "EBIC") {
    criterion.kind = CriterionKind::ebic;
  } else if (kind == "QAIC") {
    criterion.kind = CriterionKind::qaic;
  } else if (kind == "AICc") {
    criterion.kind = CriterionKind::aicc;
  } else if (kind == "QAICc") {
    criterion.kind = CriterionKind::qaicc;
  } else {
    stop_tekrin("tekrin_bad_input",
                "`criterion` must be \"AIC\", \"AICc\", \"BIC\", \"EBIC\", \"QAIC\" or \"QAICc\"");
  }
  criterion.n = Rcpp::as<double>(parts["nobs"]);
  criterion.log_n = std::log(criterion.n);
  criterion.extra = Rcpp::as<double>(parts["extra"]);
  criterion.gamma = Rcpp::as<double>(parts["gamma"]);
  criterion.p = Rcpp::as<double>(parts["p"]);
  criterion.chat = Rcpp::as<double>(parts["chat"]);
  if (criterion.kind == CriterionKind::ebic) {
    const double sizes = std::min(criterion.p, 200.0) + 1;
    for (double k = 0; k < sizes; ++k) criterion.log_choose.push_back(R::lchoose(criterion.p, k));
  }
  return criterion;
}

Rcpp::NumericVector criterion_values(const Rcpp::NumericVector& aic, const Rcpp::NumericVector& rank,
                                     const Rcpp::NumericVector& variables, const Rcpp::List& parts) {
  const Criterion criterion = criterion_of(parts);
  Rcpp::NumericVector values(aic.size());
  for (R_xlen_t i = 0; i < aic.size(); ++i) {
    values[i] = criterion.value(aic[i], rank[i], variables[i]);
  }
  return values;
}
