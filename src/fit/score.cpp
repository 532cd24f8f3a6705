// What adding one variable to a fitted model could gain, before fitting it:
// the score statistic of the variable at the model's estimate. Among
// thousands of candidates most additions and swaps cannot lower the
// criterion, and one pass over a candidate's column tells which ones might.
//
// At the base model's fit (weights w = prior mu_eta^2 / V(mu), working
// residuals r = prior (y - mu) mu_eta / V(mu)), adding column x changes the
// deviance by about u^2 / q, with u = x'r and q the weighted squared norm of
// x beyond the span of the model's columns. For least squares it is exact:
// u^2 / q is the drop in the residual sum of squares. Where a dispersion is
// estimated (gaussian, Gamma, inverse.gaussian), the likelihood is a
// function of the deviance, so the drop in deviance tells the gain.
#include "fit/score.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/batches.h"
#include "fit/irls.h"
#include "linalg/linalg.h"
#include "linalg/pairs.h"

namespace tkr {

namespace {

constexpr double unknown_gain = std::numeric_limits<double>::infinity();

// The sums of a chunk's odd last row i, for a model of k columns.
void add_last_row(const double* x, const double* w, const double* r, const double* const* columns,
                  arma::uword k, arma::uword i, double* sums) {
  const double wx = w[i] * x[i];
  sums[0] += wx * x[i];
  sums[1] += r[i] * x[i];
  sums[2] += wx;
  for (arma::uword a = 1; a < k; ++a) sums[2 + a] += wx * columns[a - 1][i];
}

// For candidate column x and a model of k columns (the intercept first),
// the sums x'Wx, u = x'r and X'Wx, kept in `sums` in that order and added
// to over rows [from, to). The rows go by in chunks, every
// candidate in turn within a chunk, so that w, r and the model's columns
// stay in cache instead of coming from memory again for each candidate
// (at n = 100,000 they take megabytes). Within a chunk each sum adds the
// even and the odd rows in the two lanes of a pair (pairs.h). K fixed at
// compile time keeps the sums in registers.
template <arma::uword K>
void add_candidate_rows(const double* x, const double* w, const double* r,
                        const double* const* columns, arma::uword from, arma::uword to,
                        double* sums) {
  using linalg::load;
  using linalg::Pair;
  const double* own[K > 1 ? K - 1 : 1];
  for (arma::uword a = 1; a < K; ++a) own[a - 1] = columns[a - 1];
  Pair xwx{sums[0], 0.0}, u{sums[1], 0.0};
  Pair cross[K];
  for (arma::uword a = 0; a < K; ++a) cross[a] = Pair{sums[2 + a], 0.0};
  arma::uword i = from;
  for (; i + 1 < to; i += 2) {
    const Pair xi = load<Pair>(x, i);
    const Pair wx = load<Pair>(w, i) * xi;
    xwx += wx * xi;
    u += load<Pair>(r, i) * xi;
    cross[0] += wx;
    for (arma::uword a = 1; a < K; ++a) cross[a] += wx * load<Pair>(own[a - 1], i);
  }
  sums[0] = linalg::total(xwx);
  sums[1] = linalg::total(u);
  for (arma::uword a = 0; a < K; ++a) sums[2 + a] = linalg::total(cross[a]);
  if (i < to) add_last_row(x, w, r, columns, K, i, sums);
}

// Adds x'W c for B model columns c over rows [from, to) to sums[0, B): a
// wide model's columns past its first eight.
template <arma::uword B>
void add_cross_rows(const double* x, const double* w, const double* const* columns,
                    arma::uword from, arma::uword to, double* sums) {
  using linalg::load;
  using linalg::Pair;
  const double* own[B];
  for (arma::uword b = 0; b < B; ++b) own[b] = columns[b];
  Pair cross[B];
  for (arma::uword b = 0; b < B; ++b) cross[b] = Pair{sums[b], 0.0};
  arma::uword i = from;
  for (; i + 1 < to; i += 2) {
    const Pair wx = load<Pair>(w, i) * load<Pair>(x, i);
    for (arma::uword b = 0; b < B; ++b) cross[b] += wx * load<Pair>(own[b], i);
  }
  for (arma::uword b = 0; b < B; ++b) {
    sums[b] = linalg::total(cross[b]) + (i < to ? w[i] * x[i] * own[b][i] : 0.0);
  }
}

using AddRows = void (*)(const double*, const double*, const double*, const double* const*,
                         arma::uword, arma::uword, double*);
using AddCrossRows = void (*)(const double*, const double*, const double* const*, arma::uword,
                              arma::uword, double*);

AddRows add_rows_of_width(arma::uword k) {
  switch (k) {
    case 1: return add_candidate_rows<1>;
    case 2: return add_candidate_rows<2>;
    case 3: return add_candidate_rows<3>;
    case 4: return add_candidate_rows<4>;
    case 5: return add_candidate_rows<5>;
    case 6: return add_candidate_rows<6>;
    case 7: return add_candidate_rows<7>;
    case 8: return add_candidate_rows<8>;
    default: return nullptr;
  }
}

AddCrossRows add_cross_rows_of_width(arma::uword b) {
  switch (b) {
    case 1: return add_cross_rows<1>;
    case 2: return add_cross_rows<2>;
    case 3: return add_cross_rows<3>;
    case 4: return add_cross_rows<4>;
    case 5: return add_cross_rows<5>;
    case 6: return add_cross_rows<6>;
    case 7: return add_cross_rows<7>;
    default: return add_cross_rows<8>;
  }
}

// Adds x'W c for `count` columns c (eight at a time) to sums[0, count).
void add_crosses(const double* x, const double* w, const double* const* columns,
                 arma::uword count, arma::uword from, arma::uword to, double* sums) {
  for (arma::uword a = 0; a < count; a += 8) {
    const arma::uword width = std::min<arma::uword>(8, count - a);
    add_cross_rows_of_width(width)(x, w, columns + a, from, to, sums + a);
  }
}

// x'Wx, u and X'Wx of candidate x (see add_candidate_rows) for a model of
// k columns. A model wider than eight columns takes its first eight with
// x'Wx and u, the rest eight at a time. (A row at a time, every sum went
// through memory at each row: over half of a refinement's time among 1,000
// candidates, at 10 to 15 columns.)
void add_candidate_sums(const double* x, const double* w, const double* r,
                        const double* const* columns, arma::uword k, arma::uword from,
                        arma::uword to, double* sums) {
  if (k <= 8) {
    add_rows_of_width(k)(x, w, r, columns, from, to, sums);
    return;
  }
  add_candidate_rows<8>(x, w, r, columns, from, to, sums);
  add_crosses(x, w, columns + 7, k - 8, from, to, sums + 10);
}

// Rows per chunk: w, r and eight model columns of 2,048 rows take 160 KB.
constexpr arma::uword chunk_rows = 2048;

// A fitted model's design columns with a coefficient (aliased ones add
// nothing to its span), and the coefficients, the intercept's first.
struct FittedColumns {
  std::vector<const double*> columns;
  std::vector<double> coefficients;
  std::vector<int> variable_of;  // each column's variable
  bool aliased = false;          // some column has no coefficient
};

FittedColumns fitted_columns(const NativeProblem& problem, const std::vector<int>& variables,
                             const double* beta) {
  FittedColumns fitted;
  fitted.coefficients.push_back(beta[0]);
  arma::uword at = 1;
  for (const int v : variables) {
    for (const arma::uword c : problem.variable_columns[v]) {
      if (std::isnan(beta[at])) {
        fitted.aliased = true;
      } else {
        fitted.columns.push_back(problem.X.colptr(c));
        fitted.coefficients.push_back(beta[at]);
        fitted.variable_of.push_back(v);
      }
      ++at;
    }
  }
  return fitted;
}

// The working weights w and residuals r at a fit, with its fitted values
// left in ws.mu. False where one is not finite.
bool working_rows(const NativeProblem& problem, const FittedColumns& fitted, ModelWorkspace& ws,
                  double* w, double* r) {
  const NativeFamily& fam = problem.family;
  const arma::uword n = problem.n;
  ws.reserve(n, 1);
  double* eta = ws.eta.data();
  double* mu = ws.mu.data();
  double* derivative = ws.mu_eta_value.data();
  double* var = ws.variance_value.data();
  NativeModel{problem, fitted.columns}.linear_predictor(fitted.coefficients.data(), eta);
  link_inverse(fam, eta, mu, n);
  mu_eta(fam, eta, mu, derivative, n);
  variance(fam, mu, var, n);
  const double* y = problem.y.memptr();
  const double* prior = problem.weights.memptr();
  for (arma::uword i = 0; i < n; ++i) {
    w[i] = prior[i] * derivative[i] * derivative[i] / var[i];
    r[i] = prior[i] * (y[i] - mu[i]) * derivative[i] / var[i];
    if (!std::isfinite(w[i]) || !std::isfinite(r[i])) return false;
  }
  return true;
}

// The deviance of the fit whose fitted values working_rows() left in ws.mu,
// where the gains need it: the families with a dispersion to estimate.
double model_deviance(const NativeProblem& problem, const ModelWorkspace& ws) {
  if (dispersion_known(problem.family)) return 0;
  return deviance(problem.family, problem.y.memptr(), ws.mu.data(), problem.weights.memptr(),
                  problem.n);
}

// The one-column candidates, by their place among `candidates`.
std::vector<std::size_t> scored_candidates(const NativeProblem& problem,
                                           const std::vector<int>& candidates) {
  std::vector<std::size_t> scored;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (problem.variable_columns[candidates[c]].size() == 1) scored.push_back(c);
  }
  return scored;
}

const double* candidate_column(const NativeProblem& problem, int v) {
  return problem.X.colptr(problem.variable_columns[v][0]);
}

}  // namespace

bool wald_statistics(const NativeProblem& problem, const std::vector<int>& variables,
                     const std::vector<double>& beta, ModelWorkspace& ws, std::vector<double>* out) {
  const std::vector<arma::uword> columns =
      design_columns(problem.variable_columns, variables.data(), variables.size());
  NativeModel fitted{problem, {}};
  for (const arma::uword c : columns) fitted.columns.push_back(problem.X.colptr(c));
  const std::size_t k = columns.size() + 1;
  if (beta.size() < k) return false;
  std::vector<double> covariance(k * k);
  if (!covariance_at(problem, fitted, beta.data(), ws, covariance.data(), false)) return false;
  out->assign(variables.size(), nan());
  std::size_t first = 1;  // each variable's coefficients follow the intercept
  for (std::size_t a = 0; a < variables.size(); ++a) {
    const std::size_t width = problem.variable_columns[variables[a]].size();
    std::vector<std::size_t> own;
    for (std::size_t j = first; j < first + width; ++j) {
      if (!std::isnan(beta[j])) own.push_back(j);
    }
    first += width;
    const std::size_t q = own.size();
    if (q == 0) continue;
    std::vector<double> block(q * q), b(q), solved(q);
    for (std::size_t r = 0; r < q; ++r) {
      b[r] = beta[own[r]];
      for (std::size_t c = 0; c < q; ++c) block[c * q + r] = covariance[own[c] * k + own[r]];
    }
    if (!linalg::cholesky(block.data(), q)) continue;
    linalg::cholesky_solve(block.data(), q, b.data(), solved.data());
    double wald = 0;
    for (std::size_t r = 0; r < q; ++r) wald += b[r] * solved[r];
    (*out)[a] = wald;
  }
  return true;
}

std::vector<double> addition_gains(const NativeProblem& problem, const std::vector<int>& base,
                                   const double* beta, const std::vector<int>& candidates,
                                   ModelWorkspace& ws) {
  std::vector<double> gains(candidates.size(), unknown_gain);
  const NativeFamily& fam = problem.family;
  // Only one-column candidates are scored: with none, the model's own pass
  // (as wide as its factors) would be spent for nothing.
  const std::vector<std::size_t> scored = scored_candidates(problem, candidates);
  if (scored.empty() || std::isnan(beta[0])) return gains;
  const arma::uword n = problem.n;
  const FittedColumns fitted = fitted_columns(problem, base, beta);
  const std::vector<const double*>& columns = fitted.columns;
  const arma::uword k = columns.size() + 1;

  // Per-row scratch from the thread's workspace: at large n six fresh
  // vectors a query were most of a refinement step's time (zeroing and
  // first touches of hundreds of megabytes).
  ws.reserve(n, 1);
  double* w = ws.w2.data();
  double* r = ws.z.data();
  if (!working_rows(problem, fitted, ws, w, r)) return gains;

  // X'WX of the model, factored once (X'Wr is not needed).
  std::vector<double> gram(k * k), unused(k);
  linalg::normal_equations(columns.data(), n, w, r, k, gram.data(), unused.data());
  if (!linalg::cholesky(gram.data(), k)) return gains;

  const double base_deviance = model_deviance(problem, ws);
  // Every one-column candidate's sums, over the rows chunk by chunk.
  const std::size_t stride = k + 2;
  std::vector<double> all_sums(scored.size() * stride, 0.0);
  for (arma::uword from = 0; from < n; from += chunk_rows) {
    const arma::uword to = std::min(n, from + chunk_rows);
    for (std::size_t j = 0; j < scored.size(); ++j) {
      add_candidate_sums(candidate_column(problem, candidates[scored[j]]), w, r, columns.data(), k,
                         from, to, all_sums.data() + j * stride);
    }
  }
  std::vector<double> t(k);
  for (std::size_t j = 0; j < scored.size(); ++j) {
    const std::size_t c = scored[j];
    const double* sums = all_sums.data() + j * stride;
    const double xwx = sums[0], u = sums[1];
    const double* cross = sums + 2;
    // t = R'^-1 X'Wx, so t't is the part of x'Wx within the model's span.
    linalg::forward_solve(gram.data(), k, cross, t.data());
    double within = 0;
    for (arma::uword a = 0; a < k; ++a) within += t[a] * t[a];
    const double beyond = xwx - within;
    if (!(beyond > span_floor * xwx)) continue;
    const double gain = likelihood_drop(fam, problem.aic_terms, n, base_deviance, u * u / beyond);
    if (!std::isnan(gain)) gains[c] = gain;
  }
  return gains;
}

namespace {

// Candidates per share of the threads' work in swap_gains().
constexpr std::size_t candidate_block = 32;
// The most swap_gains() holds of the bases' residuals (n doubles a base):
// past it, at large n among many bases, the per-base path, which holds none.
constexpr double held_residual_bytes = 128.0 * 1024 * 1024;

// The rows and columns `at` of the k x k column-major `inverse`, row-major.
std::vector<double> inverse_block(const std::vector<double>& inverse, arma::uword k,
                                  const std::vector<arma::uword>& at) {
  const std::size_t m = at.size();
  std::vector<double> block(m * m);
  for (std::size_t a = 0; a < m; ++a) {
    for (std::size_t b = 0; b < m; ++b) block[a * m + b] = inverse[at[b] * k + at[a]];
  }
  return block;
}

// Every one-column candidate of any base, once, and each variable's place
// among them (-1: not scored).
struct ScoredCandidates {
  std::vector<long> place;
  std::vector<int> scored;
};

ScoredCandidates candidates_of_bases(const NativeProblem& problem,
                                     const std::vector<GainBase>& bases) {
  ScoredCandidates candidates{std::vector<long>(problem.variable_columns.size(), -1), {}};
  for (const GainBase& base : bases) {
    for (const int v : *base.candidates) {
      if (candidates.place[v] >= 0 || problem.variable_columns[v].size() != 1) continue;
      candidates.place[v] = static_cast<long>(candidates.scored.size());
      candidates.scored.push_back(v);
    }
  }
  return candidates;
}

// Each base's gains, over its own candidates, from `gains` (a row of bases
// per scored candidate); unknown where a candidate is not scored.
void gains_by_base(const std::vector<GainBase>& bases, const ScoredCandidates& candidates,
                   const std::vector<double>& gains, std::vector<std::vector<double>>* out) {
  const std::size_t bases_n = bases.size();
  out->assign(bases_n, {});
  for (std::size_t b = 0; b < bases_n; ++b) {
    const std::vector<int>& own = *bases[b].candidates;
    (*out)[b].assign(own.size(), unknown_gain);
    for (std::size_t c = 0; c < own.size(); ++c) {
      const long j = candidates.place[own[c]];
      if (j >= 0) (*out)[b][c] = gains[static_cast<std::size_t>(j) * bases_n + b];
    }
  }
}

}  // namespace

bool swap_gains(const NativeProblem& problem, const std::vector<int>& model, const double* beta,
                const std::vector<GainBase>& bases, int threads,
                std::vector<ModelWorkspace>& workspaces, std::vector<std::vector<double>>* out) {
  if (problem.least_squares() || std::isnan(beta[0])) return false;
  // With no one-column candidate (or no base) nothing is scored: no pass.
  const ScoredCandidates candidates = candidates_of_bases(problem, bases);
  const std::vector<int>& scored = candidates.scored;
  if (scored.empty()) {
    gains_by_base(bases, candidates, {}, out);
    return true;
  }
  const arma::uword n = problem.n;
  // grown before any reference into it is taken
  const std::size_t thread_count = static_cast<std::size_t>(std::max(threads, 1));
  if (workspaces.size() < thread_count) workspaces.resize(thread_count);
  ModelWorkspace& ws = workspaces[0];
  const FittedColumns fitted = fitted_columns(problem, model, beta);
  if (fitted.aliased) return false;
  const std::vector<const double*>& columns = fitted.columns;
  const arma::uword k = columns.size() + 1;
  const std::size_t bases_n = bases.size();
  if (8.0 * static_cast<double>(n) * static_cast<double>(bases_n) > held_residual_bytes) return false;

  // The weights and residuals at the model's fit, then the residuals of
  // each base less a variable (the model's own base is the model's). Each
  // candidate's sums hold x'r at the model second, then x'r at each of
  // those: `u_at` says where each base's is.
  ws.reserve(n, 1);
  if (ws.base_residuals.size() < n * bases_n) ws.base_residuals.resize(n * bases_n);
  if (ws.ones.size() < n) ws.ones.assign(n, 1.0);
  double* w = ws.w2.data();
  double* r = ws.z.data();
  if (!working_rows(problem, fitted, ws, w, r)) return false;
  const double* ones = ws.ones.data();
  std::vector<const double*> residuals;
  std::vector<std::size_t> u_at(bases_n, 1);
  std::vector<double> base_deviance(bases_n, model_deviance(problem, ws));
  for (std::size_t b = 0; b < bases_n; ++b) {
    if (bases[b].removed < 0) continue;
    double* own = ws.base_residuals.data() + residuals.size() * n;
    u_at[b] = k + 2 + residuals.size();
    residuals.push_back(own);
    const FittedColumns at_base = fitted_columns(problem, *bases[b].variables, bases[b].beta);
    if (std::isnan(bases[b].beta[0]) || !working_rows(problem, at_base, ws, ws.sqrt_w.data(), own)) {
      return false;
    }
    base_deviance[b] = model_deviance(problem, ws);
  }

  std::vector<double> gram(k * k), right(k);
  linalg::normal_equations(columns.data(), n, w, r, k, gram.data(), right.data());
  if (!linalg::cholesky(gram.data(), k)) return false;
  // For each base, the factor of (G^-1)[A, A] at the removed variable's
  // columns A: taking A out of the span adds beta_A' ((G^-1)[A, A])^-1 beta_A
  // to what of x lies beyond it, beta = G^-1 X'Wx being x's coefficients on
  // the model's columns.
  std::vector<double> inverse(k * k);
  linalg::cholesky_inverse_dropping(gram.data(), k, std::vector<char>(k, 0).data(),
                                    inverse.data());
  std::vector<std::vector<arma::uword>> removed_at(bases_n);
  std::vector<std::vector<double>> removed_factor(bases_n);
  for (std::size_t b = 0; b < bases_n; ++b) {
    for (arma::uword a = 0; a + 1 < k; ++a) {
      if (fitted.variable_of[a] == bases[b].removed) removed_at[b].push_back(a + 1);
    }
    if (bases[b].removed >= 0 && removed_at[b].empty()) return false;
    if (removed_at[b].empty()) continue;
    removed_factor[b] = inverse_block(inverse, k, removed_at[b]);
    if (!linalg::cholesky(removed_factor[b].data(), removed_at[b].size())) return false;
  }

  // Each candidate's sums at the model (x'Wx, u, X'Wx) and its x'r at each
  // base, over the rows chunk by chunk; then its gain at each base.
  const std::size_t stride = k + 2 + residuals.size();
  std::vector<double> gains(scored.size() * bases_n, unknown_gain);
  const std::size_t blocks = (scored.size() + candidate_block - 1) / candidate_block;
  const double work = static_cast<double>(scored.size()) * static_cast<double>(stride) *
                      static_cast<double>(n);
  over_threads(blocks, work < smallest_shared_work ? 1 : threads, workspaces,
               [&](std::size_t block, ModelWorkspace&) {
    const std::size_t first = block * candidate_block;
    const std::size_t end = std::min(scored.size(), first + candidate_block);
    std::vector<double> sums((end - first) * stride, 0.0);
    for (arma::uword from = 0; from < n; from += chunk_rows) {
      const arma::uword to = std::min(n, from + chunk_rows);
      for (std::size_t j = first; j < end; ++j) {
        const double* x = candidate_column(problem, scored[j]);
        double* own = sums.data() + (j - first) * stride;
        add_candidate_sums(x, w, r, columns.data(), k, from, to, own);
        add_crosses(x, ones, residuals.data(), residuals.size(), from, to, own + k + 2);
      }
    }
    std::vector<double> t(k), coefficients(k), removed(k);
    for (std::size_t j = first; j < end; ++j) {
      const double* own = sums.data() + (j - first) * stride;
      const double xwx = own[0];
      linalg::forward_solve(gram.data(), k, own + 2, t.data());
      double within = 0;
      for (arma::uword a = 0; a < k; ++a) within += t[a] * t[a];
      std::copy(t.begin(), t.end(), coefficients.begin());
      linalg::back_solve(gram.data(), k, coefficients.data());
      for (std::size_t b = 0; b < bases_n; ++b) {
        const std::size_t m = removed_at[b].size();
        double beyond = xwx - within;
        if (m > 0) {
          for (std::size_t a = 0; a < m; ++a) removed[a] = coefficients[removed_at[b][a]];
          linalg::forward_solve(removed_factor[b].data(), m, removed.data(), t.data());
          for (std::size_t a = 0; a < m; ++a) beyond += t[a] * t[a];
        }
        if (!(beyond > span_floor * xwx)) continue;
        const double u = own[u_at[b]];
        const double gain =
            likelihood_drop(problem.family, problem.aic_terms, n, base_deviance[b], u * u / beyond);
        if (!std::isnan(gain)) gains[j * bases_n + b] = gain;
      }
    }
  });

  gains_by_base(bases, candidates, gains, out);
  return true;
}

}  // namespace tkr
