// The GLM families and links the native engine fits.
#ifndef TEKRIN_FIT_GLM_FAMILY_H
#define TEKRIN_FIT_GLM_FAMILY_H

#include <string>
#include <utility>
#include <vector>

#include "fit/arma.h"

namespace tkr {

enum class GlmFamily { binomial, poisson, gaussian, gamma, inverse_gaussian };
enum class GlmLink { logit, probit, cauchit, cloglog, log, identity, sqrt, inverse, inverse_square };
struct NativeFamily {
  GlmFamily family;
  GlmLink link;
};
// The parts of a family's AIC that do not depend on the fitted means.
struct AicTerms {
  arma::vec successes;       // binomial: round(m * y); poisson: round(y)
  arma::vec trials;          // binomial: round(m)
  arma::vec factor;          // binomial: w / m; poisson: lgamma(y + 1)
  std::vector<char> whole;   // poisson: y is a count
  double constant = 0;       // binomial: sum(w / m * lchoose(m, k)); gaussian: sum(log(w));
                             // Gamma and inverse.gaussian: sum(log(y) * w)
  double weight_sum = 0;
  // binomial and poisson with whole counts: each row's deviance is
  // 2 w (row_deviance + a term of eta), and the AIC is the deviance plus
  // aic_from_deviance plus 2 rank
  bool from_deviance = false;
  arma::vec row_deviance;    // binomial: y log y + (1 - y) log(1 - y); poisson: y log y - y;
                             // Gamma: -log y - 1
  double aic_from_deviance = 0;
};
NativeFamily native_family(const std::string& family, const std::string& link);
// The families and links of the native engine, by name, in table order.
std::vector<std::pair<std::string, std::string>> native_families();
void link_inverse(const NativeFamily& fam, const double* eta, double* mu, arma::uword n);
void mu_eta(const NativeFamily& fam, const double* eta, const double* mu, double* out,
            arma::uword n);
void variance(const NativeFamily& fam, const double* mu, double* out, arma::uword n);
double deviance(const NativeFamily& fam, const double* y, const double* mu, const double* wt,
                arma::uword n);
bool valid_eta(const NativeFamily& fam, const double* eta, arma::uword n);
bool valid_mu(const NativeFamily& fam, const double* mu, arma::uword n);
bool dispersion_known(const NativeFamily& fam);
bool at_boundary(const NativeFamily& fam, const double* mu, arma::uword n);
// A binomial fit that predicts every weighted observation (each 0 or 1)
// almost exactly: the data are separated, the estimates run off to
// infinity and none is final. glm() goes on until its iteration cap and
// says it did not converge; so do we.
bool separated(const double* y, const double* mu, const double* weights, arma::uword n);
// Some weighted observation at 0 (or, binomial, at 1) fitted within 1e-6 of
// it: a binomial or poisson fit heading for separation, whose estimates
// may have no finite value and stop where the iterations stopped.
bool nearly_separated(const NativeFamily& fam, const double* y, const double* mu,
                      const double* weights, arma::uword n);
double family_aic(const NativeFamily& fam, const AicTerms& terms, const double* y,
                  const double* mu, const double* wt, arma::uword n, double dev);
// The AIC, before 2 rank, of a fit of deviance `dev` where the likelihood
// follows from the deviance: binomial and poisson with `from_deviance`, and
// the Gamma family.
double aic_of_deviance(const NativeFamily& fam, const AicTerms& terms, double dev);
// What -2 log-likelihood drops by when a fit of deviance `dev` (over n rows)
// loses `drop` of it, at the dispersion each deviance estimates: `drop`
// itself where the dispersion is known; NaN where `drop` is not below `dev`.
double likelihood_drop(const NativeFamily& fam, const AicTerms& terms, arma::uword n, double dev,
                       double drop);

}  // namespace tkr

#endif
