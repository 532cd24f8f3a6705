// Models and their fits as the search holds them, in plain C++: a model is
// a row of 0-based variable numbers, a batch of fits a set of column-major
// arrays, one row per model. The R boundary copies them into R matrices
// once, at the end.
#ifndef TEKRIN_CORE_MODELS_H
#define TEKRIN_CORE_MODELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/conditions.h"

namespace tkr {

// Models of one dimension: `size()` rows of `dimension()` variable numbers,
// row-major. The search keeps every row sorted; a fitter reads a row's
// variables in their order (the order of the model's coefficients).
class ModelSet {
 public:
  explicit ModelSet(std::size_t dimension = 0) : dimension_(dimension) {}
  std::size_t dimension() const { return dimension_; }
  std::size_t size() const { return rows_; }
  bool empty() const { return size() == 0; }
  const int* row(std::size_t i) const { return cells_.data() + i * dimension_; }
  int* row(std::size_t i) { return cells_.data() + i * dimension_; }
  std::vector<int> model(std::size_t i) const { return {row(i), row(i) + dimension_}; }
  void reserve(std::size_t rows) { cells_.reserve(rows * dimension_); }
  void resize(std::size_t rows) {
    rows_ = rows;
    cells_.resize(rows * dimension_);
  }
  void push_back(const int* model) {
    cells_.insert(cells_.end(), model, model + dimension_);
    ++rows_;
  }
  const std::vector<int>& cells() const { return cells_; }

 private:
  std::size_t dimension_;
  std::size_t rows_ = 0;
  std::vector<int> cells_;
};

// The columns of a fitter's flags.
enum FitFlag { flag_rank = 0, flag_converged, flag_boundary, flag_fitted, flag_count };

// What a fitter gives back for a batch of models, one row per model, each
// matrix column-major. A model's coefficients fill its row from the left
// (intercept first, then its variables' columns in row order); cells past
// its last one are NA. A model not fitted has an AIC of NaN. The registered
// routines' fitter gives no flags.
struct BatchFit {
  std::size_t models = 0;
  std::size_t width = 0;
  std::vector<double> aic;      // models
  std::vector<double> beta;     // models x width
  std::vector<double> p_value;  // models x width
  std::vector<int> flags;       // models x flag_count, or empty
  // The parameters each model's criterion counts where they are not whole
  // (a smooth's effective degrees of freedom), else empty: the rank counts.
  std::vector<double> df;

  bool has_flags() const { return !flags.empty(); }
  int flag(std::size_t row, FitFlag which) const { return flags[which * models + row]; }
  int& flag(std::size_t row, FitFlag which) { return flags[which * models + row]; }
  // What a model's criterion counts as its parameters (a dispersion aside).
  double parameters(std::size_t row) const {
    return df.empty() ? static_cast<double>(flag(row, flag_rank)) : df[row];
  }
  double coefficient(std::size_t row, std::size_t column) const {
    return beta[column * models + row];
  }
  // Whether model `row` was fitted and converged: what a start or a score
  // may be taken from.
  bool usable(std::size_t row) const {
    return has_flags() && flag(row, flag_fitted) == 1 && flag(row, flag_converged) == 1;
  }
};
// A batch of m models not fitted yet: AIC NaN, coefficients and p-values
// NA, flags 0 (none when `flags` is false).
BatchFit empty_batch(std::size_t m, std::size_t width, bool flags = true);

// One more than the most design columns a model of `models` has, given
// each variable's number of columns.
std::size_t batch_width(const ModelSet& models, const std::vector<std::size_t>& sizes);

}  // namespace tkr

#endif
