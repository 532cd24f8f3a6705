// The dimension-wise search: every variable fitted alone, the best kept by
// the alpha-quantile of AIC, then the kept models grown one kept variable
// at a time. Written once; what fits its models is a parameter.
#ifndef TEKRIN_CORE_SEARCH_H
#define TEKRIN_CORE_SEARCH_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/fitter.h"
#include "core/plan.h"
#include "core/record.h"

namespace tkr {

// What the search asks of its caller: a seeded draw of `M` distinct
// indices out of 0 .. N - 1 (R's own generator), and a word when a
// dimension is done (the progress lines of `verbose`).
struct SearchHooks {
  std::function<std::vector<std::uint32_t>(std::size_t N, std::size_t M, unsigned seed)> draw;
  std::function<void(int dimension)> dimension_done;
};

// What a refusal for lack of memory advises.
extern const std::string lower_the_search;

// The search over variables of `sizes` design columns each.
SearchRecord run_search(const std::vector<std::size_t>& sizes, const SearchPlan& plan,
                        ModelFitter& fitter, const SearchHooks& hooks);

}  // namespace tkr

#endif
