// Candidate models of the next dimension, and the three row operations that
// clean a variable-index matrix: drop rows naming a variable twice, drop rows
// naming an earlier row's set again, sort every row.
#include "tekrin_internal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

std::string r_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  std::ostringstream text;
  text.precision(15);
  text << value;
  return text.str();
}

namespace {

// A cell is read as the variable number it truncates to; only cells inside the
// signed 32-bit range have one (converting anything else is undefined).
bool has_integer_view(double value) {
  return std::isfinite(value) && value > -2147483649.0 && value < 2147483648.0;
}

[[noreturn]] void refuse_cell(const std::string& where, double value) {
  throw std::invalid_argument(where + " is " + r_number(value) +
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

// The sorted keys seen so far, all of one width, in an open-addressing table.
// Only membership matters, so keys live packed in one array and the table holds
// their 1-based positions (0 marks a free slot).
class KeySet {
 public:
  explicit KeySet(std::size_t width) : width_(width), slots_(1024, 0) {}

  // Remembers `key` and tells whether it was new.
  bool insert(const int* key) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        keys_.insert(keys_.end(), key, key + width_);
        slots_[i] = ++count_;
        return true;
      }
      if (std::equal(key, key + width_, stored(slots_[i]))) return false;
    }
  }

 private:
  const int* stored(std::uint32_t slot) const {
    return keys_.data() + static_cast<std::size_t>(slot - 1) * width_;
  }

  std::uint64_t hash(const int* key) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i < width_; ++i) {
      h ^= static_cast<std::uint32_t>(key[i]);
      h *= 0xBF58476D1CE4E5B9ULL;
      h ^= h >> 31;
    }
    return h;
  }

  void grow() {
    std::vector<std::uint32_t> larger(2 * slots_.size(), 0);
    const std::size_t mask = larger.size() - 1;
    for (std::uint32_t slot = 1; slot <= count_; ++slot) {
      std::size_t i = hash(stored(slot)) & mask;
      while (larger[i] != 0) i = (i + 1) & mask;
      larger[i] = slot;
    }
    slots_.swap(larger);
  }

  std::size_t width_;
  std::uint32_t count_ = 0;
  std::vector<int> keys_;
  std::vector<std::uint32_t> slots_;
};

// The rows of `mat` at `kept`, or a 0 by 0 matrix when none is kept: that is
// what appending the kept rows one by one to an empty matrix would give.
arma::mat kept_rows(const arma::mat& mat, const std::vector<arma::uword>& kept) {
  if (kept.empty()) return arma::mat();
  return mat.rows(arma::uvec(kept));
}

// The raw candidates (every kept model beside every kept variable) are never
// built, but their size is still bounded by what one matrix may hold.
void check_raw_size(std::uint64_t rows, std::uint64_t cols) {
  const bool large = rows > 0xFFFF || cols > 0xFFFF;
  if (large && static_cast<double>(rows) * static_cast<double>(cols) > 4294967295.0) {
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  }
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
  KeySet seen(width);
  std::vector<arma::uword> kept;
  for (arma::uword r = 0; r < mat.n_rows; ++r) {
    if (seen.insert(rows.data() + r * width)) kept.push_back(r);
  }
  return kept_rows(mat, kept);
}

// [[Rcpp::export]]
arma::mat sort_rows(const arma::mat& mat) {
  // NaN has no place in an ascending order, so it cannot be sorted into a row.
  const arma::uvec nan_cells = arma::find_nonfinite(mat);
  for (const arma::uword cell : nan_cells) {
    if (std::isnan(mat(cell))) {
      throw std::invalid_argument(cell_name("mat", cell % mat.n_rows, cell / mat.n_rows) +
                                  " is NaN: rows holding NaN cannot be sorted");
    }
  }
  return arma::sort(mat, "ascend", 1);
}

// Equals building every kept model beside every kept variable (block j holds
// all models beside variable j), dropping rows that name a variable twice,
// keeping the first row of each set of variables and sorting each row; but it
// streams through those raw rows instead of building them.
// [[Rcpp::export]]
arma::mat compute_all_possible_variable_combinations_cpp(const arma::mat& kept_models,
                                                         const arma::vec& kept_variables) {
  const arma::uword m = kept_models.n_rows;
  const arma::uword d = kept_models.n_cols;
  const arma::uword k = kept_variables.n_elem;
  check_raw_size(static_cast<std::uint64_t>(m) * k, static_cast<std::uint64_t>(d) + 1);
  // A dimension that kept no model (or models of no variable) has no successor.
  if (k == 0 || m == 0 || d == 0) return arma::mat();

  const std::vector<int> models = sorted_integer_rows(kept_models, "kept_models");
  std::vector<int> variables(k);
  for (arma::uword j = 0; j < k; ++j) {
    if (!has_integer_view(kept_variables(j))) {
      refuse_cell("kept_variables[" + std::to_string(j + 1) + "]", kept_variables(j));
    }
    variables[j] = static_cast<int>(kept_variables(j));
  }

  KeySet seen(d + 1);
  std::vector<int> key(d + 1);
  std::vector<arma::uword> model_of, variable_of;
  for (arma::uword j = 0; j < k; ++j) {
    for (arma::uword r = 0; r < m; ++r) {
      const int* model = models.data() + static_cast<std::size_t>(r) * d;
      const int* spot = std::lower_bound(model, model + d, variables[j]);
      if (has_repeat(model, d) || (spot != model + d && *spot == variables[j])) continue;
      // The candidate's sorted key is the model's with the new variable slotted in.
      const std::size_t before = spot - model;
      std::copy(model, spot, key.begin());
      key[before] = variables[j];
      std::copy(spot, model + d, key.begin() + before + 1);
      if (!seen.insert(key.data())) continue;
      model_of.push_back(r);
      variable_of.push_back(j);
    }
  }
  if (model_of.empty()) return arma::mat();

  arma::mat candidates(model_of.size(), d + 1);
  std::vector<double> row(d + 1);
  for (arma::uword i = 0; i < candidates.n_rows; ++i) {
    for (arma::uword c = 0; c < d; ++c) row[c] = kept_models(model_of[i], c);
    row[d] = kept_variables(variable_of[i]);
    std::sort(row.begin(), row.end());
    for (arma::uword c = 0; c <= d; ++c) candidates(i, c) = row[c];
  }
  return candidates;
}

// [[Rcpp::export]]
int binomial_coefficient(int n, int k) {
  if (n < 0 || k < 0) throw std::invalid_argument("`n` and `k` must not be negative");
  if (n < k) return 0;
  if (k == n || k == 0) return 1;
  const int smaller = std::min(k, n - k);
  std::int64_t count = 1;
  for (int i = 1; i <= smaller; ++i) {
    count = count * (n - i + 1) / i;
    // The partial products C(n, i) only grow up to i = n / 2, so the first one
    // past the limit settles it (and keeps the next product within 64 bits).
    if (count > INT_MAX) {
      throw std::overflow_error("`n` choose `k` exceeds 2147483647, the largest 32-bit integer");
    }
  }
  return static_cast<int>(count);
}
