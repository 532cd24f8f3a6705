/*
 * Runs multinomial fits and one-column gain estimates as independent tasks over threads, each task
 * using the workspace handed to it. Fitting iterates Newton's method per model, while gain
 * estimates reuse a query's coefficients and need one likelihood pass. Both class methods add the
 * forced variable before design columns are looked up.
 */
#include "fit/multinomial_fitter.h"

namespace tkr {

BatchFit fit_multinomial_batch(const MultinomialProblem& problem, const ModelSet& models,
                               std::size_t width, const double* start, int threads,
                               const std::function<void(std::size_t)>& on_block,
                               std::vector<MultinomialWorkspace>& workspaces) {
  const std::size_t m = models.size();
  const double work = static_cast<double>(width) * width * static_cast<double>(problem.n) *
                      static_cast<double>(m);
  // The true stands where the native batch passes dispersion_known(): this likelihood has no
  // dispersion to estimate.
  return fit_over_threads(
      m, width, work, threads, true, workspaces,
      [&](std::size_t i, MultinomialWorkspace& ws) {
        // Starts are interleaved by model: with m = 3, model 1 reads start[1], start[4], start[7].
        return fit_multinomial_model(
            problem, design_columns(problem.variable_columns, models.row(i), models.dimension()),
            start == nullptr ? nullptr : start + i, m, ws);
      },
      on_block);
}

BatchFit MultinomialFitter::fit(const ModelSet& models, const FitRequest& request) {
  const double* start = request.start == nullptr ? nullptr : request.start->data();
  return fit_multinomial_batch(problem_, with_forced(models), request.width, start, threads_,
                               block_report(request, models.size()), workspaces_);
}

bool MultinomialFitter::many_gains(const std::vector<GainQuery>& queries,
                                   std::vector<std::vector<double>>* out,
                                   std::vector<double>* model_aics) {
  // Sized before the threads start, so each task writes only its own slot.
  out->assign(queries.size(), {});
  if (model_aics != nullptr) model_aics->assign(queries.size(), nan());
  // a candidate's sums: each pair of levels along the model's columns
  const double levels = static_cast<double>(problem_.levels - 1);
  double work = 0;
  for (const GainQuery& query : queries) {
    // The 2 covers the intercept and the candidate's own square: 5 candidates, 2 non-reference
    // levels and 4 variables give 5 * 3 * 6 = 90 sums per row.
    work += static_cast<double>(query.candidates.size()) * levels * (levels + 1) / 2 *
            static_cast<double>(query.model.size() + 2);
  }
  work *= static_cast<double>(problem_.n);
  over_threads(queries.size(), work < smallest_shared_work ? 1 : threads_, workspaces_,
               [&](std::size_t q, MultinomialWorkspace& ws) {
    const GainQuery& query = queries[q];
    // Without coefficients there is nothing to score at; infinity marks gains not estimated.
    if (query.beta.empty()) {
      (*out)[q].assign(query.candidates.size(), infinity());
      return;
    }
    const std::vector<int> base = with_forced(query.model);
    (*out)[q] = multinomial_addition_gains(
        problem_, design_columns(problem_.variable_columns, base.data(), base.size()),
        query.beta.data(), one_column_candidates(problem_.variable_columns, query.candidates), ws);
  });
  return true;
}

}  // namespace tkr
