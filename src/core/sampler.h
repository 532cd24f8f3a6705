// A Markov chain over the model space whose stationary distribution is each
// model's weight, exp(-criterion / 2): where the search has not fitted
// every model, the weights, importance and averages read over the models it
// visits estimate those over the whole space (renormalised over the
// distinct models visited, with the chains' visit frequencies as the check).
#ifndef TEKRIN_CORE_SAMPLER_H
#define TEKRIN_CORE_SAMPLER_H

#include <vector>

#include "core/exchange.h"
#include "core/record.h"

namespace tkr {

// Runs the plan's chains from the model `start` (sorted variables; empty
// for the null model) until every variable's inclusion frequency has a Monte
// Carlo error under the plan's tolerance (after the fewest steps), or its
// work or its most steps are spent, or no chain has moved in 2,048 steps. A
// move adds or removes one variable drawn among all of them, or swaps one
// of the model's for one outside, each proposal as likely as its reverse,
// and is taken with probability min(1, exp(-(new - old) / 2)); one that
// breaks the rules or p_max, or
// leads to a model whose fit failed, is refused. Its work is at most the
// plan's share of the work `searched` before it (the search's and the
// refinement's), and at least the plan's least. Each chain draws from its
// own generator, seeded from the plan's seed (R's is untouched); a step's
// proposals are fitted in a batch for each model they move from, started
// from its fit.
SamplerSummary sample_model_space(Exchange& ex, const std::vector<int>& start, double searched);

}  // namespace tkr

#endif
