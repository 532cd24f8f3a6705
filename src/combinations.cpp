// Candidate models of the next dimension, and the three row operations that
// clean a variable-index matrix: drop rows naming a variable twice, drop rows
// naming an earlier row's set again, sort every row.
#include "combinations.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/enumeration.h"
#include "core/model_index.h"

namespace {

// A cell is read as the variable number it truncates to; only cells inside the
// signed 32-bit range have one (converting anything else is undefined).
bool has_integer_view(double value) {
  return std::isfinite(value) && value > -2147483649.0 && value < 2147483648.0;
}

[[noreturn]] void refuse_cell(const std::string& where, double value) {
  stop_tekrin("tekrin_bad_input", where + " is " + tkr::r_number(value) +
                                      ": variable numbers must be finite and within the 32-bit "
                                      "integer range");
}

std::string cell_name(const char* matrix, arma::uword row, arma::uword col) {
  return std::string(matrix) + "[" + std::to_string(row + 1) + ", " +
         std::to_string(col + 1) + "]";
}

// The integer views of every row of `mat`, row after row, each row sorted
// ascending: two rows name the same multiset exactly when these agree.
std::vector<int> sorted_integer_rows(const arma::mat& mat, const char* name) {
  const std::size_t width = mat.n_cols;
  std::vector<int> rows(static_cast<std::size_t>(mat.n_rows) * width);
  for (arma::uword c = 0; c < mat.n_cols; ++c) {
    const double* column = mat.colptr(c);
    for (arma::uword r = 0; r < mat.n_rows; ++r) {
      if (!has_integer_view(column[r])) refuse_cell(cell_name(name, r, c), column[r]);
      rows[r * width + c] = static_cast<int>(column[r]);
    }
  }
  for (std::size_t start = 0; start < rows.size(); start += width) {
    std::sort(rows.begin() + start, rows.begin() + start + width);
  }
  return rows;
}

bool has_repeat(const int* sorted_row, std::size_t width) {
  return std::adjacent_find(sorted_row, sorted_row + width) != sorted_row + width;
}

// The rows of `mat` at `kept`, or a 0 by 0 matrix when none is kept: that is
// what appending the kept rows one by one to an empty matrix would give.
arma::mat kept_rows(const arma::mat& mat, const std::vector<arma::uword>& kept) {
  if (kept.empty()) return arma::mat();
  return mat.rows(arma::uvec(kept));
}

}  // namespace

// [[Rcpp::export]]
arma::mat removeRowsWithDuplicates(const arma::mat& mat) {
  if (mat.n_rows == 0) return arma::mat();
  const std::size_t width = mat.n_cols;
  const std::vector<int> rows = sorted_integer_rows(mat, "mat");
  std::vector<arma::uword> kept;
  for (arma::uword r = 0; r < mat.n_rows; ++r) {
    if (!has_repeat(rows.data() + r * width, width)) kept.push_back(r);
  }
  return kept_rows(mat, kept);
}

// [[Rcpp::export]]
arma::mat removeDuplicateRowsRegardlessOfOrder(const arma::mat& mat) {
  if (mat.n_rows == 0) return arma::mat();
  const std::size_t width = mat.n_cols;
  const std::vector<int> rows = sorted_integer_rows(mat, "mat");
  const auto row_key = [&rows, width](std::uint32_t r) { return rows.data() + r * width; };
  tkr::ModelIndex first_rows(width, mat.n_rows);
  std::vector<arma::uword> kept;
  for (arma::uword r = 0; r < mat.n_rows; ++r) {
    if (first_rows.insert(row_key(r), r, row_key) == r) kept.push_back(r);
  }
  return kept_rows(mat, kept);
}

// [[Rcpp::export]]
arma::mat sort_rows(const arma::mat& mat) {
  // NaN has no place in an ascending order, so it cannot be sorted into a row.
  const arma::uvec nan_cells = arma::find_nan(mat);
  if (!nan_cells.empty()) {
    const arma::uword cell = nan_cells(0);
    stop_tekrin("tekrin_bad_input", cell_name("mat", cell % mat.n_rows, cell / mat.n_rows) +
                                        " is NaN: rows holding NaN cannot be sorted");
  }
  return arma::sort(mat, "ascend", 1);
}

// Equals building every kept model beside every kept variable (block j holds
// all models beside variable j), dropping rows that name a variable twice,
// keeping the first row of each set of variables and sorting each row. Those
// raw rows are never built: whether a set came earlier is read off the kept
// models themselves, so memory follows the input and the output.
// The result is written straight into R's matrix, left unfilled until then:
// tens of millions of rows are gigabytes, and a copy or a fill of them
// would not answer Ctrl-C for seconds.
// [[Rcpp::export]]
Rcpp::NumericMatrix compute_all_possible_variable_combinations_cpp(const arma::mat& kept_models,
                                                                   const arma::vec& kept_variables) {
  return at_r_boundary([&]() {
    const arma::uword m = kept_models.n_rows;
    const arma::uword d = kept_models.n_cols;
    const arma::uword k = kept_variables.n_elem;
    tkr::check_raw_size(static_cast<std::uint64_t>(m) * k, static_cast<std::uint64_t>(d) + 1);
    // A dimension that kept no model (or models of no variable) has no successor.
    if (k == 0 || m == 0 || d == 0) return Rcpp::NumericMatrix(0, 0);
    // The cells' integer views decide; the rows returned keep their doubles.
    const std::vector<int> rows = sorted_integer_rows(kept_models, "kept_models");
    tkr::ModelSet models(d);
    models.reserve(m);
    for (arma::uword r = 0; r < m; ++r) models.push_back(rows.data() + r * d);
    std::vector<int> variables(k);
    for (arma::uword j = 0; j < k; ++j) {
      if (!has_integer_view(kept_variables(j))) {
        refuse_cell("kept_variables[" + std::to_string(j + 1) + "]", kept_variables(j));
      }
      variables[j] = static_cast<int>(kept_variables(j));
    }
    const tkr::CandidateEnumeration enumeration(models, variables);
    const std::vector<std::uint32_t> ids = enumeration.survivors();
    if (ids.empty()) return Rcpp::NumericMatrix(0, 0);
    const std::size_t rows_out = ids.size();
    Rcpp::NumericMatrix candidates(Rcpp::no_init(static_cast<int>(rows_out), static_cast<int>(d + 1)));
    double* cells = candidates.begin();
    std::vector<double> row(d + 1);
    for (std::size_t i = 0; i < rows_out; ++i) {
      if ((i & 0xFFFF) == 0xFFFF) Rcpp::checkUserInterrupt();
      const arma::uword r = enumeration.parent(ids[i]);
      for (arma::uword c = 0; c < d; ++c) row[c] = kept_models(r, c);
      row[d] = kept_variables(enumeration.block(ids[i]));
      std::sort(row.begin(), row.end());
      for (arma::uword c = 0; c <= d; ++c) cells[i + c * rows_out] = row[c];
    }
    return candidates;
  });
}

// [[Rcpp::export]]
int binomial_coefficient(int n, int k) {
  if (n == NA_INTEGER || k == NA_INTEGER) {
    stop_tekrin("tekrin_bad_input", "`n` and `k` must be whole numbers, not NA");
  }
  if (n < 0 || k < 0) stop_tekrin("tekrin_bad_input", "`n` and `k` must not be negative");
  if (n < k) return 0;
  if (k == n || k == 0) return 1;
  const int smaller = std::min(k, n - k);
  std::int64_t count = 1;
  for (int i = 1; i <= smaller; ++i) {
    count = count * (n - i + 1) / i;
    // The partial products C(n, i) only grow up to i = n / 2, so the first one
    // past the limit settles it (and keeps the next product within 64 bits).
    if (count > INT_MAX) {
      stop_tekrin("tekrin_too_large", "`n` choose `k` exceeds 2147483647, the largest 32-bit integer");
    }
  }
  return static_cast<int>(count);
}
