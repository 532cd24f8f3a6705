// criterion.cpp: what the search and its refinement rank models by, from a
// fit's AIC, rank and number of variables.
#ifndef TEKRIN_CRITERION_H
#define TEKRIN_CRITERION_H

#include "tekrin_internal.h"

enum class CriterionKind { aic, aicc, bic, ebic, qaic, qaicc };
struct Criterion {
  CriterionKind kind = CriterionKind::aic;
  double n = 0;      // the observations of non-zero weight (AICc, QAICc)
  double log_n = 0;  // their log (BIC, EBIC)
  double extra = 0;  // parameters the AIC counts beyond the rank (a dispersion)
  double gamma = 1;  // EBIC's
  double p = 0;      // the candidate variables (EBIC)
  double chat = 1;   // QAIC's and QAICc's variance inflation
  // log choose(p, k) for the model sizes searches reach: EBIC is asked for
  // each candidate a screen scores, and lchoose() is most of its cost.
  std::vector<double> log_choose;
  double value(double aic, double rank, double variables) const;
};
// From R's list(kind, nobs, extra, gamma, p, chat).
Criterion criterion_of(const Rcpp::List& parts);
Rcpp::NumericVector criterion_values(const Rcpp::NumericVector& aic, const Rcpp::NumericVector& rank,
                                     const Rcpp::NumericVector& variables, const Rcpp::List& parts);

#endif
