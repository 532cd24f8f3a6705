/*
 * Builds the matrix of starting coefficients for a set of candidates out of the fits of the models
 * they extend. warm_starts looks up the parent of a candidate and hands start_from_parent one
 * strided row of the parents' fits and one of the result, to be filled block by block. The result
 * begins as all NA, and a row stays NA when its parent is past the kept rows or has no usable fit.
 * ids, candidates and the result share one row order.
 */
#include "core/warm_starts.h"

#include <algorithm>
#include <cmath>

namespace tkr {

void start_from_parent(const int* model, std::size_t d, const int* parent, std::size_t parent_d,
                       const double* parent_beta, std::size_t beta_stride,
                       const std::vector<std::size_t>& sizes, std::size_t forced,
                       std::size_t blocks, double* start, std::size_t start_stride) {
  // Parent and candidate differ in width, so a later block begins at a different column in each.
  // With no forced column and one-column variables, a parent of two has width 3 and a candidate of
  // three has width 4.
  std::size_t parent_width = 1 + forced, width = 1 + forced;
  for (std::size_t j = 0; j < parent_d; ++j) parent_width += sizes[parent[j]];
  for (std::size_t i = 0; i < d; ++i) width += sizes[model[i]];
  for (std::size_t block = 0; block < blocks; ++block) {
    const double* from_beta = parent_beta + block * parent_width * beta_stride;
    const auto coefficient = [&](std::size_t column) {
      const double value = from_beta[column * beta_stride];
      return std::isnan(value) ? 0.0 : value;  // an aliased column starts from nothing
    };
    double* to_start = start + block * width * start_stride;
    std::size_t to = 0;
    for (; to < 1 + forced; ++to) to_start[to * start_stride] = coefficient(to);
    // Both rows are sorted: walk them together, each variable's block of
    // columns in turn.
    std::size_t from = 1 + forced;
    std::size_t j = 0;
    // With sizes {1, 2, 1}, no forced column, parent {0, 2} and model {0, 1, 2}, the start is the
    // intercept, b[1], 0, 0, b[2]: variable 1 fills two zeros without moving `from`.
    for (std::size_t i = 0; i < d; ++i) {
      const int v = model[i];
      while (j < parent_d && parent[j] < v) from += sizes[parent[j++]];
      const std::size_t columns = sizes[v];
      const bool shared = j < parent_d && parent[j] == v;
      for (std::size_t c = 0; c < columns; ++c, ++to) {
        to_start[to * start_stride] = shared ? coefficient(from + c) : 0.0;
      }
    }
  }
}

std::vector<double> warm_starts(const CandidateEnumeration& enumeration,
                                const std::vector<std::uint32_t>& ids, const ModelSet& candidates,
                                const ModelSet& kept_models,
                                const std::vector<std::uint32_t>& kept_rows,
                                const BatchFit& parents, const std::vector<std::size_t>& sizes,
                                std::size_t forced, std::size_t blocks, std::size_t width) {
  const std::size_t m = ids.size();
  const std::size_t d = candidates.dimension();
  std::vector<double> start(m * width, na());
  std::vector<int> parent(d - 1);
  for (std::size_t i = 0; i < m; ++i) {
    // Millions of rows take seconds: look for an interrupt now and then.
    if ((i & 0xFFFF) == 0xFFFF) poll_interrupt();
    const std::size_t r = enumeration.parent(ids[i]);
    // (past the kept models, a parent that passed through unfitted)
    if (r >= kept_rows.size()) continue;
    const std::size_t row = kept_rows[r];
    if (!parents.usable(row)) continue;
    std::copy(kept_models.row(r), kept_models.row(r) + d - 1, parent.begin());
    // The walk in start_from_parent passes over variables that are out of order, so the copy is
    // sorted first.
    std::sort(parent.begin(), parent.end());
    start_from_parent(candidates.row(i), d, parent.data(), d - 1, parents.beta.data() + row,
                      parents.models, sizes, forced, blocks, start.data() + i, m);
  }
  return start;
}

}  // namespace tkr
