#include "fit/multinomial_fitter.h"

namespace tkr {

BatchFit fit_multinomial_batch(const MultinomialProblem& problem, const ModelSet& models,
                               std::size_t width, int threads,
                               const std::function<void(std::size_t)>& on_block,
                               std::vector<MultinomialWorkspace>& workspaces) {
  const double work = static_cast<double>(width) * width * static_cast<double>(problem.n) *
                      static_cast<double>(models.size());
  return fit_over_threads(
      models.size(), width, work, threads, true, workspaces,
      [&](std::size_t i, MultinomialWorkspace& ws) {
        return fit_multinomial_model(
            problem, design_columns(problem.variable_columns, models.row(i), models.dimension()), ws);
      },
      on_block);
}

BatchFit MultinomialFitter::fit(const ModelSet& models, const FitRequest& request) {
  return fit_multinomial_batch(problem_, with_forced(models), request.width, threads_,
                               block_report(request, models.size()), workspaces_);
}

}  // namespace tkr
