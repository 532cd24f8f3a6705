/*
 * Builds and solves the weighted normal equations of a fit, with a Householder QR for columns too
 * nearly collinear for them. One chain runs from normal_equations() through cholesky() to
 * cholesky_solve(), which is a forward and then a back solve on the same factor. The dropping
 * functions form a second chain: cholesky_dropping() marks the aliased columns, and the solves and
 * inverses after it need those same marks. qr_limited_pivoting() leaves its reflections packed in
 * `x` and `qraux`, where qr_solve() reads them. Results go to arrays the caller owns, and nothing
 * is kept between calls.
 */
#include "linalg/linalg.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/conditions.h"

namespace tkr {
namespace linalg {

namespace {

// glm.fit() hands its QR this tolerance: min(1e-7, epsilon / 1000).
constexpr double qr_tolerance = 1e-11;
// Below this share of its squared norm left after the columns before it, a
// column goes to the QR: the normal equations would lose too many digits.
constexpr double cholesky_floor = 1e-8;

double norm2(const double* x, std::size_t n) { return std::sqrt(dot(x, x, n)); }

// The normal equations summed row by row with the width known when
// compiling: every sum lives in a register.
template <std::size_t K>
void normal_equations_of_width(const double* const* columns, std::size_t n, const double* w2,
                               const double* z, double* xtwx, double* xtwz) {
  double cross[K * K] = {};
  double right[K] = {};
  // A width of 1 has no columns besides the intercept, and an array of length zero is not allowed,
  // hence the spare element.
  const double* column[K > 1 ? K - 1 : 1];
  for (std::size_t j = 1; j < K; ++j) column[j - 1] = columns[j - 1];
  for (std::size_t i = 0; i < n; ++i) {
    double row[K];
    row[0] = 1;
#pragma GCC unroll 8
    for (std::size_t j = 1; j < K; ++j) row[j] = column[j - 1][i];
    add_row<K, false>(row, w2[i], z[i], cross, right);
  }
  // add_row() fills only the upper triangle, so the entries below the diagonal are copied out as
  // zeros.
  std::copy(cross, cross + K * K, xtwx);
  std::copy(right, right + K, xtwz);
}

}  // namespace

// Four running sums: the additions do not wait on each other.
double dot(const double* x, const double* y, std::size_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += x[i] * y[i];
    s1 += x[i + 1] * y[i + 1];
    s2 += x[i + 2] * y[i + 2];
    s3 += x[i + 3] * y[i + 3];
  }
  // The one to three values left over go to the first sum: with n = 10 the loop above takes 0 to 7
  // and this one 8 and 9.
  for (; i < n; ++i) s0 += x[i] * y[i];
  return (s0 + s1) + (s2 + s3);
}

void axpy(double a, const double* x, double* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] += a * x[i];
}

void normal_equations(const double* const* columns, std::size_t n, const double* w2,
                      const double* z, std::size_t k, double* xtwx, double* xtwz) {
  // The template width must equal k, because it also sets the row length of `xtwx`.
  switch (k) {
    case 1: return normal_equations_of_width<1>(columns, n, w2, z, xtwx, xtwz);
    case 2: return normal_equations_of_width<2>(columns, n, w2, z, xtwx, xtwz);
    case 3: return normal_equations_of_width<3>(columns, n, w2, z, xtwx, xtwz);
    case 4: return normal_equations_of_width<4>(columns, n, w2, z, xtwx, xtwz);
    case 5: return normal_equations_of_width<5>(columns, n, w2, z, xtwx, xtwz);
    case 6: return normal_equations_of_width<6>(columns, n, w2, z, xtwx, xtwz);
    case 7: return normal_equations_of_width<7>(columns, n, w2, z, xtwx, xtwz);
    case 8: return normal_equations_of_width<8>(columns, n, w2, z, xtwx, xtwz);
    default: break;
  }
  std::fill(xtwx, xtwx + k * k, 0.0);
  std::fill(xtwz, xtwz + k, 0.0);
  // Each sum a dot product over a block of rows: a row at a time, every sum
  // went through memory at each row (a quarter of a refinement's time among
  // 1,000 candidates, at 10 to 15 columns). A wide model's sums take
  // seconds, so the user may stop them between blocks, about a million sums
  // apart: a row of 2,000 columns is two million.
  const std::size_t block = std::max<std::size_t>(1, (std::size_t{1} << 21) / (k * k));
  // At k = 10 a block is 2097152 / 100 = 20971 rows; once k * k exceeds 2^21 the division gives 0
  // and the floor of one row applies.
  std::vector<double> scratch(std::min(n, block));
  for (std::size_t from = 0; from < n; from += block) {
    poll_interrupt();
    const std::size_t m = std::min(n - from, block);
    // column a times the weights: the weights themselves for the intercept
    for (std::size_t a = 0; a < k; ++a) {
      const double* weighted = w2 + from;
      if (a > 0) {
        const double* own = columns[a - 1] + from;
        for (std::size_t i = 0; i < m; ++i) scratch[i] = weighted[i] * own[i];
        weighted = scratch.data();
      }
      xtwz[a] += dot(weighted, z + from, m);
      // `columns` has no entry for the intercept, so its product with itself is the plain sum of
      // the weights, and the loop over b starts at 1.
      if (a == 0) xtwx[0] += std::accumulate(weighted, weighted + m, 0.0);
      for (std::size_t b = std::max<std::size_t>(a, 1); b < k; ++b) {
        xtwx[a * k + b] += dot(weighted, columns[b - 1] + from, m);
      }
    }
  }
}

namespace {

// Row j of the upper factor (row-major, k x k, rows above it done): what
// its pivot keeps of the column beyond those before it.
double pivot_rest(const double* a, std::size_t k, std::size_t j) {
  // Row j still holds the input here, since factor_row() overwrites one row at a time, while the
  // rows above it already hold R.
  double rest = a[j * k + j];
  for (std::size_t l = 0; l < j; ++l) rest -= a[l * k + j] * a[l * k + j];
  return rest;
}

// Row j of the factor from its pivot's `rest` (positive).
void factor_row(double* a, std::size_t k, std::size_t j, double rest) {
  const double diagonal = std::sqrt(rest);
  a[j * k + j] = diagonal;
  for (std::size_t b = j + 1; b < k; ++b) {
    double value = a[j * k + b];
    for (std::size_t l = 0; l < j; ++l) value -= a[l * k + j] * a[l * k + b];
    a[j * k + b] = value / diagonal;
  }
}

}  // namespace

bool cholesky(double* xtwx, std::size_t k) {
  for (std::size_t j = 0; j < k; ++j) {
    poll_interrupt();
    const double original = xtwx[j * k + j];
    const double rest = pivot_rest(xtwx, k, j);
    // Both tests are negated so that a NaN fails them too. With a diagonal of 4, the rest must
    // exceed 4e-8. On false the rows above j are already overwritten, so the matrix cannot be used
    // again as X'WX.
    if (!(original > 0) || !(rest > cholesky_floor * original)) return false;
    factor_row(xtwx, k, j, rest);
  }
  return true;
}

std::size_t cholesky_dropping(double* a, std::size_t k, double tolerance, char* aliased) {
  double largest = 0;
  for (std::size_t j = 0; j < k; ++j) largest = std::max(largest, a[j * k + j]);
  // The floor is taken from the input's diagonal, before any row is overwritten. If no diagonal is
  // positive it is 0, and a rest of 0 still counts as aliased.
  const double floor = tolerance * largest;
  std::size_t rank = 0;
  for (std::size_t j = 0; j < k; ++j) {
    poll_interrupt();
    const double rest = pivot_rest(a, k, j);
    aliased[j] = !(rest > floor);
    if (aliased[j]) {
      // With its row zero, an aliased column takes nothing from the pivots and rows after it. Its
      // diagonal is zero as well, so a solve has to skip it instead of dividing by it.
      for (std::size_t b = j; b < k; ++b) a[j * k + b] = 0;
      continue;
    }
    ++rank;
    factor_row(a, k, j, rest);
  }
  return rank;
}

void cholesky_solve_dropping(const double* r, std::size_t k, const char* aliased,
                             const double* rhs, double* b) {
  for (std::size_t j = 0; j < k; ++j) {
    if (aliased[j]) {
      b[j] = 0;
      continue;
    }
    double value = rhs[j];
    for (std::size_t l = 0; l < j; ++l) value -= r[l * k + j] * b[l];
    b[j] = value / r[j * k + j];
  }
  // The test comes before the decrement, so the unsigned j runs from k - 1 down to 0 without
  // wrapping. Rows above may hold nonzero entries in an aliased column, but b is 0 there and they
  // add nothing.
  for (std::size_t j = k; j-- > 0;) {
    if (aliased[j]) continue;
    double value = b[j];
    for (std::size_t l = j + 1; l < k; ++l) value -= r[j * k + l] * b[l];
    b[j] = value / r[j * k + j];
  }
}

void cholesky_inverse_dropping(const double* r, std::size_t k, const char* aliased,
                               double* inverse) {
  std::vector<double> unit(k), column(k);
  for (std::size_t c = 0; c < k; ++c) {
    // (a solve a column: at thousands of columns, seconds in all)
    poll_interrupt();
    std::fill(unit.begin(), unit.end(), 0.0);
    unit[c] = 1;
    cholesky_solve_dropping(r, k, aliased, unit.data(), column.data());
    for (std::size_t row = 0; row < k; ++row) {
      inverse[c * k + row] = aliased[c] || aliased[row] ? 0 : column[row];
    }
  }
}

std::size_t information_inverse(const double* information, std::size_t k, double tolerance,
                                double* factor, char* aliased, double* inverse) {
  // Factoring a copy leaves `information` intact. `inverse` must be a different array from
  // `factor`, which is still read while the inverse is written column by column.
  std::copy(information, information + k * k, factor);
  const std::size_t rank = cholesky_dropping(factor, k, tolerance, aliased);
  cholesky_inverse_dropping(factor, k, aliased, inverse);
  return rank;
}

void covariance_of_kept(const double* inverse, std::size_t k, const char* aliased,
                        const double* beta, double* covariance) {
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t b = 0; b < k; ++b) {
      const bool kept = !aliased[a] && !aliased[b] && !std::isnan(beta[a]) && !std::isnan(beta[b]);
      covariance[b * k + a] = kept ? inverse[b * k + a] : na();
    }
  }
}

// R' is lower triangular, its entry (a, b) being r[b * k + a]. For R = [2 1; 0 3] and rhs = (4,
// 11), t is 4 / 2 = 2, then (11 - 1 * 2) / 3 = 3. Since rhs[a] is read before t[a] is written,
// both may be the same array.
void forward_solve(const double* r, std::size_t k, const double* rhs, double* t) {
  for (std::size_t a = 0; a < k; ++a) {
    double value = rhs[a];
    for (std::size_t b = 0; b < a; ++b) value -= r[b * k + a] * t[b];
    t[a] = value / r[a * k + a];
  }
}

void forward_solve_many(const double* r, std::size_t k, double* block, std::size_t stride,
                        std::size_t count) {
  for (std::size_t a = 0; a < k; ++a) {
    double* ta = block + a * stride;
    for (std::size_t b = 0; b < a; ++b) {
      const double rba = r[b * k + a];
      const double* tb = block + b * stride;
      for (std::size_t q = 0; q < count; ++q) ta[q] -= rba * tb[q];
    }
    // Row a is divided only after all rows before it are subtracted, because later rows use its
    // finished values.
    const double diagonal = r[a * k + a];
    for (std::size_t q = 0; q < count; ++q) ta[q] /= diagonal;
  }
}

// Works from the last row up, each using the finished values below it. Continuing the example of
// forward_solve(), (2, 3) becomes 3 / 3 = 1 in the last place, then (2 - 1 * 1) / 2 = 0.5.
void back_solve(const double* r, std::size_t k, double* b) {
  for (std::size_t j = k; j-- > 0;) {
    double value = b[j];
    for (std::size_t l = j + 1; l < k; ++l) value -= r[j * k + l] * b[l];
    b[j] = value / r[j * k + j];
  }
}

void cholesky_solve(const double* r, std::size_t k, const double* rhs, double* b) {
  forward_solve(r, k, rhs, b);
  back_solve(r, k, b);
}

void to_column_major(double* r, std::size_t k) {
  for (std::size_t a = 0; a < k; ++a) {
    // The two triangles trade places; whatever lay below the diagonal ends up above it and is not
    // cleared.
    for (std::size_t b = a + 1; b < k; ++b) std::swap(r[a * k + b], r[b * k + a]);
  }
}

void triangular_standard_errors(const double* t, std::size_t ld, std::size_t rank,
                                double* inverse, double* se) {
  std::fill(inverse, inverse + rank * rank, 0.0);
  for (std::size_t j = 0; j < rank; ++j) {
    poll_interrupt();
    inverse[j * rank + j] = 1 / t[j * ld + j];
    // Column j of the inverse is filled upwards from its diagonal, as each entry needs those below
    // it. For T = [2 1; 0 4], the corner is -(1 * 0.25) / 2 = -0.125, and the first standard error
    // is sqrt(0.25 + 0.015625), about 0.515.
    for (std::size_t i = j; i-- > 0;) {
      double sum = 0;
      for (std::size_t l = i + 1; l <= j; ++l) sum += t[l * ld + i] * inverse[j * rank + l];
      inverse[j * rank + i] = -sum / t[i * ld + i];
    }
  }
  for (std::size_t i = 0; i < rank; ++i) {
    double sum = 0;
    for (std::size_t j = i; j < rank; ++j) sum += inverse[j * rank + i] * inverse[j * rank + i];
    se[i] = std::sqrt(sum);
  }
}

std::size_t qr_limited_pivoting(double* x, std::size_t n, std::size_t p, double* qraux,
                                double* norms, double* original_norms, std::size_t* pivot) {
  for (std::size_t j = 0; j < p; ++j) {
    qraux[j] = norm2(x + j * n, n);
    norms[j] = qraux[j];
    // A column of zeros gets 1, so that its norm of 0 falls below the tolerance and it is moved;
    // compared with 0 it would be kept.
    original_norms[j] = qraux[j] == 0 ? 1 : qraux[j];
    pivot[j] = j;
  }
  const std::size_t steps = std::min(n, p);
  std::size_t kept = p;  // columns at `kept` and beyond were found negligible
  for (std::size_t l = 0; l < steps; ++l) {
    poll_interrupt();
    // The column moved up into place l must be tested as well, hence a loop. Lowering `kept` stops
    // it from testing moved columns again. With four columns and the second negligible, `pivot`
    // becomes 0, 2, 3, 1.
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
    const std::size_t length = n - l;
    double norm = norm2(column, length);
    if (norm == 0) continue;
    // Taking the sign of the leading entry makes the scaled entry nonnegative, so adding 1 cannot
    // cancel digits. A column (3, 4) has norm 5, gives the reflection vector (1.6, 0.8), and
    // leaves -5 on R's diagonal.
    if (column[0] != 0) norm = std::copysign(norm, column[0]);
    for (std::size_t i = 0; i < length; ++i) column[i] /= norm;
    column[0] += 1;
    for (std::size_t j = l + 1; j < p; ++j) {
      double* other = x + j * n + l;
      axpy(-dot(column, other, length) / column[0], column, other, length);
      if (qraux[j] == 0) continue;
      // other[0] is now final in R, so the norm of what remains below follows without a new pass:
      // from 5 with an entry of 3, 5 * sqrt(1 - 0.36) = 4.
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
    // R's diagonal takes the place of the reflection vector's first entry, which is kept in
    // `qraux` for qr_solve().
    qraux[l] = column[0];
    column[0] = -norm;
  }
  return std::min(kept, n);
}

bool qr_solve(double* x, std::size_t n, std::size_t rank, const double* qraux, double* qty,
              double* b) {
  // The factorization makes no reflection at the last row, so at most n - 1 are applied.
  const std::size_t reflections = std::min(rank, n - 1);
  for (std::size_t j = 0; j < reflections; ++j) {
    if (qraux[j] == 0) continue;
    double* column = x + j * n + j;
    const double diagonal = column[0];
    // The vector's first entry is put back for the product and R's diagonal restored after it. `x`
    // is therefore written to during the call, though it ends unchanged.
    column[0] = qraux[j];
    axpy(-dot(column, qty + j, n - j) / column[0], column, qty + j, n - j);
    column[0] = diagonal;
  }
  std::copy(qty, qty + rank, b);
  for (std::size_t jj = rank; jj-- > 0;) {
    const double diagonal = x[jj * n + jj];
    if (diagonal == 0) return false;
    b[jj] /= diagonal;
    // Once b[jj] is known, its share is taken out of every row above. The coefficients stay in
    // pivoted order, b[jj] belonging to the original column pivot[jj].
    axpy(-b[jj], x + jj * n, b, jj);
  }
  return true;
}

}  // namespace linalg
}  // namespace tkr
