// What the search, its refinement and R's tables rank models by, from what
// every fit records: its AIC, rank and number of variables.
#ifndef TEKRIN_CORE_CRITERION_H
#define TEKRIN_CORE_CRITERION_H

#include <vector>

namespace tkr {

enum class CriterionKind { aic, aicc, bic, ebic, qaic, qaicc };
struct Criterion {
  CriterionKind kind = CriterionKind::aic;
  double n = 0;      // the observations the criteria count (AICc, QAICc)
  double log_n = 0;  // their log (BIC, EBIC)
  double extra = 0;  // parameters the AIC counts beyond the rank (a dispersion)
  double gamma = 1;  // EBIC's
  double p = 0;      // the candidate variables (EBIC)
  double chat = 1;   // QAIC's and QAICc's variance inflation
  // log choose(p, k) for every model size k the caller asks of it (EBIC):
  // the R boundary fills it with R's own lchoose(); a size past it has no
  // value (NaN).
  std::vector<double> log_choose;
  double value(double aic, double rank, double variables) const;
  // How much the criterion moves per unit of AIC.
  double slope() const { return value(1, 0, 0) - value(0, 0, 0); }
};

}  // namespace tkr

#endif
