// What adding one variable to a fitted model could gain, before fitting it:
// the score statistic of the variable at the model's estimate. Among
// thousands of candidates most additions and swaps cannot lower the
// criterion, and one pass over a candidate's column tells which ones might.
//
// At the base model's fit (weights w = prior mu_eta^2 / V(mu), working
// residuals r = prior (y - mu) mu_eta / V(mu)), adding column x changes the
// deviance by about u^2 / q, with u = x'r and q the weighted squared norm of
// x beyond the span of the model's columns. For least squares it is exact:
// u^2 / q is the drop in the residual sum of squares.
#include "fit/score.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "linalg/linalg.h"
#include "linalg/pairs.h"

namespace tkr {

namespace {

constexpr double unknown_gain = std::numeric_limits<double>::infinity();

// The families whose deviance the statistic estimates with no dispersion
// to estimate beside it.
bool gains_known(const NativeFamily& fam) {
  return fam.family == GlmFamily::binomial || fam.family == GlmFamily::poisson ||
         (fam.family == GlmFamily::gaussian && fam.link == GlmLink::identity);
}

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

// The same sums for a model wider than eight columns: its first eight with
// x'Wx and u as above, the rest eight at a time. (A row at a time, every
// sum went through memory at each row: over half of a refinement's time
// among 1,000 candidates, at 10 to 15 columns.)
void add_wide_candidate_rows(const double* x, const double* w, const double* r,
                             const double* const* columns, arma::uword k, arma::uword from,
                             arma::uword to, double* sums) {
  add_candidate_rows<8>(x, w, r, columns, from, to, sums);
  for (arma::uword a = 8; a < k; a += 8) {
    const arma::uword width = std::min<arma::uword>(8, k - a);
    add_cross_rows_of_width(width)(x, w, columns + (a - 1), from, to, sums + 2 + a);
  }
}

// Rows per chunk: w, r and eight model columns of 2,048 rows take 160 KB.
constexpr arma::uword chunk_rows = 2048;

}  // namespace

std::vector<double> addition_gains(const NativeProblem& problem, const std::vector<int>& base,
                                   const double* beta, const std::vector<int>& candidates,
                                   ModelWorkspace& ws) {
  std::vector<double> gains(candidates.size(), unknown_gain);
  const NativeFamily& fam = problem.family;
  if (!gains_known(fam)) return gains;
  // Only one-column candidates are scored: with none, the model's own pass
  // (as wide as its factors) would be spent for nothing.
  const bool any_scored = std::any_of(candidates.begin(), candidates.end(), [&](int v) {
    return problem.variable_columns[v].size() == 1;
  });
  if (!any_scored) return gains;
  const arma::uword n = problem.n;

  // The model's design columns with a coefficient (aliased ones add
  // nothing to its span), the intercept first.
  NativeModel model{problem, {}};
  std::vector<double> coefficients{beta[0]};
  if (std::isnan(beta[0])) return gains;
  arma::uword at = 1;
  for (const int v : base) {
    for (const arma::uword c : problem.variable_columns[v]) {
      if (!std::isnan(beta[at])) {
        model.columns.push_back(problem.X.colptr(c));
        coefficients.push_back(beta[at]);
      }
      ++at;
    }
  }
  const std::vector<const double*>& columns = model.columns;
  const arma::uword k = columns.size() + 1;

  // Per-row scratch from the thread's workspace: at large n six fresh
  // vectors a query were most of a refinement step's time (zeroing and
  // first touches of hundreds of megabytes).
  ws.reserve(n, 1);
  std::vector<double>& eta = ws.eta;
  std::vector<double>& mu = ws.mu;
  std::vector<double>& derivative = ws.mu_eta_value;
  std::vector<double>& var = ws.variance_value;
  std::vector<double>& w = ws.w2;
  std::vector<double>& r = ws.z;
  model.linear_predictor(coefficients.data(), eta.data());
  link_inverse(fam, eta.data(), mu.data(), n);
  mu_eta(fam, eta.data(), mu.data(), derivative.data(), n);
  variance(fam, mu.data(), var.data(), n);
  const double* y = problem.y.memptr();
  const double* prior = problem.weights.memptr();
  for (arma::uword i = 0; i < n; ++i) {
    w[i] = prior[i] * derivative[i] * derivative[i] / var[i];
    r[i] = prior[i] * (y[i] - mu[i]) * derivative[i] / var[i];
    if (!std::isfinite(w[i]) || !std::isfinite(r[i])) return gains;
  }

  // X'WX of the model, factored once (X'Wr is not needed).
  std::vector<double> gram(k * k), unused(k);
  linalg::normal_equations(model.columns.data(), n, w.data(), r.data(), k, gram.data(),
                           unused.data());
  if (!linalg::cholesky(gram.data(), k)) return gains;

  const bool least_squares = fam.family == GlmFamily::gaussian;
  const double base_deviance = least_squares ? deviance(fam, y, mu.data(), prior, n) : 0;
  const double base_aic =
      least_squares ? family_aic(fam, problem.aic_terms, y, mu.data(), prior, n, base_deviance) : 0;
  // Every one-column candidate's sums, over the rows chunk by chunk.
  std::vector<std::size_t> scored;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (problem.variable_columns[candidates[c]].size() == 1) scored.push_back(c);
  }
  const std::size_t stride = k + 2;
  std::vector<double> all_sums(scored.size() * stride, 0.0);
  const AddRows add_rows = add_rows_of_width(k);
  for (arma::uword from = 0; from < n; from += chunk_rows) {
    const arma::uword to = std::min(n, from + chunk_rows);
    for (std::size_t j = 0; j < scored.size(); ++j) {
      const double* x = problem.X.colptr(problem.variable_columns[candidates[scored[j]]][0]);
      double* sums = all_sums.data() + j * stride;
      if (add_rows != nullptr) {
        add_rows(x, w.data(), r.data(), columns.data(), from, to, sums);
      } else {
        add_wide_candidate_rows(x, w.data(), r.data(), columns.data(), k, from, to, sums);
      }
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
    const double statistic = u * u / beyond;
    if (!least_squares) {
      gains[c] = statistic;
      continue;
    }
    const double new_deviance = base_deviance - statistic;
    if (!(new_deviance > 0)) continue;
    gains[c] = base_aic - family_aic(fam, problem.aic_terms, y, mu.data(), prior, n, new_deviance);
  }
  return gains;
}

}  // namespace tkr
