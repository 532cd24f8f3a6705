// The common models fitted directly. Gaussian with the identity link is
// least squares: one pass for the normal equations, one for the residuals,
// no iteration. Binomial-logit, poisson-log and Gamma-log run IRLS the short
// way.
//
// IRLS for the canonical links of the binomial and poisson families (logit
// and log), the models most searches fit, and for the Gamma family's log
// link. With a canonical link the working weights are the variances, and
// with the Gamma's log link they are the prior weights, so every quantity an
// iteration needs comes from the linear predictor and one pass over the rows
// does it all: the fitted values, the deviance, and the normal equations of
// the next step. The general path (irls.cpp) makes five passes per
// iteration and two logarithms per row for the binomial and Gamma
// deviances; this one makes one pass and one exp() for the binomial (with a
// log a block of rows) and the Gamma, none for the poisson.
//
// It follows the general path step for step (start, step halving,
// convergence rule, standard errors at the estimate), and hands a model
// back to it whenever it would leave the simple case: a column near the
// span of the others (the QR path), fitted values at R's clamps, more
// columns than it keeps in registers.
#include "fit/direct.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "linalg/linalg.h"
#include "linalg/pairs.h"

namespace tkr {

namespace {

// The widest model (intercept included) whose sums stay in registers.
constexpr arma::uword widest = linalg::widest_unrolled;
// The models a pass fits.
enum class Kernel { logistic, poisson, gamma };

// Where R's logit inverse stops following eta, and the poisson and Gamma
// mean floor.
constexpr double logit_limit = 30.0;
const double log_epsilon = std::log(DBL_EPSILON);

// What one pass leaves: the deviance, and the normal equations X'WX (upper
// triangle, row-major) and X'Wz at the coefficients it was run with.
struct PassResult {
  double deviance;
  bool clamped;  // some fitted value reached R's clamps: the general path decides
  bool missed;   // a pass that reuses a start met another linear predictor: nothing done
};

// A pass may also record what each row adds at its coefficients (a start),
// or reuse that record: every one-variable model starts from the null
// model's fit, whose exponentials and logarithms need computing only once.
// A reused row adds exactly what a full pass would. A pass that follows
// another of the same fit takes its exp() from the last pass's (exp(eta)
// for the poisson, exp(-|eta|) for the binomial) where eta moved little
// (linalg::exp_from), as it does in an iteration's last passes: exp() was
// a third of a poisson search's time.
enum class PassMode { full, record, reuse, follow };

// With unit weights the logistic deviance's sum of log(1 + u) is the log
// of their product, taken once a block: a log1p() per row cost more than
// the rest of the row. Each factor is at most 2, so a block of 256 stays
// far from overflow; the sum moves by about 1e-16 a row.
constexpr arma::uword product_block = 256;

// What a pass reads, and the rows' linear predictor and fitted values it writes.
struct PassData {
  const double* const* columns;
  const double* beta;
  const double* y;
  const double* prior;
  const double* offset;
  const double* constant;  // each row's share of the saturated model's deviance
  bool unit;               // logistic with unit weights: the block product
  double* eta;
  double* mu;
  double* exp_size;  // logistic: u = exp(-|eta|), per row
};

// What a pass adds up, each sum in T's lanes (one lane for a double).
template <arma::uword K, class T>
struct PassSums {
  T cross[K * K] = {};
  T right[K] = {};
  T dev = T{};
  T product = T{} + 1.0;
  bool clamped = false;
};

// Row i's share (rows i and i + 1 for a Pair). False when a reused row
// meets another linear predictor than the record's.
template <arma::uword K, Kernel Model, PassMode Mode, class T>
inline bool add_rows(const PassData& in, arma::uword i, PassSums<K, T>& sums,
                     ModelWorkspace& ws) {
  using linalg::load;
  T row[K];
  row[0] = T{} + 1.0;
  const T offset = load<T>(in.offset, i);
  T e = offset + in.beta[0];
  for (arma::uword j = 1; j < K; ++j) {
    row[j] = load<T>(in.columns[j - 1], i);
    e += in.beta[j] * row[j];
  }
  T w, wz;
  if (Mode == PassMode::reuse) {
    if (linalg::any_differ(e, load<T>(ws.start_eta.data(), i))) return false;
    w = load<T>(ws.start_w.data(), i);
    wz = load<T>(ws.start_wz.data(), i);
  } else {
    const T before = load<T>(in.eta, i);
    linalg::store(e, in.eta, i);
    const T prior = load<T>(in.prior, i);
    const T y = load<T>(in.y, i);
    const T constant = load<T>(in.constant, i);
    T m, w_row, residual;  // residual: the working residual (y - mu) / V times mu_eta
    if (Model == Kernel::logistic) {
      const T size = linalg::lane_abs(e);
      sums.clamped |= linalg::any_above(size, logit_limit);
      // softplus(e) = log(1 + exp(e)) = max(e, 0) + log(1 + u), without overflow
      const T u = Mode == PassMode::follow
                      ? linalg::exp_from(-size, -linalg::lane_abs(before),
                                         load<T>(in.exp_size, i))
                      : linalg::lane_exp(-size);
      linalg::store(u, in.exp_size, i);
      const T t = 1.0 + u;
      m = linalg::where_nonnegative(e, 1.0 / t, u / t);
      w_row = m * (1.0 - m);
      residual = y - m;
      const T positive = linalg::where_nonnegative(e, e, T{});
      // y log(y / mu) + (1 - y) log((1 - y) / (1 - mu)) = c(y) + softplus(eta) - y eta
      if (in.unit) {
        sums.dev += constant + positive - y * e;
        sums.product *= t;
      } else {
        sums.dev += prior * (constant + (positive + linalg::lane_log1p(u)) - y * e);
      }
    } else {
      sums.clamped |= linalg::any_below(e, log_epsilon);
      m = Mode == PassMode::follow ? linalg::exp_from(e, before, load<T>(in.mu, i))
                                   : linalg::lane_exp(e);
      if (Model == Kernel::poisson) {
        w_row = m;
        residual = y - m;
        // y log(y / mu) - (y - mu) = c(y) - y eta + mu
        sums.dev += prior * (constant - y * e + m);
      } else {
        // V(mu) = mu^2 and mu_eta = mu: a weight of one
        const T ratio = y / m;
        w_row = T{} + 1.0;
        residual = ratio - 1.0;
        // -log(y / mu) + (y - mu) / mu = c(y) + eta + y / mu
        sums.dev += prior * (constant + e + ratio);
      }
    }
    linalg::store(m, in.mu, i);
    w = prior * w_row;
    // z = (eta - offset) + (y - mu) / (V mu_eta), times the weight
    wz = w * (e - offset) + prior * residual;
    if (Mode == PassMode::record) {
      linalg::store(e, ws.start_eta.data(), i);
      linalg::store(w, ws.start_w.data(), i);
      linalg::store(wz, ws.start_wz.data(), i);
    }
  }
  linalg::add_row<K, true>(row, w, wz, sums.cross, sums.right);
  return true;
}

// One pass: rows in pairs, the odd one left at the end alone. The sums of
// the even and the odd rows are added at the end, so a pass adds the same
// numbers in the same order whatever the threads.
template <arma::uword K, Kernel Model, PassMode Mode>
PassResult pass(const NativeProblem& problem, const double* const* columns, const double* beta,
                double* eta, double* mu, double* xtwx, double* xtwz, ModelWorkspace& ws) {
  const arma::uword n = problem.n;
  const PassData in{columns,
                    beta,
                    problem.y.memptr(),
                    problem.weights.memptr(),
                    problem.offset.memptr(),
                    problem.aic_terms.row_deviance.memptr(),
                    Model == Kernel::logistic && problem.unit_weights,
                    eta,
                    mu,
                    ws.exp_size.data()};
  PassSums<K, linalg::Pair> pairs;
  double dev = 0;
  arma::uword i = 0;
  for (arma::uword step = 1; i + 1 < n; i += 2, ++step) {
    if (!add_rows<K, Model, Mode>(in, i, pairs, ws)) return PassResult{nan(), false, true};
    if (in.unit && step % product_block == 0) {
      dev += linalg::total(linalg::lane_log(pairs.product));
      pairs.product = linalg::Pair{1.0, 1.0};
    }
  }
  PassSums<K, double> last;
  if (i < n && !add_rows<K, Model, Mode>(in, i, last, ws)) return PassResult{nan(), false, true};
  for (arma::uword c = 0; c < K * K; ++c) xtwx[c] = linalg::total(pairs.cross[c]) + last.cross[c];
  for (arma::uword c = 0; c < K; ++c) xtwz[c] = linalg::total(pairs.right[c]) + last.right[c];
  if (Mode == PassMode::reuse) return PassResult{ws.start_deviance, false, false};
  dev += linalg::total(pairs.dev) + last.dev;
  if (in.unit) dev += linalg::total(linalg::lane_log(pairs.product)) + std::log(last.product);
  const bool clamped = pairs.clamped || last.clamped;
  if (Mode == PassMode::record) ws.start_deviance = 2 * dev;
  return PassResult{2 * dev, clamped, false};
}

using PassFunction = PassResult (*)(const NativeProblem&, const double* const*, const double*,
                                    double*, double*, double*, double*, ModelWorkspace&);

template <Kernel Model, PassMode Mode>
PassFunction pass_of_width(arma::uword k) {
  switch (k) {
    case 1: return pass<1, Model, Mode>;
    case 2: return pass<2, Model, Mode>;
    case 3: return pass<3, Model, Mode>;
    case 4: return pass<4, Model, Mode>;
    case 5: return pass<5, Model, Mode>;
    case 6: return pass<6, Model, Mode>;
    case 7: return pass<7, Model, Mode>;
    case 8: return pass<8, Model, Mode>;
    default: return nullptr;
  }
}

template <PassMode Mode>
PassFunction pass_for(Kernel model, arma::uword k) {
  switch (model) {
    case Kernel::logistic: return pass_of_width<Kernel::logistic, Mode>(k);
    case Kernel::poisson: return pass_of_width<Kernel::poisson, Mode>(k);
    case Kernel::gamma: return pass_of_width<Kernel::gamma, Mode>(k);
  }
  return nullptr;
}

// The pass at a model's start: the record of the last start this thread
// met when the linear predictor is the same, else a full pass recorded.
PassResult start_pass(Kernel model, arma::uword k, const NativeProblem& problem,
                      const double* const* columns, const double* beta, ModelWorkspace& ws) {
  double* eta = ws.eta.data();
  double* mu = ws.mu.data();
  double* normal = ws.normal.data();
  double* rhs = ws.rhs.data();
  if (ws.start_known) {
    const PassResult reused = pass_for<PassMode::reuse>(model, k)(problem, columns, beta, eta, mu,
                                                                  normal, rhs, ws);
    if (!reused.missed) return reused;
  }
  const arma::uword n = problem.n;
  for (std::vector<double>* row_vector : {&ws.start_eta, &ws.start_w, &ws.start_wz}) {
    if (row_vector->size() < n) row_vector->resize(n);
  }
  const PassResult recorded =
      pass_for<PassMode::record>(model, k)(problem, columns, beta, eta, mu, normal, rhs, ws);
  // A clamped start is never reused: its models take the general path.
  ws.start_known = !recorded.clamped;
  return recorded;
}

}  // namespace

namespace {

// The fit at `beta` from the Cholesky factor of its normal equations (upper
// triangle, row-major, turned into the lower triangle here): coefficients
// and standard errors times sqrt(dispersion). False when a coefficient is
// not finite.
bool fit_at(double* factor, arma::uword k, const double* beta, double dispersion,
            ModelWorkspace& ws, NativeFit* fit) {
  linalg::to_column_major(factor, k);
  linalg::triangular_standard_errors(factor, k, k, ws.inverse.data(), ws.se.data());
  for (arma::uword j = 0; j < k; ++j) {
    if (!std::isfinite(beta[j])) return false;
    fit->coefficients[j] = beta[j];
    fit->standard_errors[j] = ws.se[j] * std::sqrt(dispersion);
  }
  fit->fitted = true;
  fit->rank = k;
  return true;
}

// Least squares for the gaussian family with the identity link: what IRLS
// reaches after one step (and confirms with a second), by Cholesky of the
// normal equations; near-collinear columns go to the general path's QR.
bool fit_least_squares(const NativeProblem& problem, const NativeModel& model,
                       ModelWorkspace& ws, NativeFit* out) {
  const arma::uword k = model.columns.size() + 1;
  if (k > linalg::widest_unrolled) return false;
  const arma::uword n = problem.n;
  ws.reserve(n, k);
  double* normal = ws.normal.data();
  double* beta = ws.beta.data();
  linalg::normal_equations(model.columns.data(), n, problem.weights.memptr(),
                           problem.y_less_offset.memptr(), k, normal, ws.rhs.data());
  if (!linalg::cholesky(normal, k)) return false;
  linalg::cholesky_solve(normal, k, ws.rhs.data(), beta);
  double* mu = ws.mu.data();
  model.linear_predictor(beta, mu);
  const double* y = problem.y.memptr();
  const double* w = problem.weights.memptr();
  double dev = 0;
  for (arma::uword i = 0; i < n; ++i) dev += w[i] * (y[i] - mu[i]) * (y[i] - mu[i]);
  const double df_residual = static_cast<double>(problem.observations) - k;
  const double dispersion = df_residual > 0 ? dev / df_residual : nan();
  NativeFit fit(k);
  if (!fit_at(normal, k, beta, dispersion, ws, &fit)) return false;
  fit.converged = true;
  fit.df_residual = df_residual;
  fit.aic = family_aic(problem.family, problem.aic_terms, y, mu, w, n, dev) + 2.0 * k;
  *out = std::move(fit);
  return true;
}

// The model a one-pass kernel fits, where one does: a binomial-logit or
// poisson-log whose AIC follows from its deviance (whole counts), or a
// Gamma-log.
bool one_pass_model(const NativeProblem& problem, Kernel* out) {
  const NativeFamily& fam = problem.family;
  if (fam.family == GlmFamily::gamma && fam.link == GlmLink::log) {
    *out = Kernel::gamma;
    return true;
  }
  if (!problem.aic_terms.from_deviance) return false;
  if (fam.family == GlmFamily::binomial && fam.link == GlmLink::logit) {
    *out = Kernel::logistic;
    return true;
  }
  if (fam.family == GlmFamily::poisson && fam.link == GlmLink::log) {
    *out = Kernel::poisson;
    return true;
  }
  return false;
}

// summary.glm()'s dispersion of a Gamma-log fit: the Pearson statistic,
// sum(w (y / mu - 1)^2), over the residual degrees of freedom.
double gamma_dispersion(const NativeProblem& problem, const double* mu, double df_residual) {
  if (!(df_residual > 0)) return nan();
  const double* y = problem.y.memptr();
  const double* prior = problem.weights.memptr();
  double sum = 0;
  for (arma::uword i = 0; i < problem.n; ++i) {
    const double residual = y[i] / mu[i] - 1;
    sum += prior[i] * residual * residual;
  }
  return sum / df_residual;
}

}  // namespace

bool fit_direct(const NativeProblem& problem, const NativeModel& model, ModelWorkspace& ws,
                const double* start, std::size_t stride, NativeFit* out) {
  const NativeFamily& fam = problem.family;
  if (fam.family == GlmFamily::gaussian && fam.link == GlmLink::identity) {
    return fit_least_squares(problem, model, ws, out);
  }
  Kernel kernel;
  const arma::uword k = model.columns.size() + 1;
  if (!one_pass_model(problem, &kernel) || k > widest) return false;
  const PassFunction first = pass_for<PassMode::full>(kernel, k);
  const PassFunction follow = pass_for<PassMode::follow>(kernel, k);
  const arma::uword n = problem.n;
  ws.reserve(n, k);
  double* beta = ws.beta.data();
  double* previous = ws.beta_previous.data();
  double* eta = ws.eta.data();
  double* mu = ws.mu.data();
  double* normal = ws.normal.data();
  double* rhs = ws.rhs.data();
  const double* const* columns = model.columns.data();

  // The start: given coefficients when they fit no worse than the null
  // model; glm()'s own starting values (fitted values, not coefficients)
  // are the general path's.
  bool warm = start != nullptr && !std::isnan(start[0]);
  PassResult state{0, false};
  if (warm) {
    for (arma::uword j = 0; j < k; ++j) beta[j] = start[j * stride];
    state = start_pass(kernel, k, problem, columns, beta, ws);
    warm = !state.clamped && state.deviance <= problem.start_deviance;
  }
  if (!warm) return false;

  // One pass refits at new coefficients and leaves the normal equations of
  // the next step; near-collinear columns go to the general path, whose QR
  // judges them.
  struct CanonicalPass {
    PassFunction run, follow;
    const NativeProblem& problem;
    const double* const* columns;
    double *eta, *mu, *normal, *rhs;
    ModelWorkspace& ws;
    arma::uword k;
    PassResult state;
    bool step(double* beta) {
      if (!linalg::cholesky(normal, k)) return false;
      linalg::cholesky_solve(normal, k, rhs, beta);
      return true;
    }
    // After the first pass at new coefficients the rows hold this fit's
    // eta and its exp() (a start reused from another fit leaves them as
    // they were).
    void predict(const double* beta) {
      state = run(problem, columns, beta, eta, mu, normal, rhs, ws);
      run = follow;
    }
    double deviance() const { return state.deviance; }
    bool valid() const { return true; }
    bool abandon(double dev, int) const { return state.clamped || !std::isfinite(dev); }
  } canonical{first, follow, problem, columns, eta, mu, normal, rhs, ws, k, state};
  double dev = state.deviance;
  bool converged = false;
  if (!iterate(canonical, problem, beta, previous, k, dev, converged)) return false;
  if (!converged) return false;

  // The last pass left the normal equations at the estimate: its Cholesky
  // factor gives the standard errors.
  if (!linalg::cholesky(normal, k)) return false;
  NativeFit fit(k);
  const double df_residual = static_cast<double>(problem.observations) - k;
  const double dispersion =
      kernel == Kernel::gamma ? gamma_dispersion(problem, mu, df_residual) : 1.0;
  if (!fit_at(normal, k, beta, dispersion, ws, &fit)) return false;
  fit.df_residual = df_residual;
  fit.boundary = at_boundary(fam, mu, n);
  fit.converged = true;
  fit.aic = aic_of_deviance(fam, problem.aic_terms, dev) + 2.0 * k;
  *out = std::move(fit);
  return true;
}

}  // namespace tkr
