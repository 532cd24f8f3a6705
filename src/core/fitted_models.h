// Every model a search and its refinement have fitted, found by its
// variables: what the refinement looks up before it fits a move.
#ifndef TEKRIN_CORE_FITTED_MODELS_H
#define TEKRIN_CORE_FITTED_MODELS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/criterion.h"
#include "core/model_index.h"
#include "core/record.h"

namespace tkr {

// Where a fitted model is: in the search's record or the refinement's own,
// at a dimension (its number of variables) and a row.
struct Location {
  bool refined = false;
  int dimension = 0;
  std::size_t row = 0;
};

// The refinement's fits of one dimension, batch after batch.
struct RefinedBatch {
  ModelSet models;  // each row sorted
  BatchFit fits;
};

// Sorted rows of one width, flat, and their index.
struct SortedRows {
  // The row of an id (taken afresh after rows are added: `cells` may move).
  struct RowOf {
    const int* data;
    std::size_t width;
    const int* operator()(std::uint32_t r) const {
      return data + static_cast<std::size_t>(r) * width;
    }
  };
  std::size_t width = 0;
  std::vector<int> cells;
  std::unique_ptr<ModelIndex> index;
  void reset(std::size_t d, std::size_t capacity) {
    width = d;
    index.reset(new ModelIndex(d, capacity));
  }
  RowOf row_of() const { return RowOf{cells.data(), width}; }
};

// Every model fitted so far, by its sorted variables: the search's (an index
// per dimension, built when first asked) and the refinement's.
class FittedModels {
 public:
  FittedModels(const SearchRecord& search, const Criterion& ranking)
      : search_(search), ranking_(ranking), search_index_(search.size()) {}

  bool find(const std::vector<int>& model, Location* at);
  // The refinement's batches of dimension d (its models are added with add()).
  std::vector<RefinedBatch>& refined(int d);
  const std::vector<std::vector<RefinedBatch>>& refined_all() const { return refined_; }
  // Remembers a model the refinement fitted, at its next row.
  void add(const std::vector<int>& model);
  // The fitted numbers of a model: its batch and row there.
  void locate(const Location& at, const BatchFit** fits, std::size_t* row) const;
  // A model's criterion (NaN when it was not fitted).
  double value(const Location& at) const;
  // The sorted variables of a fitted model.
  std::vector<int> model_at(const Location& at) const;
  // The search's best fitted model of dimension `d` by the criterion (the
  // first of equals, in the order of rows); false when none has a value.
  bool best_of_dimension(int d, Location* best, double* best_value) const;
  // The search's best fitted model by the criterion (the first of equals,
  // in the order of dimensions and rows).
  bool best_of_search(Location* best, double* best_value) const;

 private:
  const SortedRows& search_index(int d);

  const SearchRecord& search_;
  const Criterion& ranking_;
  std::vector<SortedRows> search_index_;
  std::vector<SortedRows> refined_rows_;
  std::vector<std::vector<RefinedBatch>> refined_;
};

}  // namespace tkr

#endif
