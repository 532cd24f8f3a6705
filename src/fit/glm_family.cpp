// The GLM families and links the native engine fits, written as R's own
// family objects compute them (stats::make.link and the family functions),
// so that a native fit reaches glm()'s numbers. Everything here is plain
// arithmetic over arrays: it runs on worker threads and touches no R object.
#include "fit/glm_family.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace tkr {

namespace {

// Where R's logit and probit inverses stop following eta (stats::make.link).
constexpr double logit_threshold = 30.0;
const double probit_threshold = -R::qnorm(DBL_EPSILON, 0.0, 1.0, 1, 0);
const double cauchit_threshold = -R::qcauchy(DBL_EPSILON, 0.0, 1.0, 1, 0);

double clamp(double x, double low, double high) { return std::min(std::max(x, low), high); }

// y * log(y / mu), taken as 0 at y = 0 (R's binomial deviance).
double y_log_y(double y, double mu) { return y != 0.0 ? y * std::log(y / mu) : 0.0; }

using F = GlmFamily;
using L = GlmLink;
// Every family and link the native engine fits: the one list of them (R
// reads it through .native_families()).
const struct {
  const char* family;
  const char* link;
  GlmFamily f;
  GlmLink l;
} supported[] = {
    {"binomial", "logit", F::binomial, L::logit},
    {"binomial", "probit", F::binomial, L::probit},
    {"binomial", "cloglog", F::binomial, L::cloglog},
    {"binomial", "cauchit", F::binomial, L::cauchit},
    {"binomial", "log", F::binomial, L::log},
    {"poisson", "log", F::poisson, L::log},
    {"poisson", "identity", F::poisson, L::identity},
    {"poisson", "sqrt", F::poisson, L::sqrt},
    {"gaussian", "identity", F::gaussian, L::identity},
    {"gaussian", "log", F::gaussian, L::log},
    {"gaussian", "inverse", F::gaussian, L::inverse},
    {"Gamma", "inverse", F::gamma, L::inverse},
    {"Gamma", "identity", F::gamma, L::identity},
    {"Gamma", "log", F::gamma, L::log},
    {"inverse.gaussian", "1/mu^2", F::inverse_gaussian, L::inverse_square},
    {"inverse.gaussian", "inverse", F::inverse_gaussian, L::inverse},
    {"inverse.gaussian", "identity", F::inverse_gaussian, L::identity},
    {"inverse.gaussian", "log", F::inverse_gaussian, L::log},
};

}  // namespace

NativeFamily native_family(const std::string& family, const std::string& link) {
  for (const auto& entry : supported) {
    if (family == entry.family && link == entry.link) return NativeFamily{entry.f, entry.l};
  }
  refuse("tekrin_bad_input",
         "the native engine does not fit the " + family + " family with the " + link + " link");
}

std::vector<std::pair<std::string, std::string>> native_families() {
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& entry : supported) names.emplace_back(entry.family, entry.link);
  return names;
}

void link_inverse(const NativeFamily& fam, const double* eta, double* mu, arma::uword n) {
  switch (fam.link) {
    case GlmLink::logit:
      for (arma::uword i = 0; i < n; ++i) {
        const double t = eta[i] < -logit_threshold ? DBL_EPSILON
                         : eta[i] > logit_threshold ? 1 / DBL_EPSILON
                                                    : std::exp(eta[i]);
        mu[i] = t / (1 + t);
      }
      return;
    case GlmLink::probit:
      for (arma::uword i = 0; i < n; ++i) {
        mu[i] = R::pnorm(clamp(eta[i], -probit_threshold, probit_threshold), 0.0, 1.0, 1, 0);
      }
      return;
    case GlmLink::cauchit:
      for (arma::uword i = 0; i < n; ++i) {
        mu[i] = R::pcauchy(clamp(eta[i], -cauchit_threshold, cauchit_threshold), 0.0, 1.0, 1, 0);
      }
      return;
    case GlmLink::cloglog:
      for (arma::uword i = 0; i < n; ++i) {
        mu[i] = clamp(-std::expm1(-std::exp(eta[i])), DBL_EPSILON, 1 - DBL_EPSILON);
      }
      return;
    case GlmLink::log:
      for (arma::uword i = 0; i < n; ++i) mu[i] = std::max(std::exp(eta[i]), DBL_EPSILON);
      return;
    case GlmLink::identity:
      std::copy(eta, eta + n, mu);
      return;
    case GlmLink::sqrt:
      for (arma::uword i = 0; i < n; ++i) mu[i] = eta[i] * eta[i];
      return;
    case GlmLink::inverse:
      for (arma::uword i = 0; i < n; ++i) mu[i] = 1 / eta[i];
      return;
    case GlmLink::inverse_square:
      for (arma::uword i = 0; i < n; ++i) mu[i] = 1 / std::sqrt(eta[i]);
      return;
  }
}

// d mu / d eta. `mu` is linkinv(eta), which lets the logit and log links
// skip a second exp().
void mu_eta(const NativeFamily& fam, const double* eta, const double* mu, double* out,
            arma::uword n) {
  switch (fam.link) {
    case GlmLink::logit:
      for (arma::uword i = 0; i < n; ++i) {
        out[i] = std::fabs(eta[i]) > logit_threshold ? DBL_EPSILON : mu[i] * (1 - mu[i]);
      }
      return;
    case GlmLink::probit:
      for (arma::uword i = 0; i < n; ++i) {
        out[i] = std::max(R::dnorm(eta[i], 0.0, 1.0, 0), DBL_EPSILON);
      }
      return;
    case GlmLink::cauchit:
      for (arma::uword i = 0; i < n; ++i) {
        out[i] = std::max(R::dcauchy(eta[i], 0.0, 1.0, 0), DBL_EPSILON);
      }
      return;
    case GlmLink::cloglog:
      for (arma::uword i = 0; i < n; ++i) {
        const double e = std::exp(std::min(eta[i], 700.0));
        out[i] = std::max(e * std::exp(-e), DBL_EPSILON);
      }
      return;
    case GlmLink::log:
      for (arma::uword i = 0; i < n; ++i) out[i] = mu[i];
      return;
    case GlmLink::identity:
      std::fill(out, out + n, 1.0);
      return;
    case GlmLink::sqrt:
      for (arma::uword i = 0; i < n; ++i) out[i] = 2 * eta[i];
      return;
    case GlmLink::inverse:
      for (arma::uword i = 0; i < n; ++i) out[i] = -1 / (eta[i] * eta[i]);
      return;
    case GlmLink::inverse_square:
      for (arma::uword i = 0; i < n; ++i) out[i] = -1 / (2 * std::pow(eta[i], 1.5));
      return;
  }
}

void variance(const NativeFamily& fam, const double* mu, double* out, arma::uword n) {
  switch (fam.family) {
    case GlmFamily::binomial:
      for (arma::uword i = 0; i < n; ++i) out[i] = mu[i] * (1 - mu[i]);
      return;
    case GlmFamily::poisson:
      std::copy(mu, mu + n, out);
      return;
    case GlmFamily::gaussian:
      std::fill(out, out + n, 1.0);
      return;
    case GlmFamily::gamma:
      for (arma::uword i = 0; i < n; ++i) out[i] = mu[i] * mu[i];
      return;
    case GlmFamily::inverse_gaussian:
      for (arma::uword i = 0; i < n; ++i) out[i] = mu[i] * mu[i] * mu[i];
      return;
  }
}

double deviance(const NativeFamily& fam, const double* y, const double* mu, const double* wt,
                arma::uword n) {
  double sum = 0;
  switch (fam.family) {
    case GlmFamily::binomial:
      for (arma::uword i = 0; i < n; ++i) {
        sum += 2 * wt[i] * (y_log_y(y[i], mu[i]) + y_log_y(1 - y[i], 1 - mu[i]));
      }
      return sum;
    case GlmFamily::poisson:
      for (arma::uword i = 0; i < n; ++i) {
        sum += y[i] > 0 ? 2 * wt[i] * (y[i] * std::log(y[i] / mu[i]) - (y[i] - mu[i]))
                        : 2 * mu[i] * wt[i];
      }
      return sum;
    case GlmFamily::gaussian:
      for (arma::uword i = 0; i < n; ++i) sum += wt[i] * (y[i] - mu[i]) * (y[i] - mu[i]);
      return sum;
    case GlmFamily::gamma:
      for (arma::uword i = 0; i < n; ++i) {
        sum += -2 * wt[i] * (std::log(y[i] == 0 ? 1 : y[i] / mu[i]) - (y[i] - mu[i]) / mu[i]);
      }
      return sum;
    case GlmFamily::inverse_gaussian:
      for (arma::uword i = 0; i < n; ++i) {
        sum += wt[i] * (y[i] - mu[i]) * (y[i] - mu[i]) / (y[i] * mu[i] * mu[i]);
      }
      return sum;
  }
  return sum;
}

bool valid_eta(const NativeFamily& fam, const double* eta, arma::uword n) {
  switch (fam.link) {
    case GlmLink::sqrt:
    case GlmLink::inverse_square:
      return std::all_of(eta, eta + n, [](double e) { return std::isfinite(e) && e > 0; });
    case GlmLink::inverse:
      return std::all_of(eta, eta + n, [](double e) { return std::isfinite(e) && e != 0; });
    default:
      return true;
  }
}

bool valid_mu(const NativeFamily& fam, const double* mu, arma::uword n) {
  switch (fam.family) {
    case GlmFamily::binomial:
      return std::all_of(mu, mu + n, [](double m) { return std::isfinite(m) && m > 0 && m < 1; });
    case GlmFamily::poisson:
    case GlmFamily::gamma:
      return std::all_of(mu, mu + n, [](double m) { return std::isfinite(m) && m > 0; });
    default:
      return true;
  }
}

bool dispersion_known(const NativeFamily& fam) {
  return fam.family == GlmFamily::binomial || fam.family == GlmFamily::poisson;
}

// glm() warns of fitted probabilities numerically 0 or 1, and of fitted
// rates numerically 0, with this margin.
bool at_boundary(const NativeFamily& fam, const double* mu, arma::uword n) {
  const double eps = 10 * DBL_EPSILON;
  switch (fam.family) {
    case GlmFamily::binomial:
      return std::any_of(mu, mu + n, [eps](double m) { return m > 1 - eps || m < eps; });
    case GlmFamily::poisson:
      return std::any_of(mu, mu + n, [eps](double m) { return m < eps; });
    default:
      return false;
  }
}

bool separated(const double* y, const double* mu, const double* weights, arma::uword n) {
  // glm() stops its iterations about 1e-9 away from 0 or 1 here
  const double close = 1e-6;
  for (arma::uword i = 0; i < n; ++i) {
    if (!(weights[i] > 0)) continue;
    if (!((y[i] == 0 && mu[i] < close) || (y[i] == 1 && mu[i] > 1 - close))) return false;
  }
  return true;
}

bool nearly_separated(const NativeFamily& fam, const double* y, const double* mu,
                      const double* weights, arma::uword n) {
  const double close = 1e-6;
  const bool binomial = fam.family == GlmFamily::binomial;
  if (!binomial && fam.family != GlmFamily::poisson) return false;
  // Without branches: y is 0 or 1 at random, and a branch on it mispredicted
  // every other row, which made this scan cost half a pass of the fit itself.
  bool near = false;
  for (arma::uword i = 0; i < n; ++i) {
    near |= (weights[i] > 0) & (((y[i] == 0) & (mu[i] < close)) |
                                (binomial & (y[i] == 1) & (mu[i] > 1 - close)));
  }
  return near;
}

// The family's aic(y, n, mu, wt, dev), before the 2 * rank. The parts that do
// not depend on mu (log binomial coefficients, log factorials, sums of log
// weights) are the problem's `aic_terms`, worked out once per search. Where a
// dispersion is estimated it needs only the deviance (y, mu and wt unread).
double family_aic(const NativeFamily& fam, const AicTerms& terms, const double* y,
                  const double* mu, const double* wt, arma::uword n, double dev) {
  double sum = 0;
  switch (fam.family) {
    case GlmFamily::binomial:
      // -2 sum(w / m * dbinom(k, m, mu, log = TRUE)) with k successes of m trials
      for (arma::uword i = 0; i < n; ++i) {
        const double k = terms.successes[i];
        const double m = terms.trials[i];
        const double log_density = (k > 0 ? k * std::log(mu[i]) : 0.0) +
                                   (m - k > 0 ? (m - k) * std::log1p(-mu[i]) : 0.0);
        sum += terms.factor[i] * log_density;
      }
      return -2 * (sum + terms.constant);
    case GlmFamily::poisson:
      // -2 sum(dpois(y, mu, log = TRUE) * wt); a count that is not a whole
      // number has density 0, as dpois() gives it
      for (arma::uword i = 0; i < n; ++i) {
        double log_density;
        if (!terms.whole[i]) {
          log_density = -infinity();
        } else if (mu[i] == 0) {
          log_density = y[i] == 0 ? 0.0 : -infinity();
        } else {
          log_density = (y[i] > 0 ? y[i] * std::log(mu[i]) : 0.0) - mu[i] - terms.factor[i];
        }
        sum += log_density * wt[i];
      }
      return -2 * sum;
    case GlmFamily::gaussian: {
      const double nobs = static_cast<double>(n);
      return nobs * (std::log(dev / nobs * 2 * M_PI) + 1) + 2 - terms.constant;
    }
    case GlmFamily::gamma: {
      // -2 sum(dgamma(y, 1 / disp, scale = mu * disp, log = TRUE) * wt) + 2,
      // disp = dev / N (N the weights' sum): with shape a = N / dev the
      // densities sum to 2 sum(w log y) + N + 2 N (a + lgamma(a) - a log a)
      // whatever the fitted values, so a deviance alone tells the likelihood
      const double weight_sum = terms.weight_sum;
      const double shape = weight_sum / dev;
      if (!(shape > 0 && shape < 1e300)) return nan();
      return 2 * terms.constant + weight_sum +
             2 * weight_sum * (shape + R::lgammafn(shape) - shape * std::log(shape)) + 2;
    }
    case GlmFamily::inverse_gaussian:
      return terms.weight_sum * (1 + std::log(dev / terms.weight_sum * 2 * M_PI)) +
             3 * terms.constant + 2;
  }
  return nan();
}

double aic_of_deviance(const NativeFamily& fam, const AicTerms& terms, double dev) {
  if (fam.family != GlmFamily::gamma) return dev + terms.aic_from_deviance;
  return family_aic(fam, terms, nullptr, nullptr, nullptr, 0, dev);
}

double likelihood_drop(const NativeFamily& fam, const AicTerms& terms, arma::uword n, double dev,
                       double drop) {
  if (dispersion_known(fam)) return drop;
  const double reached = dev - drop;
  if (!(reached > 0)) return nan();
  // gaussian, Gamma and inverse.gaussian: the AIC is a function of the deviance
  return family_aic(fam, terms, nullptr, nullptr, nullptr, n, dev) -
         family_aic(fam, terms, nullptr, nullptr, nullptr, n, reached);
}

}  // namespace tkr
