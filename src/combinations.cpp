// Candidate models of the next dimension, and the three row operations that
// clean a variable-index matrix: drop rows naming a variable twice, drop rows
// naming an earlier row's set again, sort every row.
#include "combinations.h"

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
  stop_tekrin("tekrin_bad_input", where + " is " + r_number(value) +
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

// The sorted row `model` (d values) without its cell `skip` and with `added`
// slotted in: a d-value sorted key.
void swap_into_key(const int* model, std::size_t d, std::size_t skip, int added, int* key) {
  bool placed = false;
  for (std::size_t c = 0; c < d; ++c) {
    if (c == skip) continue;
    if (!placed && added < model[c]) {
      *key++ = added;
      placed = true;
    }
    *key++ = model[c];
  }
  if (!placed) *key = added;
}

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
  const auto row_key = [&rows, width](std::uint32_t r) { return rows.data() + r * width; };
  KeySet first_rows(width, mat.n_rows);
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

bool ModelRule::allows(const int* model, std::size_t d, int extra) const {
  if (steps.empty()) return true;
  // Rules are a few dozen steps: a small stack of truth values.
  std::vector<char> stack;
  stack.reserve(steps.size());
  for (const int step : steps) {
    switch (step) {
      case negate:
        stack.back() = !stack.back();
        break;
      case both:
      case either: {
        const char right = stack.back();
        stack.pop_back();
        stack.back() = step == both ? (stack.back() && right) : (stack.back() || right);
        break;
      }
      case always:
        stack.push_back(1);
        break;
      case never:
        stack.push_back(0);
        break;
      default:
        stack.push_back(step == extra || std::binary_search(model, model + d, step));
    }
  }
  return stack.back() != 0;
}

CandidateEnumeration::CandidateEnumeration(const arma::mat& kept_models,
                                           const arma::vec& kept_variables,
                                           const std::vector<std::vector<int>>* margins,
                                           const std::vector<std::vector<int>>* exclusions,
                                           const ModelRule* rule)
    : kept_models_(kept_models),
      kept_variables_(kept_variables),
      margins_(margins),
      exclusions_(exclusions),
      rule_(rule != nullptr && !rule->empty() ? rule : nullptr),
      m_(kept_models.n_rows),
      d_(kept_models.n_cols),
      k_(kept_variables.n_elem) {
  check_raw_size(static_cast<std::uint64_t>(m_) * k_, static_cast<std::uint64_t>(d_) + 1);
  // A dimension that kept no model (or models of no variable) has no successor.
  if (k_ == 0 || m_ == 0 || d_ == 0) return;

  models_ = sorted_integer_rows(kept_models, "kept_models");
  variables_.resize(k_);
  for (arma::uword j = 0; j < k_; ++j) {
    if (!has_integer_view(kept_variables(j))) {
      refuse_cell("kept_variables[" + std::to_string(j + 1) + "]", kept_variables(j));
    }
    variables_[j] = static_cast<int>(kept_variables(j));
  }

  // The first block that adds each variable number (k when none does): pairs
  // sort by value, then by block, so a value's first pair holds its first block.
  blocks_.resize(k_);
  for (arma::uword j = 0; j < k_; ++j) blocks_[j] = {variables_[j], j};
  std::sort(blocks_.begin(), blocks_.end());

  // The first row of every set of variables among the kept models; a model
  // naming a variable twice never makes a candidate.
  model_rows_.reset(new KeySet(d_, m_));
  first_row_.assign(m_, absent_id);
  cell_block_.resize(static_cast<std::size_t>(m_) * d_);
  for (arma::uword r = 0; r < m_; ++r) {
    const int* model = model_key(r);
    if (has_repeat(model, d_)) continue;
    first_row_[r] = model_rows_->insert(model, r, [this](std::uint32_t i) { return model_key(i); });
    for (arma::uword c = 0; c < d_; ++c) {
      cell_block_[static_cast<std::size_t>(r) * d_ + c] = first_block(model[c]);
    }
  }
}

CandidateEnumeration::~CandidateEnumeration() = default;

const int* CandidateEnumeration::model_key(std::uint32_t r) const {
  return models_.data() + static_cast<std::size_t>(r) * d_;
}

arma::uword CandidateEnumeration::first_block(int variable) const {
  const auto at = std::lower_bound(blocks_.begin(), blocks_.end(),
                                   std::make_pair(variable, arma::uword{0}));
  return at != blocks_.end() && at->first == variable ? at->second : k_;
}

// Raw row (j, r), model r beside variable j, survives unless it names a
// variable twice or an earlier raw row names the same set: the same model
// beside the same variable earlier, or the set without one of the model's
// variables kept as a model, beside that variable in an earlier block.
// With margins, a set must also hold every margin of each of its variables,
// and with exclusions no two variables that exclude each other; a kept
// model already does, so only the added variable's are looked up. A rule,
// which need not hold for a set's subsets, is asked of the whole set.
template <class Visit>
void CandidateEnumeration::each(Visit visit) const {
  if (k_ == 0 || m_ == 0 || d_ == 0) return;
  const auto key_of = [this](std::uint32_t i) { return model_key(i); };
  std::vector<int> rest(d_);
  std::uint64_t raw = 0;
  for (arma::uword j = 0; j < k_; ++j) {
    const int variable = variables_[j];
    // A variable kept twice adds nothing its first block did not.
    if (first_block(variable) < j) continue;
    const auto rule_of = [variable](const std::vector<std::vector<int>>* rules) {
      return rules != nullptr && variable >= 0 && static_cast<std::size_t>(variable) < rules->size()
                 ? &(*rules)[variable]
                 : nullptr;
    };
    const std::vector<int>* needed = rule_of(margins_);
    const std::vector<int>* excluded = rule_of(exclusions_);
    for (arma::uword r = 0; r < m_; ++r) {
      // A few million rows a second: look for an interrupt now and then.
      if ((++raw & 0xFFFF) == 0) Rcpp::checkUserInterrupt();
      // Models naming a variable twice, and repeats of an earlier model, add nothing.
      if (first_row_[r] != r) continue;
      const int* model = model_key(r);
      if (std::binary_search(model, model + d_, variable)) continue;
      if (needed != nullptr &&
          !std::all_of(needed->begin(), needed->end(),
                       [model, this](int margin) { return std::binary_search(model, model + d_, margin); })) {
        continue;
      }
      if (excluded != nullptr &&
          std::any_of(excluded->begin(), excluded->end(),
                      [model, this](int other) { return std::binary_search(model, model + d_, other); })) {
        continue;
      }
      if (rule_ != nullptr && !rule_->allows(model, d_, variable)) continue;
      bool seen = false;
      for (arma::uword c = 0; c < d_ && !seen; ++c) {
        if (cell_block_[static_cast<std::size_t>(r) * d_ + c] >= j) continue;
        swap_into_key(model, d_, c, variable, rest.data());
        seen = model_rows_->find(rest.data(), key_of) != absent_id;
      }
      if (!seen) visit(static_cast<std::uint32_t>(j * m_ + r));
    }
  }
}

std::uint64_t CandidateEnumeration::count() const {
  std::uint64_t count = 0;
  each([&count](std::uint32_t) { ++count; });
  return count;
}

std::vector<std::uint32_t> CandidateEnumeration::survivors() const {
  std::vector<std::uint32_t> ids;
  each([&ids](std::uint32_t id) { ids.push_back(id); });
  return ids;
}

void CandidateEnumeration::write_rows(const std::uint32_t* ids, arma::uword count,
                                      double* out) const {
  std::vector<double> row(d_ + 1);
  for (arma::uword i = 0; i < count; ++i) {
    if ((i & 0xFFFFF) == 0xFFFFF) Rcpp::checkUserInterrupt();
    const arma::uword r = ids[i] % m_;
    for (arma::uword c = 0; c < d_; ++c) row[c] = kept_models_(r, c);
    row[d_] = kept_variables_(ids[i] / m_);
    std::sort(row.begin(), row.end());
    for (arma::uword c = 0; c <= d_; ++c) out[static_cast<std::size_t>(c) * count + i] = row[c];
  }
}

arma::uword CandidateEnumeration::parent(std::uint32_t id) const { return id % m_; }

int CandidateEnumeration::added(std::uint32_t id) const { return variables_[id / m_]; }

// Equals building every kept model beside every kept variable (block j holds
// all models beside variable j), dropping rows that name a variable twice,
// keeping the first row of each set of variables and sorting each row. Those
// raw rows are never built: whether a set came earlier is read off the kept
// models themselves, so memory follows the input and the output.
// [[Rcpp::export]]
arma::mat compute_all_possible_variable_combinations_cpp(const arma::mat& kept_models,
                                                         const arma::vec& kept_variables) {
  const CandidateEnumeration enumeration(kept_models, kept_variables);
  const std::vector<std::uint32_t> ids = enumeration.survivors();
  if (ids.empty()) return arma::mat();
  arma::mat candidates(ids.size(), kept_models.n_cols + 1);
  enumeration.write_rows(ids.data(), candidates.n_rows, candidates.memptr());
  return candidates;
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
