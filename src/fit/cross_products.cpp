#include "fit/cross_products.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "linalg/linalg.h"

namespace tkr {

namespace {

// The most the held cross-products may take: beyond it the oldest are let go.
constexpr double held_bytes = 128.0 * 1024 * 1024;
// A residual sum of squares below this part of the total comes from too
// large a cancellation: the pass over the rows computes it instead.
constexpr double smallest_residual_share = 1e-7;
// Columns gathered at a time to hold: bounds the copy of X they need and
// their products before they are held.
constexpr double gathered_bytes = 64.0 * 1024 * 1024;
// Up to this many products' terms the package's own loop computes them (the
// small blocks of a search, where R's reference BLAS is three times slower);
// past it, BLAS, which a tuned library makes far faster at that size.
constexpr double own_products_work = 1 << 24;

// out[c][j] = sum_i X(i, j) centred(i, c) for each column j of `columns`
// and each column c of `centred`. Four columns of `centred` share each pass
// over a column of X, each with two running sums: reference BLAS keeps one
// sum at a time and waits on it, and this runs about three times faster.
// Fewer than four left take a pass each (linalg::dot(), four running sums).
void weighted_products(const arma::mat& X, const std::vector<arma::uword>& columns,
                       const arma::mat& centred, std::vector<arma::vec>& out) {
  const arma::uword n = X.n_rows;
  const arma::uword k = centred.n_cols;
  arma::uword c = 0;
  for (; c + 4 <= k; c += 4) {
    const double* a0 = centred.colptr(c);
    const double* a1 = centred.colptr(c + 1);
    const double* a2 = centred.colptr(c + 2);
    const double* a3 = centred.colptr(c + 3);
    for (const arma::uword j : columns) {
      const double* x = X.colptr(j);
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0, t0 = 0, t1 = 0, t2 = 0, t3 = 0;
      arma::uword i = 0;
      for (; i + 2 <= n; i += 2) {
        s0 += x[i] * a0[i];
        s1 += x[i] * a1[i];
        s2 += x[i] * a2[i];
        s3 += x[i] * a3[i];
        t0 += x[i + 1] * a0[i + 1];
        t1 += x[i + 1] * a1[i + 1];
        t2 += x[i + 1] * a2[i + 1];
        t3 += x[i + 1] * a3[i + 1];
      }
      if (i < n) {
        s0 += x[i] * a0[i];
        s1 += x[i] * a1[i];
        s2 += x[i] * a2[i];
        s3 += x[i] * a3[i];
      }
      out[c][j] = s0 + t0;
      out[c + 1][j] = s1 + t1;
      out[c + 2][j] = s2 + t2;
      out[c + 3][j] = s3 + t3;
    }
  }
  for (; c < k; ++c) {
    for (const arma::uword j : columns) out[c][j] = linalg::dot(X.colptr(j), centred.colptr(c), n);
  }
}

}  // namespace

CrossProducts::CrossProducts(const NativeProblem& problem) {
  const arma::mat& X = problem.X;
  const arma::uword n = problem.n;
  const double* w = problem.weights.memptr();
  const double* z = problem.y_less_offset.memptr();
  weight_sum_ = arma::accu(problem.weights);
  double total = 0;
  for (arma::uword i = 0; i < n; ++i) total += w[i] * z[i];
  response_mean_ = total / weight_sum_;
  for (arma::uword i = 0; i < n; ++i) {
    const double centred = z[i] - response_mean_;
    response_square_ += w[i] * centred * centred;
  }
  mean_.set_size(X.n_cols);
  square_.set_size(X.n_cols);
  with_response_.set_size(X.n_cols);
  for (arma::uword j = 0; j < X.n_cols; ++j) {
    const double* x = X.colptr(j);
    double sum = 0;
    for (arma::uword i = 0; i < n; ++i) sum += w[i] * x[i];
    const double mean = sum / weight_sum_;
    double square = 0, with_response = 0;
    for (arma::uword i = 0; i < n; ++i) {
      const double centred = x[i] - mean;
      square += w[i] * centred * centred;
      with_response += w[i] * centred * (z[i] - response_mean_);
    }
    mean_[j] = mean;
    square_[j] = square;
    with_response_[j] = with_response;
  }
}

void CrossProducts::hold(const NativeProblem& problem, const std::vector<arma::uword>& anchors,
                         const std::vector<arma::uword>& targets) {
  const arma::mat& X = problem.X;
  const double column_bytes = 8.0 * X.n_cols;
  const std::size_t most = static_cast<std::size_t>(std::max(1.0, held_bytes / column_bytes));
  // Past half the columns, computing them all costs about the same.
  const bool every = targets.empty() || 2 * targets.size() > X.n_cols;
  const auto missing = [&](const arma::vec& products) {
    if (every) return products.has_nan();
    return std::any_of(targets.begin(), targets.end(),
                       [&products](arma::uword t) { return std::isnan(products[t]); });
  };
  std::vector<arma::uword> wanted;
  for (const arma::uword a : anchors) {
    if (wanted.size() >= most) break;
    const auto held = held_.find(a);
    if (held == held_.end() || missing(held->second)) wanted.push_back(a);
  }
  if (wanted.empty()) return;
  if (held_.size() + wanted.size() > most) held_.clear();
  const arma::uword n = problem.n;
  std::vector<arma::uword> every_column;
  if (every) {
    every_column.resize(X.n_cols);
    for (arma::uword j = 0; j < X.n_cols; ++j) every_column[j] = j;
  }
  const std::vector<arma::uword>& computed = every ? every_column : targets;
  // the centred columns (n rows) and their products (one per column of X)
  const std::size_t chunk = static_cast<std::size_t>(
      std::max(1.0, gathered_bytes / (8.0 * std::max<arma::uword>({n, X.n_cols, 1}))));
  for (std::size_t from = 0; from < wanted.size(); from += chunk) {
    const std::size_t count = std::min(chunk, wanted.size() - from);
    // sum_i x_ib w_i (x_ia - mean_a) for every column b: the centred
    // cross-product, since the centred x_a sums to nothing under w
    arma::mat centred(n, count);
    for (std::size_t c = 0; c < count; ++c) {
      const arma::uword a = wanted[from + c];
      const double* x = X.colptr(a);
      double* out = centred.colptr(c);
      for (arma::uword i = 0; i < n; ++i) out[i] = problem.weights[i] * (x[i] - mean_[a]);
    }
    std::vector<arma::vec> products(count, arma::vec(X.n_cols));
    if (!every) {
      for (arma::vec& column : products) column.fill(arma::datum::nan);
    }
    const double work = static_cast<double>(n) * static_cast<double>(computed.size()) * count;
    if (work <= own_products_work) {
      // A column held as an anchor already holds its products with these
      // anchors (centred on its side: the same cross-product), so only the
      // other columns are computed: a search's anchors come a few at a time.
      std::vector<arma::uword> fresh;
      std::vector<std::pair<arma::uword, const arma::vec*>> known;
      for (const arma::uword j : computed) {
        const auto held = held_.find(j);
        const bool holds_all =
            held != held_.end() &&
            std::none_of(wanted.begin() + from, wanted.begin() + from + count,
                         [&held](arma::uword a) { return std::isnan(held->second[a]); });
        if (holds_all) {
          known.emplace_back(j, &held->second);
        } else {
          fresh.push_back(j);
        }
      }
      weighted_products(X, fresh, centred, products);
      for (const auto& column : known) {
        for (std::size_t c = 0; c < count; ++c) {
          products[c][column.first] = (*column.second)[wanted[from + c]];
        }
      }
    } else {
      const arma::mat blas = every ? arma::mat(X.t() * centred)
                                   : arma::mat(X.cols(arma::uvec(targets)).t() * centred);
      for (std::size_t c = 0; c < count; ++c) {
        for (std::size_t t = 0; t < computed.size(); ++t) products[c][computed[t]] = blas(t, c);
      }
    }
    for (std::size_t c = 0; c < count; ++c) held_[wanted[from + c]] = std::move(products[c]);
  }
}

bool CrossProducts::fit(const NativeProblem& problem, const std::vector<arma::uword>& columns,
                        ModelWorkspace& ws, NativeFit* out) const {
  const arma::uword m = columns.size();
  const arma::uword k = m + 1;
  ws.reserve(0, k);
  double* normal = ws.normal.data();  // the centred m x m matrix, upper triangle
  double* rhs = ws.rhs.data();
  double* beta = ws.beta.data();
  // each column's held cross-products, looked up once (null: not held)
  std::vector<const double*>& rows = ws.held_rows;
  rows.assign(m, nullptr);
  for (arma::uword a = 0; a < m; ++a) {
    const auto held = held_.find(columns[a]);
    if (held != held_.end()) rows[a] = held->second.memptr();
  }
  for (arma::uword a = 0; a < m; ++a) {
    normal[a * m + a] = square_[columns[a]];
    rhs[a] = with_response_[columns[a]];
    for (arma::uword b = a + 1; b < m; ++b) {
      double value = rows[a] != nullptr ? rows[a][columns[b]] : NAN;
      if (std::isnan(value) && rows[b] != nullptr) value = rows[b][columns[a]];
      if (std::isnan(value)) return false;
      normal[a * m + b] = value;
    }
  }
  if (m > 0 && !linalg::cholesky(normal, m)) return false;
  linalg::cholesky_solve(normal, m, rhs, beta + 1);
  double explained = 0;
  for (arma::uword a = 0; a < m; ++a) explained += beta[a + 1] * rhs[a];
  const double dev = response_square_ - explained;
  if (!(dev > smallest_residual_share * response_square_)) return false;
  double intercept = response_mean_;
  for (arma::uword a = 0; a < m; ++a) intercept -= beta[a + 1] * mean_[columns[a]];
  beta[0] = intercept;

  const double df_residual = static_cast<double>(problem.observations) - k;
  const double dispersion = df_residual > 0 ? dev / df_residual : nan();
  // With the factor R (R'R = the matrix), the slopes' standard errors are
  // the row norms of R^-1, and the intercept's variance adds the means'
  // m'(R'R)^-1 m = |R'^-1 m|^2 to 1 / sum(w).
  double* means = ws.rhs.data();
  for (arma::uword j = 0; j < m; ++j) means[j] = mean_[columns[j]];
  linalg::forward_solve(normal, m, means, ws.solution.data());
  double spread = 0;
  for (arma::uword j = 0; j < m; ++j) spread += ws.solution[j] * ws.solution[j];
  linalg::to_column_major(normal, m);
  linalg::triangular_standard_errors(normal, m, m, ws.inverse.data(), ws.se.data() + 1);
  ws.se[0] = std::sqrt(1 / weight_sum_ + spread);
  NativeFit fit(k);
  for (arma::uword j = 0; j < k; ++j) {
    if (!std::isfinite(beta[j])) return false;
    fit.coefficients[j] = beta[j];
    fit.standard_errors[j] = ws.se[j] * std::sqrt(dispersion);
  }
  fit.fitted = true;
  fit.converged = true;
  fit.rank = k;
  fit.df_residual = df_residual;
  // the gaussian AIC reads the deviance alone, not the fitted values
  fit.aic = family_aic(problem.family, problem.aic_terms, problem.y.memptr(), nullptr,
                       problem.weights.memptr(), problem.n, dev) + 2.0 * k;
  *out = std::move(fit);
  return true;
}

bool CrossProducts::gains(const NativeProblem& problem, const std::vector<arma::uword>& columns,
                          const std::vector<long>& candidates, std::vector<double>* out,
                          double* model_aic) const {
  const arma::uword m = columns.size();
  std::vector<const double*> rows(m);
  for (arma::uword a = 0; a < m; ++a) {
    const auto held = held_.find(columns[a]);
    if (held == held_.end()) return false;
    rows[a] = held->second.memptr();
  }
  // the model's centred matrix (upper triangle, row-major) and its factor R
  std::vector<double> normal(m * m), within(m);
  for (arma::uword a = 0; a < m; ++a) {
    for (arma::uword b = a; b < m; ++b) {
      normal[a * m + b] = rows[a][columns[b]];
      if (std::isnan(normal[a * m + b])) return false;
    }
  }
  if (m > 0 && !linalg::cholesky(normal.data(), m)) return false;
  // R'^-1 of the response's cross-products by forward substitution
  std::vector<double> response(m);
  for (arma::uword a = 0; a < m; ++a) response[a] = with_response_[columns[a]];
  linalg::forward_solve(normal.data(), m, response.data(), within.data());
  double explained = 0;
  for (arma::uword a = 0; a < m; ++a) explained += within[a] * within[a];
  const double dev = response_square_ - explained;
  if (!(dev > smallest_residual_share * response_square_)) return false;
  const auto aic_of = [&](double deviance) {
    return family_aic(problem.family, problem.aic_terms, problem.y.memptr(), nullptr,
                      problem.weights.memptr(), problem.n, deviance);
  };
  const double base_aic = aic_of(dev);
  *model_aic = base_aic;
  out->assign(candidates.size(), std::numeric_limits<double>::infinity());
  // The same substitution for a block of candidates at once.
  constexpr std::size_t block = 64;
  std::vector<double> t(m * block);
  std::vector<arma::uword> column_of(block);
  std::vector<std::size_t> candidate_of(block);
  for (std::size_t from = 0; from < candidates.size(); from += block) {
    std::size_t count = 0;
    for (std::size_t c = from; c < std::min(from + block, candidates.size()); ++c) {
      if (candidates[c] < 0) continue;
      column_of[count] = static_cast<arma::uword>(candidates[c]);
      candidate_of[count++] = c;
    }
    for (arma::uword a = 0; a < m; ++a) {
      double* ta = t.data() + a * block;
      for (std::size_t q = 0; q < count; ++q) ta[q] = rows[a][column_of[q]];
    }
    linalg::forward_solve_many(normal.data(), m, t.data(), block, count);
    for (std::size_t q = 0; q < count; ++q) {
      const arma::uword j = column_of[q];
      double inside = 0;
      double along = with_response_[j];
      for (arma::uword a = 0; a < m; ++a) {
        const double value = t[a * block + q];
        inside += value * value;
        along -= value * within[a];
      }
      // the candidate's weighted square beyond the model's span, and its
      // cross-product with the model's residuals (not held, NaN: no estimate)
      const double beyond = square_[j] - inside;
      if (!(beyond > span_floor * square_[j])) continue;
      const double new_dev = dev - along * along / beyond;
      if (!(new_dev > smallest_residual_share * response_square_)) continue;
      (*out)[candidate_of[q]] = base_aic - aic_of(new_dev);
    }
  }
  return true;
}

std::vector<arma::uword> batch_columns(const NativeProblem& problem, const ModelSet& models) {
  std::vector<char> used(problem.X.n_cols, 0);
  for (std::size_t i = 0; i < models.size(); ++i) {
    for (std::size_t c = 0; c < models.dimension(); ++c) {
      for (const arma::uword column : problem.variable_columns[models.row(i)[c]]) used[column] = 1;
    }
  }
  std::vector<arma::uword> columns;
  for (arma::uword j = 0; j < used.size(); ++j) {
    if (used[j]) columns.push_back(j);
  }
  return columns;
}

std::vector<arma::uword> shared_columns(const NativeProblem& problem, const ModelSet& models) {
  std::unordered_map<arma::uword, arma::uword> uses;
  for (std::size_t i = 0; i < models.size(); ++i) {
    for (std::size_t c = 0; c < models.dimension(); ++c) {
      for (const arma::uword column : problem.variable_columns[models.row(i)[c]]) ++uses[column];
    }
  }
  std::vector<std::pair<arma::uword, arma::uword>> shared;
  for (const auto& use : uses) {
    if (use.second > 1) shared.push_back(use);
  }
  std::sort(shared.begin(), shared.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<arma::uword> columns;
  for (const auto& use : shared) columns.push_back(use.first);
  return columns;
}

}  // namespace tkr
