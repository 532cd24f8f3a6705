// The linear algebra every fit rests on, in plain C++ over raw arrays: dot
// products, the normal equations X'WX b = X'Wz and their Cholesky factor,
// the triangular solves, and the pivoting Householder QR glm() uses for
// near-collinear columns. IRLS, the one-pass fits, the cross-products of
// least squares and the score statistics all call these; none writes its
// own. Factors are upper triangles: "row-major" holds R(a, b) at a * k + b,
// "column-major" at b * ld + a.
#ifndef TEKRIN_LINALG_H
#define TEKRIN_LINALG_H

#include <cstddef>

namespace tkr {
namespace linalg {

// sum_i x[i] y[i] over n values, with four running sums.
double dot(const double* x, const double* y, std::size_t n);
// y += a x.
void axpy(double a, const double* x, double* y, std::size_t n);

// The widest model (intercept included) whose normal-equation sums stay in
// registers.
constexpr std::size_t widest_unrolled = 8;

// One row's share of the normal equations of a model of K design columns
// (`row[0]` the intercept's 1) with weight `w`: the upper triangle of X'WX,
// row-major, in `cross`, and X'Wz in `right`. `response` is the working
// response z, or with WeightedResponse the product w z itself (what a pass
// that fuses the fit with the sums has at hand).
// T is a double, or a Pair (pairs.h) adding two rows at once.
template <std::size_t K, bool WeightedResponse, class T>
inline void add_row(const T* row, T w, T response, T* cross, T* right) {
#pragma GCC unroll 8
  for (std::size_t a = 0; a < K; ++a) {
    const T weighted = w * row[a];
    right[a] += WeightedResponse ? row[a] * response : weighted * response;
#pragma GCC unroll 8
    for (std::size_t b = a; b < K; ++b) cross[a * K + b] += weighted * row[b];
  }
}

// The normal equations X'WX (upper triangle, row-major, as cholesky() takes
// it) and X'Wz of a model of k design columns over n rows: the intercept,
// then `columns` (k - 1 of them), with weights `w2` and response `z`.
void normal_equations(const double* const* columns, std::size_t n, const double* w2,
                      const double* z, std::size_t k, double* xtwx, double* xtwz);

// Cholesky of the k x k normal matrix (its upper triangle, row-major), in
// place as the upper factor R with R'R = X'WX; false when a column holds
// too little of its norm beyond the ones before it, which the QR must judge.
bool cholesky(double* xtwx, std::size_t k);
// Cholesky as survival's cholesky2() takes it for Cox and multinomial
// models: a column whose pivot falls below `tolerance` times the largest
// diagonal is aliased (`aliased[j]` set, its row of the factor zero) and
// left out of the solve, whose coefficient for it is 0. Returns the rank.
std::size_t cholesky_dropping(double* a, std::size_t k, double tolerance, char* aliased);
// Solves R'R b = rhs with that factor, 0 for the aliased columns.
void cholesky_solve_dropping(const double* r, std::size_t k, const char* aliased,
                             const double* rhs, double* b);
// The inverse of R'R over the columns not aliased (k x k, column-major), 0
// in the rows and columns of the aliased ones.
void cholesky_inverse_dropping(const double* r, std::size_t k, const char* aliased,
                               double* inverse);
// The inverse of an information matrix (k x k, full) by cholesky_dropping()
// and cholesky_inverse_dropping(): `factor` (k x k) is scratch, `aliased`
// marks the columns dropped. Returns the rank.
std::size_t information_inverse(const double* information, std::size_t k, double tolerance,
                                double* factor, char* aliased, double* inverse);
// A model's covariance (k x k, column-major) from that inverse: NA in the
// rows and columns of aliased columns and of missing coefficients in `beta`.
void covariance_of_kept(const double* inverse, std::size_t k, const char* aliased,
                        const double* beta, double* covariance);
// t = R'^-1 rhs for the row-major upper factor R (k x k).
void forward_solve(const double* r, std::size_t k, const double* rhs, double* t);
// The same for `count` right-hand sides at once, `block[a * stride + q]`
// holding row a of right-hand side q, solved in place: the inner loop runs
// along the right-hand sides, independent of each other, and each comes out
// as if solved alone.
void forward_solve_many(const double* r, std::size_t k, double* block, std::size_t stride,
                        std::size_t count);
// b = R^-1 b in place, for the row-major upper factor R.
void back_solve(const double* r, std::size_t k, double* b);
// Solves R'R b = rhs with the factor cholesky() left.
void cholesky_solve(const double* r, std::size_t k, const double* rhs, double* b);
// The row-major upper factor turned column-major in place (its transpose).
void to_column_major(double* r, std::size_t k);

// sqrt(diag((T'T)^-1)) for the upper triangular `rank` x `rank` T held in
// the top of the column-major `t` (leading dimension `ld`): the row norms
// of T^-1, built column by column in `inverse` (rank x rank, column-major).
void triangular_standard_errors(const double* t, std::size_t ld, std::size_t rank,
                                double* inverse, double* se);

// Householder QR of the n x p column-major `x` in place, with glm()'s
// limited pivoting (R's dqrdc2): a column whose norm falls below its
// tolerance share of its original norm moves to the end, the others keep
// their order. Returns the rank; `pivot` holds the original column of each
// position.
std::size_t qr_limited_pivoting(double* x, std::size_t n, std::size_t p, double* qraux,
                                double* norms, double* original_norms, std::size_t* pivot);
// The least-squares solution of the first `rank` QR columns for the
// right-hand side `qty` (replaced by Q'y), into `b`, by LINPACK's own
// column-wise back substitution, as glm.fit() computes it. False when a
// diagonal of R is zero.
bool qr_solve(double* x, std::size_t n, std::size_t rank, const double* qraux, double* qty,
              double* b);

}  // namespace linalg
}  // namespace tkr

#endif
