// One GLM fitted by iteratively reweighted least squares, in plain C++ so
// that worker threads can run it. The iteration follows the fastglm path
// (its starting values, step halving, convergence rule and iteration cap).
//
// Each weighted least-squares step solves the normal equations by Cholesky,
// which is fast and, for columns far from collinear, as accurate as a QR.
// When a column comes near the span of the ones before it, the step falls
// back to a Householder QR with glm()'s limited pivoting, so that aliased
// columns are exactly those glm() reports.
#include "native_fit.h"

#include <algorithm>
#include <cmath>

// Four running sums: the additions do not wait on each other.
double dot(const double* x, const double* y, arma::uword n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  arma::uword i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += x[i] * y[i];
    s1 += x[i + 1] * y[i + 1];
    s2 += x[i + 2] * y[i + 2];
    s3 += x[i + 3] * y[i + 3];
  }
  for (; i < n; ++i) s0 += x[i] * y[i];
  return (s0 + s1) + (s2 + s3);
}

namespace {

// glm.fit() hands its QR this tolerance: min(1e-7, epsilon / 1000).
constexpr double qr_tolerance = 1e-11;
// Below this share of its squared norm left after the columns before it, a
// column goes to the QR: the normal equations would lose too many digits.
constexpr double cholesky_floor = 1e-8;

double norm2(const double* x, arma::uword n) { return std::sqrt(dot(x, x, n)); }

void axpy(double a, const double* x, double* y, arma::uword n) {
  for (arma::uword i = 0; i < n; ++i) y[i] += a * x[i];
}

// Householder QR of the n x p column-major `x` in place, with limited
// pivoting: a column whose norm falls below `qr_tolerance` times its
// original norm is moved to the end, the others keep their order (R's
// dqrdc2). Returns the rank; `pivot` holds the original column of each
// position.
arma::uword qr_limited_pivoting(double* x, std::size_t n, arma::uword p, double* qraux,
                                double* norms, double* original_norms, arma::uword* pivot) {
  for (arma::uword j = 0; j < p; ++j) {
    qraux[j] = norm2(x + j * n, n);
    norms[j] = qraux[j];
    original_norms[j] = qraux[j] == 0 ? 1 : qraux[j];
    pivot[j] = j;
  }
  const arma::uword steps = static_cast<arma::uword>(std::min<std::size_t>(n, p));
  arma::uword kept = p;  // columns at `kept` and beyond were found negligible
  for (arma::uword l = 0; l < steps; ++l) {
    stop_if_interrupted();
    while (l < kept && qraux[l] < original_norms[l] * qr_tolerance) {
      std::rotate(x + l * n, x + (l + 1) * n, x + p * n);
      std::rotate(pivot + l, pivot + l + 1, pivot + p);
      std::rotate(qraux + l, qraux + l + 1, qraux + p);
      std::rotate(norms + l, norms + l + 1, norms + p);
      std::rotate(original_norms + l, original_norms + l + 1, original_norms + p);
      --kept;
    }
    if (l == n - 1) break;

    double* column = x + l * n + l;
    const arma::uword length = n - l;
    double norm = norm2(column, length);
    if (norm == 0) continue;
    if (column[0] != 0) norm = std::copysign(norm, column[0]);
    for (arma::uword i = 0; i < length; ++i) column[i] /= norm;
    column[0] += 1;
    for (arma::uword j = l + 1; j < p; ++j) {
      double* other = x + j * n + l;
      axpy(-dot(column, other, length) / column[0], column, other, length);
      if (qraux[j] == 0) continue;
      const double ratio = std::fabs(other[0]) / qraux[j];
      const double shrink = std::max(1 - ratio * ratio, 0.0);
      // Downdating the norm loses accuracy once most of it is gone.
      if (std::fabs(shrink) < 1e-6) {
        qraux[j] = norm2(other + 1, length - 1);
        norms[j] = qraux[j];
      } else {
        qraux[j] *= std::sqrt(shrink);
      }
    }
    qraux[l] = column[0];
    column[0] = -norm;
  }
  return static_cast<arma::uword>(std::min<std::size_t>(kept, n));
}

// Solves the least-squares problem of the first `rank` QR columns for the
// right-hand side `qty` (replaced by Q'y); the solution goes to `b`.
// Returns false when a diagonal of R is zero.
bool qr_solve(double* x, std::size_t n, arma::uword rank, const double* qraux, double* qty,
              double* b) {
  const arma::uword reflections = static_cast<arma::uword>(std::min<std::size_t>(rank, n - 1));
  for (arma::uword j = 0; j < reflections; ++j) {
    if (qraux[j] == 0) continue;
    double* column = x + j * n + j;
    const double diagonal = column[0];
    column[0] = qraux[j];
    axpy(-dot(column, qty + j, n - j) / column[0], column, qty + j, n - j);
    column[0] = diagonal;
  }
  std::copy(qty, qty + rank, b);
  for (arma::uword jj = rank; jj-- > 0;) {
    const double diagonal = x[jj * n + jj];
    if (diagonal == 0) return false;
    b[jj] /= diagonal;
    axpy(-b[jj], x + jj * n, b, jj);
  }
  return true;
}

// The normal equations X'WX b = X'Wz of the model (intercept first),
// summed row by row. With the width known when compiling, every sum lives
// in a register; wider models keep theirs in memory.
template <arma::uword K>
void normal_equations_of_width(const std::vector<const double*>& columns, const double* w2,
                               const double* z, arma::uword n, double* xtwx, double* xtwz) {
  double cross[K * K] = {};
  double right[K] = {};
  const double* column[K > 1 ? K - 1 : 1];
  for (arma::uword j = 1; j < K; ++j) column[j - 1] = columns[j - 1];
  for (arma::uword i = 0; i < n; ++i) {
    double row[K];
    row[0] = 1;
#pragma GCC unroll 8
    for (arma::uword j = 1; j < K; ++j) row[j] = column[j - 1][i];
#pragma GCC unroll 8
    for (arma::uword a = 0; a < K; ++a) {
      const double weighted = w2[i] * row[a];
      right[a] += weighted * z[i];
#pragma GCC unroll 8
      for (arma::uword b = a; b < K; ++b) cross[a * K + b] += weighted * row[b];
    }
  }
  std::copy(cross, cross + K * K, xtwx);
  std::copy(right, right + K, xtwz);
}

}  // namespace

void normal_equations(const NativeModel& model, const double* w2, const double* z,
                      arma::uword k, double* xtwx, double* xtwz) {
  const arma::uword n = model.problem.n;
  const std::vector<const double*>& columns = model.columns;
  switch (k) {
    case 1: return normal_equations_of_width<1>(columns, w2, z, n, xtwx, xtwz);
    case 2: return normal_equations_of_width<2>(columns, w2, z, n, xtwx, xtwz);
    case 3: return normal_equations_of_width<3>(columns, w2, z, n, xtwx, xtwz);
    case 4: return normal_equations_of_width<4>(columns, w2, z, n, xtwx, xtwz);
    case 5: return normal_equations_of_width<5>(columns, w2, z, n, xtwx, xtwz);
    case 6: return normal_equations_of_width<6>(columns, w2, z, n, xtwx, xtwz);
    case 7: return normal_equations_of_width<7>(columns, w2, z, n, xtwx, xtwz);
    case 8: return normal_equations_of_width<8>(columns, w2, z, n, xtwx, xtwz);
    default: break;
  }
  std::fill(xtwx, xtwx + k * k, 0.0);
  std::fill(xtwz, xtwz + k, 0.0);
  for (arma::uword i = 0; i < n; ++i) {
    // a wide model's sums take seconds: the user may stop them
    if ((i & 0x3FF) == 0) stop_if_interrupted();
    for (arma::uword a = 0; a < k; ++a) {
      const double weighted = w2[i] * (a == 0 ? 1.0 : columns[a - 1][i]);
      xtwz[a] += weighted * z[i];
      for (arma::uword b = a; b < k; ++b) {
        xtwx[a * k + b] += weighted * (b == 0 ? 1.0 : columns[b - 1][i]);
      }
    }
  }
}


// sqrt(diag((T'T)^-1)) for the upper triangular `rank` x `rank` T held in
// the top of the column-major `t` (leading dimension `ld`): the row norms
// of T^-1, built column by column in `inverse`.
void triangular_standard_errors(const double* t, std::size_t ld, arma::uword rank,
                                double* inverse, double* se) {
  std::fill(inverse, inverse + rank * rank, 0.0);
  for (arma::uword j = 0; j < rank; ++j) {
    stop_if_interrupted();
    inverse[j * rank + j] = 1 / t[j * ld + j];
    for (arma::uword i = j; i-- > 0;) {
      double sum = 0;
      for (arma::uword l = i + 1; l <= j; ++l) sum += t[l * ld + i] * inverse[j * rank + l];
      inverse[j * rank + i] = -sum / t[i * ld + i];
    }
  }
  for (arma::uword i = 0; i < rank; ++i) {
    double sum = 0;
    for (arma::uword j = i; j < rank; ++j) sum += inverse[j * rank + i] * inverse[j * rank + i];
    se[i] = std::sqrt(sum);
  }
}

// Cholesky of the k x k normal matrix (its upper triangle, row a holding
// entries b >= a), in place as the upper factor R with R'R = X'WX. False
// when a column holds too little of its norm beyond the ones before it,
// which the QR must judge.
bool cholesky(double* xtwx, arma::uword k) {
  for (arma::uword j = 0; j < k; ++j) {
    stop_if_interrupted();
    const double original = xtwx[j * k + j];
    double rest = original;
    for (arma::uword l = 0; l < j; ++l) rest -= xtwx[l * k + j] * xtwx[l * k + j];
    if (!(original > 0) || !(rest > cholesky_floor * original)) return false;
    const double diagonal = std::sqrt(rest);
    xtwx[j * k + j] = diagonal;
    for (arma::uword b = j + 1; b < k; ++b) {
      double value = xtwx[j * k + b];
      for (arma::uword l = 0; l < j; ++l) value -= xtwx[l * k + j] * xtwx[l * k + b];
      xtwx[j * k + b] = value / diagonal;
    }
  }
  return true;
}

// Solves R'R b = rhs with the factor `cholesky()` left (row-major upper).
void cholesky_solve(const double* r, arma::uword k, const double* rhs, double* b) {
  for (arma::uword j = 0; j < k; ++j) {
    double value = rhs[j];
    for (arma::uword l = 0; l < j; ++l) value -= r[l * k + j] * b[l];
    b[j] = value / r[j * k + j];
  }
  for (arma::uword j = k; j-- > 0;) {
    double value = b[j];
    for (arma::uword l = j + 1; l < k; ++l) value -= r[j * k + l] * b[l];
    b[j] = value / r[j * k + j];
  }
}

void ModelWorkspace::reserve(arma::uword n, arma::uword width) {
  for (std::vector<double>* row_vector : {&z, &w2, &sqrt_w, &wz, &eta, &mu, &mu_eta_value,
                                          &variance_value}) {
    if (row_vector->size() < n) row_vector->resize(n);
  }
  for (std::vector<double>* column_vector : {&beta, &beta_previous, &solution, &qraux, &norms,
                                             &original_norms, &se, &rhs}) {
    if (column_vector->size() < width) column_vector->resize(width);
  }
  for (std::vector<double>* square : {&normal, &inverse}) {
    if (square->size() < width * width) square->resize(width * width);
  }
  const std::size_t cells = static_cast<std::size_t>(n) * width;
  if (weighted.size() < cells) weighted.resize(cells);
  if (pivot.size() < width) pivot.resize(width);
}

// eta = intercept + X beta + offset, over the model's columns.
void NativeModel::linear_predictor(const double* beta, double* eta) const {
  const arma::uword n = problem.n;
  for (arma::uword i = 0; i < n; ++i) eta[i] = problem.offset[i] + beta[0];
  for (arma::uword j = 0; j < columns.size(); ++j) axpy(beta[j + 1], columns[j], eta, n);
}

namespace {

// The state of one IRLS fit, over the thread's workspace.
struct Iteration {
  const NativeProblem& problem;
  const NativeModel& model;
  ModelWorkspace& ws;
  arma::uword n, k;
  arma::uword rank;
  bool by_qr = false;  // once a model's columns come near collinear, every step takes the QR

  double deviance() const {
    return ::deviance(problem.family, problem.y.memptr(), ws.mu.data(), problem.weights.memptr(), n);
  }
  bool valid() const {
    return valid_eta(problem.family, ws.eta.data(), n) && valid_mu(problem.family, ws.mu.data(), n);
  }
  void predict() {
    model.linear_predictor(ws.beta.data(), ws.eta.data());
    link_inverse(problem.family, ws.eta.data(), ws.mu.data(), n);
  }
};

// The working response z and squared working weights w2 of the current fit.
void working_values(Iteration& it) {
  const NativeFamily& fam = it.problem.family;
  ModelWorkspace& ws = it.ws;
  variance(fam, ws.mu.data(), ws.variance_value.data(), it.n);
  mu_eta(fam, ws.eta.data(), ws.mu.data(), ws.mu_eta_value.data(), it.n);
  const double* y = it.problem.y.memptr();
  const double* prior = it.problem.weights.memptr();
  const double* offset = it.problem.offset.memptr();
  for (arma::uword i = 0; i < it.n; ++i) {
    const double d = ws.mu_eta_value[i];
    ws.z[i] = (ws.eta[i] - offset[i]) + (y[i] - ws.mu[i]) / d;
    ws.w2[i] = prior[i] * d * d / ws.variance_value[i];
  }
}

// One weighted least-squares step: the coefficients of z on the model's
// columns with weights w2, by Cholesky of the normal equations, or by the
// pivoting QR once a column comes near the span of the others. False when
// the QR meets a zero pivot.
bool least_squares_step(Iteration& it) {
  ModelWorkspace& ws = it.ws;
  const arma::uword n = it.n;
  const arma::uword k = it.k;
  double* beta = ws.beta.data();
  if (!it.by_qr) {
    normal_equations(it.model, ws.w2.data(), ws.z.data(), k, ws.normal.data(), ws.rhs.data());
    it.by_qr = !cholesky(ws.normal.data(), k);
    if (!it.by_qr) {
      cholesky_solve(ws.normal.data(), k, ws.rhs.data(), beta);
      it.rank = k;
      return true;
    }
  }
  double* weighted = ws.weighted.data();
  double* w = ws.sqrt_w.data();
  for (arma::uword i = 0; i < n; ++i) {
    w[i] = std::sqrt(ws.w2[i]);
    weighted[i] = w[i];
    ws.wz[i] = w[i] * ws.z[i];
  }
  for (arma::uword j = 1; j < k; ++j) {
    const double* column = it.model.columns[j - 1];
    double* target = weighted + static_cast<std::size_t>(j) * n;
    for (arma::uword i = 0; i < n; ++i) target[i] = w[i] * column[i];
  }
  it.rank = qr_limited_pivoting(weighted, n, k, ws.qraux.data(), ws.norms.data(),
                                ws.original_norms.data(), ws.pivot.data());
  double* solution = ws.solution.data();
  if (!qr_solve(weighted, n, it.rank, ws.qraux.data(), ws.wz.data(), solution)) return false;
  std::fill(beta, beta + k, 0.0);
  for (arma::uword j = 0; j < it.rank; ++j) beta[ws.pivot[j]] = solution[j];
  return true;
}

// A converged (or stopped) fit's numbers: coefficients, standard errors,
// dispersion and AIC. The standard errors come from the weights at the final
// coefficients. glm() takes those of its last step, a step behind, which at
// its tolerance moves p-values by up to about 1e-3 relative, and by a path
// that depends on where the fit started; these do not.
NativeFit finish(Iteration& it, double dev) {
  const NativeProblem& problem = it.problem;
  const NativeFamily& fam = problem.family;
  ModelWorkspace& ws = it.ws;
  const arma::uword n = it.n;
  const arma::uword k = it.k;
  NativeFit fit(k);
  // The step only refreshes the factorisation: the converged coefficients,
  // kept aside meanwhile, stay the estimate.
  std::copy(ws.beta.begin(), ws.beta.begin() + k, ws.beta_previous.begin());
  working_values(it);
  if (!least_squares_step(it)) return fit;
  std::copy(ws.beta_previous.begin(), ws.beta_previous.begin() + k, ws.beta.begin());
  const arma::uword rank = it.rank;
  if (it.by_qr) {
    triangular_standard_errors(ws.weighted.data(), n, rank, ws.inverse.data(), ws.se.data());
  } else {
    // cholesky() leaves R row by row; its transpose is the column-major R.
    double* normal = ws.normal.data();
    for (arma::uword a = 0; a < k; ++a) {
      for (arma::uword b = a + 1; b < k; ++b) std::swap(normal[a * k + b], normal[b * k + a]);
    }
    triangular_standard_errors(normal, k, rank, ws.inverse.data(), ws.se.data());
    for (arma::uword j = 0; j < k; ++j) ws.pivot[j] = j;
  }
  const double* y = problem.y.memptr();
  const double* prior = problem.weights.memptr();
  double dispersion = 1;
  const double df_residual = static_cast<double>(problem.observations) - rank;
  if (!dispersion_known(fam)) {
    // Working weights of the last step times squared working residuals.
    mu_eta(fam, ws.eta.data(), ws.mu.data(), ws.mu_eta_value.data(), n);
    double sum = 0;
    for (arma::uword i = 0; i < n; ++i) {
      if (!(prior[i] > 0)) continue;
      const double residual = (y[i] - ws.mu[i]) / ws.mu_eta_value[i];
      sum += ws.w2[i] * residual * residual;
    }
    dispersion = df_residual > 0 ? sum / df_residual : R_NaN;
  }
  for (arma::uword j = 0; j < rank; ++j) {
    const arma::uword column = ws.pivot[j];
    if (!std::isfinite(ws.beta[column])) return NativeFit(k);
    fit.coefficients[column] = ws.beta[column];
    fit.standard_errors[column] = ws.se[j] * std::sqrt(dispersion);
  }
  fit.fitted = true;
  fit.rank = rank;
  fit.df_residual = df_residual;
  fit.boundary = at_boundary(fam, ws.mu.data(), n);
  fit.aic = family_aic(fam, problem.aic_terms, y, ws.mu.data(), prior, n, dev) + 2.0 * rank;
  return fit;
}

}  // namespace

bool covariance_at(const NativeProblem& problem, const NativeModel& full, const double* beta,
                   ModelWorkspace& ws, double* covariance) {
  const arma::uword n = problem.n;
  const arma::uword k = full.columns.size() + 1;
  std::fill(covariance, covariance + k * k, NA_REAL);
  // The columns glm() kept: those with a coefficient.
  std::vector<arma::uword> kept;
  NativeModel model{problem, {}};
  for (arma::uword j = 0; j < k; ++j) {
    if (ISNAN(beta[j])) continue;
    kept.push_back(j);
    if (j > 0) model.columns.push_back(full.columns[j - 1]);
  }
  if (kept.empty() || kept[0] != 0) return false;
  const arma::uword rank = kept.size();
  ws.reserve(n, rank);
  for (arma::uword j = 0; j < rank; ++j) ws.beta[j] = beta[kept[j]];
  Iteration it{problem, model, ws, n, rank, rank};
  it.predict();
  if (!it.valid()) return false;
  working_values(it);
  // X'WX from the normal equations, by the QR when they are near singular.
  normal_equations(model, ws.w2.data(), ws.z.data(), rank, ws.normal.data(), ws.rhs.data());
  double* factor = ws.normal.data();
  std::size_t ld = rank;
  if (cholesky(factor, rank)) {
    for (arma::uword a = 0; a < rank; ++a) {
      for (arma::uword b = a + 1; b < rank; ++b) std::swap(factor[a * rank + b], factor[b * rank + a]);
    }
  } else {
    it.by_qr = true;
    if (!least_squares_step(it) || it.rank < rank) return false;
    // the QR's R has the columns in their order: nothing was aliased
    factor = ws.weighted.data();
    ld = n;
    std::copy(ws.beta.begin(), ws.beta.begin() + rank, ws.beta_previous.begin());
  }
  // (T'T)^-1 = T^-1 T^-T, from T^-1 built column by column.
  triangular_standard_errors(factor, ld, rank, ws.inverse.data(), ws.se.data());
  const double* inverse = ws.inverse.data();
  double dispersion = 1;
  if (!dispersion_known(problem.family)) {
    const double* y = problem.y.memptr();
    const double* prior = problem.weights.memptr();
    double sum = 0;
    for (arma::uword i = 0; i < n; ++i) {
      if (!(prior[i] > 0)) continue;
      const double residual = (y[i] - ws.mu[i]) / ws.mu_eta_value[i];
      sum += ws.w2[i] * residual * residual;
    }
    const double df_residual = static_cast<double>(problem.observations) - rank;
    dispersion = df_residual > 0 ? sum / df_residual : R_NaN;
  }
  for (arma::uword a = 0; a < rank; ++a) {
    for (arma::uword b = 0; b < rank; ++b) {
      double sum = 0;
      for (arma::uword l = std::max(a, b); l < rank; ++l) {
        sum += inverse[l * rank + a] * inverse[l * rank + b];
      }
      covariance[kept[b] * k + kept[a]] = sum * dispersion;
    }
  }
  return true;
}

namespace {

// IRLS by the general path. `as_glm` runs glm.fit()'s own iterations: from
// its starting values, every step by the pivoting QR, no halving back from
// a rise in deviance, and converged meaning only that the deviance settled.
NativeFit fit_general(const NativeProblem& problem, const NativeModel& model, ModelWorkspace& ws,
                      const double* start, std::size_t stride, bool as_glm) {
  const arma::uword n = problem.n;
  const arma::uword k = model.columns.size() + 1;
  ws.reserve(n, k);
  Iteration it{problem, model, ws, n, k, k};
  it.by_qr = as_glm;
  // From given coefficients (a model near this one, as glm(start = ) takes
  // them), unless they fit worse than the null model: dropping a strong
  // variable can leave every fitted value near 0 or 1, where IRLS stalls.
  bool warm = !as_glm && start != nullptr && !ISNAN(start[0]);
  if (warm) {
    for (arma::uword j = 0; j < k; ++j) ws.beta[j] = start[j * stride];
    it.predict();
    const double warm_deviance = it.valid() ? it.deviance() : R_PosInf;
    warm = warm_deviance <= problem.start_deviance;
  }
  if (!warm) {
    std::fill(ws.beta.begin(), ws.beta.begin() + k, 0.0);
    std::copy(problem.eta_start.begin(), problem.eta_start.end(), ws.eta.begin());
    std::copy(problem.mu_start.begin(), problem.mu_start.end(), ws.mu.begin());
  }
  // Each step a weighted least-squares fit on the working values; a fit
  // without a finite deviance at its first step is lost (glm() and
  // fastglm() give up there too).
  struct GeneralPass {
    Iteration& it;
    bool step(double*) {
      working_values(it);
      return least_squares_step(it);
    }
    void predict(const double*) { it.predict(); }
    double deviance() const { return it.deviance(); }
    bool valid() const { return it.valid(); }
    bool abandon(double dev, int iteration) const { return !std::isfinite(dev) && iteration == 0; }
  } general{it};
  double dev = it.deviance();
  bool converged = false;
  if (!iterate(general, problem, ws.beta.data(), ws.beta_previous.data(), k, dev, converged,
               !as_glm)) {
    return NativeFit(k);
  }
  if (!std::isfinite(dev) || !it.valid()) return NativeFit(k);
  NativeFit fit = finish(it, dev);
  fit.converged = fit.fitted && converged;
  return fit;
}

}  // namespace

NativeFit fit_native_model(const NativeProblem& problem, const NativeModel& model,
                           ModelWorkspace& ws, const double* start, std::size_t stride) {
  NativeFit fit(0);
  if (!fit_direct(problem, model, ws, start, stride, &fit)) {
    fit = fit_general(problem, model, ws, start, stride, false);
  }
  if (fit.fitted && fit.converged && !fit.boundary &&
      !nearly_separated(problem.family, problem.y.memptr(), ws.mu.data(),
                        problem.weights.memptr(), problem.n)) {
    return fit;
  }
  // Short of convergence, or heading for separation (where no estimate is
  // finite), the numbers are where the iterations stopped, which depends on
  // where they started: such a model is fitted again from glm()'s own start
  // along glm()'s own path, so that its estimates, AIC and converged flag
  // are those glm() reports for it.
  return fit_general(problem, model, ws, nullptr, 1, true);
}
