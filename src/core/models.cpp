#include "core/models.h"

#include <algorithm>

namespace tkr {

BatchFit empty_batch(std::size_t m, std::size_t width, bool flags) {
  BatchFit batch;
  batch.models = m;
  batch.width = width;
  batch.aic.assign(m, nan());
  if (flags) batch.flags.assign(m * flag_count, 0);
  // A batch of millions of models is a gigabyte of cells to fill (seconds
  // of first touches): look for an interrupt between slices.
  constexpr std::size_t slice = 1 << 22;
  const double missing = na();
  for (std::vector<double>* cells : {&batch.beta, &batch.p_value}) {
    const std::size_t size = m * width;
    cells->reserve(size);
    for (std::size_t from = 0; from < size; from += slice) {
      poll_interrupt();
      cells->insert(cells->end(), std::min(slice, size - from), missing);
    }
  }
  return batch;
}

std::size_t batch_width(const ModelSet& models, const std::vector<std::size_t>& sizes) {
  std::size_t widest = 0;
  const std::size_t d = models.dimension();
  for (std::size_t i = 0; i < models.size(); ++i) {
    const int* row = models.row(i);
    std::size_t columns = 0;
    for (std::size_t c = 0; c < d; ++c) {
      const int v = row[c];
      columns += v >= 0 && static_cast<std::size_t>(v) < sizes.size() ? sizes[v] : 1;
    }
    widest = std::max(widest, columns);
  }
  return widest + 1;
}

}  // namespace tkr
