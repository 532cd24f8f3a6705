// The linear algebra against brute force: dense products, Gauss-Jordan
// inverses and sums written out, on small random matrices.
#include <testthat.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "linalg/linalg.h"
#include "linalg/pairs.h"

namespace {

using Matrix = std::vector<std::vector<double>>;

// A random n x k design (its first column the intercept's ones).
Matrix random_design(std::mt19937& rng, std::size_t n, std::size_t k) {
  // Stored by column: columns[j][i] is row i of variable j. The draws start at column 1 because
  // column 0 keeps the ones it was filled with; k = 1 gives the intercept alone.
  std::normal_distribution<double> normal;
  Matrix columns(k, std::vector<double>(n, 1.0));
  for (std::size_t j = 1; j < k; ++j) {
    for (double& x : columns[j]) x = normal(rng);
  }
  return columns;
}

// X'WX and X'Wz summed in the plainest way.
void brute_normal(const Matrix& columns, const std::vector<double>& w,
                  const std::vector<double>& z, Matrix* xtwx, std::vector<double>* xtwz) {
  // Both outputs are resized and zeroed here, so callers may pass empty ones. The whole matrix is
  // filled, not just the upper triangle, because brute_inverse() reads all of it.
  const std::size_t k = columns.size();
  xtwx->assign(k, std::vector<double>(k, 0.0));
  xtwz->assign(k, 0.0);
  for (std::size_t i = 0; i < z.size(); ++i) {
    for (std::size_t a = 0; a < k; ++a) {
      (*xtwz)[a] += w[i] * columns[a][i] * z[i];
      for (std::size_t b = 0; b < k; ++b) (*xtwx)[a][b] += w[i] * columns[a][i] * columns[b][i];
    }
  }
}

// The inverse of a symmetric positive definite matrix by Gauss-Jordan.
Matrix brute_inverse(Matrix a) {
  // No rows are swapped: the pivots of a positive definite matrix stay positive, so each division
  // is defined. [[4,2],[2,3]] gives the pivots 4 and 2 and the inverse
  // [[0.375,-0.25],[-0.25,0.5]].
  const std::size_t k = a.size();
  Matrix inverse(k, std::vector<double>(k, 0.0));
  for (std::size_t i = 0; i < k; ++i) inverse[i][i] = 1;
  for (std::size_t c = 0; c < k; ++c) {
    // Copied first, because the loop overwrites a[c][c] with 1 at j = c while later columns still
    // need the old value. `factor` below is copied for the same reason.
    const double pivot = a[c][c];
    for (std::size_t j = 0; j < k; ++j) {
      a[c][j] /= pivot;
      inverse[c][j] /= pivot;
    }
    for (std::size_t r = 0; r < k; ++r) {
      if (r == c) continue;
      const double factor = a[r][c];
      for (std::size_t j = 0; j < k; ++j) {
        a[r][j] -= factor * a[c][j];
        inverse[r][j] -= factor * inverse[c][j];
      }
    }
  }
  return inverse;
}

// The tolerance is absolute near zero and relative for large y: at y = 1000 the default allows
// about 1e-6. A NaN in either argument makes the comparison false, so it fails the test.
bool near(double x, double y, double tolerance = 1e-9) {
  return std::fabs(x - y) <= tolerance * (1 + std::fabs(y));
}

// The upper triangle of `a`, row-major, as cholesky() takes it.
std::vector<double> upper_row_major(const Matrix& a) {
  // Element (r, c) sits at r * k + c, so for k = 3 element (1, 2) is at 5. The places below the
  // diagonal stay zero.
  const std::size_t k = a.size();
  std::vector<double> out(k * k, 0.0);
  for (std::size_t r = 0; r < k; ++r) {
    for (std::size_t c = r; c < k; ++c) out[r * k + c] = a[r][c];
  }
  return out;
}

}  // namespace

context("linear algebra") {
  // Catch, which runs these tests, enters this body afresh for each test_that, so each starts from
  // the same seed whatever the others draw.
  std::mt19937 rng(20261231);
  std::uniform_real_distribution<double> uniform(0.1, 2.0);

  test_that("the normal equations equal the sums written out, in and past registers") {
    // the last: rows in several blocks, the last block short
    for (std::size_t k = 1; k <= 12; ++k) {
      const std::size_t n = k <= 11 ? 37 : 40001;
      const Matrix columns = random_design(rng, n, k);
      std::vector<double> w(n), z(n);
      for (std::size_t i = 0; i < n; ++i) {
        // The weights lie between 0.1 and 2, so they are positive, while z may have either sign.
        w[i] = uniform(rng);
        z[i] = uniform(rng) - 1;
      }
      std::vector<const double*> pointers;
      // The intercept's column is not passed, although k counts it: normal_equations() gets k - 1
      // pointers, and none at all for k = 1.
      for (std::size_t j = 1; j < k; ++j) pointers.push_back(columns[j].data());
      std::vector<double> xtwx(k * k), xtwz(k);
      tkr::linalg::normal_equations(pointers.data(), n, w.data(), z.data(), k, xtwx.data(),
                                    xtwz.data());
      Matrix expected;
      std::vector<double> expected_rhs;
      brute_normal(columns, w, z, &expected, &expected_rhs);
      bool same = true;
      for (std::size_t a = 0; a < k; ++a) {
        same = same && near(xtwz[a], expected_rhs[a]);
        // Only the upper triangle is compared, as that is the part cholesky() reads.
        for (std::size_t b = a; b < k; ++b) same = same && near(xtwx[a * k + b], expected[a][b]);
      }
      expect_true(same);
    }
  }

  test_that("Cholesky solves, forward solves and standard errors agree with the inverse") {
    for (std::size_t k = 1; k <= 9; ++k) {
      const std::size_t n = 50;
      const Matrix columns = random_design(rng, n, k);
      // Unit weights make the matrix plain X'X, and 50 rows of random normals for at most 9
      // columns keep it positive definite.
      std::vector<double> w(n, 1.0), z(n);
      for (double& value : z) value = uniform(rng);
      Matrix a;
      std::vector<double> rhs;
      brute_normal(columns, w, z, &a, &rhs);
      // cholesky() works in place, so this copy becomes the factor R, and `a` stays intact for the
      // checks below.
      std::vector<double> factor = upper_row_major(a);
      expect_true(tkr::linalg::cholesky(factor.data(), k));
      // R'R is the matrix
      bool product = true;
      for (std::size_t r = 0; r < k; ++r) {
        for (std::size_t c = r; c < k; ++c) {
          double sum = 0;
          // The sum stops at r because R is upper triangular: column r has nothing below row r,
          // and r <= c. For r = 0 it is the single product of R(0,0) and R(0,c).
          for (std::size_t l = 0; l <= r; ++l) sum += factor[l * k + r] * factor[l * k + c];
          product = product && near(sum, a[r][c]);
        }
      }
      expect_true(product);
      const Matrix inverse = brute_inverse(a);
      std::vector<double> b(k);
      tkr::linalg::cholesky_solve(factor.data(), k, rhs.data(), b.data());
      bool solved = true;
      for (std::size_t r = 0; r < k; ++r) {
        double expected = 0;
        for (std::size_t c = 0; c < k; ++c) expected += inverse[r][c] * rhs[c];
        // Looser than the default, since both the solve and the brute inverse gather rounding
        // errors.
        solved = solved && near(b[r], expected, 1e-8);
      }
      expect_true(solved);
      // |R'^-1 v|^2 is v' A^-1 v
      std::vector<double> t(k);
      // This solves R't = v. As A = R'R, t't equals v'(R'R)^-1 v, which ties the forward solve to
      // the inverse without needing R'^-1 itself.
      tkr::linalg::forward_solve(factor.data(), k, rhs.data(), t.data());
      double square = 0, quadratic = 0;
      for (std::size_t r = 0; r < k; ++r) {
        square += t[r] * t[r];
        for (std::size_t c = 0; c < k; ++c) quadratic += rhs[r] * inverse[r][c] * rhs[c];
      }
      expect_true(near(square, quadratic, 1e-8));
      // several right-hand sides at once: each exactly as if solved alone
      const std::size_t count = 3, stride = 4;
      // Right-hand side q of row r sits at r * stride + q. The stride of 4 is wider than the 3
      // systems, so a routine that took the count for the stride would read the wrong cells.
      std::vector<double> block(k * stride, 0.0);
      for (std::size_t q = 0; q < count; ++q) {
        // The factors 1.5, 2.5 and 3.5 make the systems differ, so a mix-up between them would
        // show.
        for (std::size_t r = 0; r < k; ++r) block[r * stride + q] = rhs[r] * (q + 1.5);
      }
      tkr::linalg::forward_solve_many(factor.data(), k, block.data(), stride, count);
      bool alone = true;
      for (std::size_t q = 0; q < count; ++q) {
        std::vector<double> one(k), solution(k);
        for (std::size_t r = 0; r < k; ++r) one[r] = rhs[r] * (q + 1.5);
        tkr::linalg::forward_solve(factor.data(), k, one.data(), solution.data());
        // Compared with == rather than near(): solving together must give the same bits as solving
        // alone.
        for (std::size_t r = 0; r < k; ++r) alone = alone && block[r * stride + q] == solution[r];
      }
      expect_true(alone);
      // the standard errors are sqrt(diag(A^-1))
      tkr::linalg::to_column_major(factor.data(), k);
      // The layout change above was made in place, so it has to come after all the solves, which
      // take the factor by rows.
      std::vector<double> scratch(k * k), se(k);
      tkr::linalg::triangular_standard_errors(factor.data(), k, k, scratch.data(), se.data());
      bool errors = true;
      for (std::size_t r = 0; r < k; ++r) errors = errors && near(se[r], std::sqrt(inverse[r][r]), 1e-8);
      expect_true(errors);
    }
  }

  test_that("Cholesky refuses a matrix with a column in the span of the others") {
    const std::size_t n = 30;
    Matrix columns = random_design(rng, n, 4);
    columns[3] = columns[1];
    // Column 3 becomes column 1 plus twice column 2, so X'X is singular up to rounding. The
    // factorization has to report this by its return value.
    for (std::size_t i = 0; i < n; ++i) columns[3][i] += 2 * columns[2][i];
    std::vector<double> w(n, 1.0), z(n, 1.0);
    Matrix a;
    std::vector<double> rhs;
    brute_normal(columns, w, z, &a, &rhs);
    std::vector<double> factor = upper_row_major(a);
    expect_false(tkr::linalg::cholesky(factor.data(), 4));
  }

  test_that("the pivoting QR finds the rank and solves least squares as the normal equations do") {
    const std::size_t n = 40, p = 5;
    Matrix columns = random_design(rng, n, p);
    std::vector<double> y(n);
    for (double& value : y) value = uniform(rng);
    // full rank: the QR's solution is the normal equations'
    std::vector<double> x(n * p), qraux(p), norms(p), original(p), qty(y), b(p);
    // qty starts as a copy of y, because qr_solve() takes the response through the same array it
    // works in; y itself is still needed for the normal equations.
    std::vector<std::size_t> pivot(p);
    // x is one block in column-major order, with column j starting at j * n.
    for (std::size_t j = 0; j < p; ++j) std::copy(columns[j].begin(), columns[j].end(), x.begin() + j * n);
    const std::size_t rank = tkr::linalg::qr_limited_pivoting(x.data(), n, p, qraux.data(),
                                                              norms.data(), original.data(),
                                                              pivot.data());
    expect_true(rank == p);
    expect_true(tkr::linalg::qr_solve(x.data(), n, rank, qraux.data(), qty.data(), b.data()));
    Matrix a;
    std::vector<double> rhs;
    // Weights of one turn the weighted sums into ordinary least squares, the problem the QR
    // solves.
    brute_normal(columns, std::vector<double>(n, 1.0), y, &a, &rhs);
    const Matrix inverse = brute_inverse(a);
    bool same = true;
    for (std::size_t r = 0; r < p; ++r) {
      double expected = 0;
      for (std::size_t c = 0; c < p; ++c) expected += inverse[r][c] * rhs[c];
      same = same && near(b[pivot[r]], expected, 1e-8);
    }
    expect_true(same);
    // a copy of an earlier column is aliased: moved to the end, the rank one less
    columns[2] = columns[4];
    // The first factorization overwrote x, so it is filled again from the columns, now with 2 and
    // 4 equal.
    for (std::size_t j = 0; j < p; ++j) std::copy(columns[j].begin(), columns[j].end(), x.begin() + j * n);
    const std::size_t lower = tkr::linalg::qr_limited_pivoting(x.data(), n, p, qraux.data(),
                                                               norms.data(), original.data(),
                                                               pivot.data());
    expect_true(lower == p - 1);
    // Of the two equal columns the earlier, 2, keeps its place and the later, 4, is the one set
    // aside: which of them is dropped depends on their order.
    expect_true(pivot[p - 1] == 4);
  }

  test_that("exp() from the last pass's exp() is std::exp() to 2 ulp, and std::exp() past a step of 1/32") {
    // The steps cover the whole range in which the old exp() is reused, and the starting points
    // run from -30 to 30, so the bound is tried on very small and very large results alike.
    std::uniform_real_distribution<double> eta(-30, 30), step(-1.0 / 32, 1.0 / 32);
    const auto close_to_exp = [](double value, double x) {
      // 2.220446049250313e-16 is the gap between 1 and the next double. Multiplying by exp(x)
      // makes the bound relative, so it means the same at -30 as at 30.
      return std::fabs(value - std::exp(x)) <= 2 * 2.220446049250313e-16 * std::exp(x);
    };
    bool close = true;
    for (int i = 0; i < 100000; ++i) {
      const double a = eta(rng), b = eta(rng), da = step(rng), db = step(rng);
      const tkr::linalg::Pair pair = tkr::linalg::exp_from(
          tkr::linalg::Pair{a + da, b + db}, tkr::linalg::Pair{a, b},
          tkr::linalg::Pair{std::exp(a), std::exp(b)});
      // The version for a single value is held to the same bound as the two lanes.
      const double single = tkr::linalg::exp_from(a + da, a, std::exp(a));
      close = close && close_to_exp(pair[0], a + da) && close_to_exp(pair[1], b + db) &&
              close_to_exp(single, a + da);
    }
    expect_true(close);
    // a lane that moved further, or a NaN, is exp() itself in both lanes
    // (the fitted value given here is wrong on purpose, to show it unused)
    const double far[] = {1.0 / 16, -0.5, 3, std::numeric_limits<double>::quiet_NaN()};
    // 1/16 is just past the limit of 1/32, the others lie well beyond it, and the NaN must not
    // pass for a small step.
    for (const double d : far) {
      // The second lane moves from 2 to 2.01, a step of 0.01 that alone would be within 1/32. It
      // must still come out as exp() itself, because one far lane sends both there.
      const tkr::linalg::Pair moved = tkr::linalg::exp_from(
          tkr::linalg::Pair{1 + d, 2.01}, tkr::linalg::Pair{1, 2}, tkr::linalg::Pair{7, 7});
      // NaN equals nothing, itself included, so that case is tested with isnan() instead of ==.
      const bool exact = (std::isnan(d) ? std::isnan(moved[0]) : moved[0] == std::exp(1 + d)) &&
                         moved[1] == std::exp(2.01);
      expect_true(exact);
    }
  }
}
