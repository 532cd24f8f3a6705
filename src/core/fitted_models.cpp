/*
 * Looks up models by their variables and reads off their criterion, over two stores: the search's
 * fits, one batch per dimension, and refined fits, which may span several. A Location names the
 * store, dimension and row; find() makes one from a model, and locate() turns it back into a batch
 * and a row within it, for value() to rank. Refined rows are numbered across a dimension's
 * batches, so add() must take models in the order their fits stand in refined().
 */
#include "core/fitted_models.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tkr {

// `model` must be ascending, as the indexed rows are. A model in both stores is found in the
// search's, and `at` stays untouched on false.
bool FittedModels::find(const std::vector<int>& model, Location* at) {
  const int d = static_cast<int>(model.size());
  if (d >= 1 && d <= static_cast<int>(search_.size())) {
    const SortedRows& index = search_index(d);
    const std::uint32_t row = index.index->find(model.data(), index.row_of());
    if (row != absent_id) {
      *at = Location{false, d, row};
      return true;
    }
  }
  if (d < 1 || d > static_cast<int>(refined_rows_.size()) || !refined_rows_[d - 1].index) {
    return false;
  }
  const SortedRows& refined = refined_rows_[d - 1];
  const std::uint32_t row = refined.index->find(model.data(), refined.row_of());
  if (row == absent_id) return false;
  *at = Location{true, d, row};
  return true;
}

// The reference holds only until a call for a larger dimension, whose resize may move the vectors.
std::vector<RefinedBatch>& FittedModels::refined(int d) {
  if (refined_.size() < static_cast<std::size_t>(d)) refined_.resize(d);
  return refined_[d - 1];
}

void FittedModels::add(const std::vector<int>& model) {
  const std::size_t d = model.size();
  if (refined_rows_.size() < d) refined_rows_.resize(d);
  SortedRows& rows = refined_rows_[d - 1];
  if (!rows.index) rows.reset(d, 64);
  const std::uint32_t id = static_cast<std::uint32_t>(rows.cells.size() / d);
  rows.cells.insert(rows.cells.end(), model.begin(), model.end());
  rows.index->insert(model.data(), id, rows.row_of());
}

void FittedModels::locate(const Location& at, const BatchFit** fits, std::size_t* row) const {
  if (!at.refined) {
    *fits = &search_[at.dimension - 1].fits;
    *row = at.row;
    return;
  }
  // A refined location's row counts through the dimension's batches.
  std::size_t row_left = at.row;
  // With batches of 5 and 3 models, row 6 passes the first and is row 1 of the second.
  for (const RefinedBatch& batch : refined_[at.dimension - 1]) {
    if (row_left < batch.fits.models) {
      *fits = &batch.fits;
      *row = row_left;
      return;
    }
    row_left -= batch.fits.models;
  }
  throw std::logic_error("a refined model was lost");
}

double FittedModels::value(const Location& at) const {
  const BatchFit* fits = nullptr;
  std::size_t row = 0;
  locate(at, &fits, &row);
  // A model without a fit has no value, and NaN keeps it out of best_of_dimension().
  if (fits->flag(row, flag_fitted) != 1) return nan();
  return ranking_.value(fits->aic[row], fits->parameters(row), at.dimension);
}

std::vector<int> FittedModels::model_at(const Location& at) const {
  if (!at.refined) {
    std::vector<int> model = search_[at.dimension - 1].models.model(at.row);
    std::sort(model.begin(), model.end());
    return model;
  }
  const SortedRows& rows = refined_rows_[at.dimension - 1];
  return {rows.row_of()(static_cast<std::uint32_t>(at.row)),
          rows.row_of()(static_cast<std::uint32_t>(at.row)) + at.dimension};
}

bool FittedModels::best_of_dimension(int d, Location* best, double* best_value) const {
  if (d < 1 || d > static_cast<int>(search_.size())) return false;
  bool found = false;
  for (std::size_t row = 0; row < search_[d - 1].fits.models; ++row) {
    const Location at{false, d, row};
    const double value = this->value(at);
    // The strict comparison keeps the earliest row on a tie; `*best_value` is read only once set
    // here.
    if (!std::isnan(value) && (!found || value < *best_value)) {
      *best = at;
      *best_value = value;
      found = true;
    }
  }
  return found;
}

bool FittedModels::best_of_search(Location* best, double* best_value) const {
  bool found = false;
  for (int d = 1; d <= static_cast<int>(search_.size()); ++d) {
    Location at;
    double value = 0;
    if (best_of_dimension(d, &at, &value) && (!found || value < *best_value)) {
      *best = at;
      *best_value = value;
      found = true;
    }
  }
  return found;
}

// Built at the first lookup in a dimension and then kept, so the search's models must not change
// afterwards. Each row is sorted in its own place, so an id is also the row of its fit.
const SortedRows& FittedModels::search_index(int d) {
  SortedRows& rows = search_index_[d - 1];
  if (rows.index) return rows;
  const ModelSet& models = search_[d - 1].models;
  rows.cells = models.cells();
  for (std::size_t r = 0; r < models.size(); ++r) {
    std::sort(rows.cells.begin() + r * d, rows.cells.begin() + (r + 1) * d);
  }
  rows.reset(d, models.size());
  for (std::size_t r = 0; r < models.size(); ++r) {
    rows.index->insert(rows.cells.data() + r * d, static_cast<std::uint32_t>(r), rows.row_of());
  }
  return rows;
}

}  // namespace tkr
