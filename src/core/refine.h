// The refinement after the search: an exchange search over every variable,
// not only those kept in dimension 1. From the search's best model it tries
// every single addition, removal and swap (one variable in, one out),
// fits in batches those the search did not fit, and moves to the best of
// them while that lowers the criterion. A variable weak alone, dropped by
// the screening, comes back this way when it pays beside others.
#ifndef TEKRIN_CORE_REFINE_H
#define TEKRIN_CORE_REFINE_H

#include <cstddef>
#include <vector>

#include "core/fitter.h"
#include "core/plan.h"
#include "core/record.h"

namespace tkr {

// From the search's best model by the plan's ranking (and, with
// `refine_from_full`, from the widest model the rules allow and the best
// single variable, stepwise first, as step() would start backward and
// forward; then from the search's best model of each of
// `refine_from_dimensions`): the models it fitted that the search had not,
// and the models each start moved through.
RefinedRecord refine_search(const SearchRecord& search, const std::vector<std::size_t>& sizes,
                            const SearchPlan& plan, ModelFitter& fitter);

}  // namespace tkr

#endif
