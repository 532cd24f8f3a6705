/*
 * Runs many Cox fits or score statistics over threads, each task working in the workspace it is
 * handed. Both paths turn a model's variables into design columns, then leave the likelihood work
 * to cox.cpp. Results of an earlier fit can come back in, as starting coefficients or as the
 * estimates at which gains are scored.
 */
#include "fit/cox_fitter.h"

#include <limits>

namespace tkr {

BatchFit fit_cox_batch(const CoxProblem& problem, const ModelSet& models, std::size_t width,
                       const double* start, int threads,
                       const std::function<void(std::size_t)>& on_block,
                       std::vector<CoxWorkspace>& workspaces) {
  const std::size_t m = models.size();
  // Multiplied as doubles, so a large batch cannot wrap an integer; width counts twice because the
  // information matrix is summed pairwise for each row.
  const double work = static_cast<double>(width) * width * static_cast<double>(problem.n) *
                      static_cast<double>(m);
  return fit_over_threads(
      m, width, work, threads, true, workspaces,
      [&](std::size_t i, CoxWorkspace& ws) {
        const std::vector<arma::uword> columns =
            design_columns(problem.variable_columns, models.row(i), models.dimension());
        // Starts lie one model after another within each coefficient, hence the stride m: with m =
        // 3, model 1 has its intercept slot at start[1] and its first coefficients at start[4] and
        // start[7].
        return start != nullptr ? fit_cox_model(problem, columns, ws, start + i, m)
                                : fit_cox_model(problem, columns, ws);
      },
      on_block);
}

BatchFit CoxFitter::fit(const ModelSet& models, const FitRequest& request) {
  const double* start = request.start == nullptr ? nullptr : request.start->data();
  return fit_cox_batch(problem_, with_forced(models), request.width, start, threads_,
                       block_report(request, models.size()), workspaces_);
}

bool CoxFitter::many_gains(const std::vector<GainQuery>& queries,
                           std::vector<std::vector<double>>* out,
                           std::vector<double>* model_aics) {
  // Sized before the threads begin, so each query writes its own element and none moves.
  out->assign(queries.size(), {});
  double work = 0;
  for (const GainQuery& query : queries) {
    work += static_cast<double>(query.candidates.size() + query.model.size() + 1);
  }
  work *= static_cast<double>(problem_.n);
  over_threads(queries.size(), work < smallest_shared_work ? 1 : threads_, workspaces_,
               [&](std::size_t q, CoxWorkspace& ws) {
                 const GainQuery& query = queries[q];
                 std::vector<double>& gains = (*out)[q];
                 // Without estimates there is nothing to score at; infinity sets no limit on the
                 // gain.
                 if (query.beta.empty()) {
                   gains.assign(query.candidates.size(), std::numeric_limits<double>::infinity());
                   return;
                 }
                 const std::vector<int> base = with_forced(query.model);
                 const std::vector<arma::uword> columns =
                     design_columns(problem_.variable_columns, base.data(), base.size());
                 // one-column candidates only: a factor's score would need its own pass
                 std::vector<long> candidate_columns;
                 for (const int v : query.candidates) {
                   const std::vector<arma::uword>& own = problem_.variable_columns[v];
                   // The -1 keeps gains aligned with candidates: columns {4} and {5, 6} give 4 and
                   // -1, and the second stays infinite.
                   candidate_columns.push_back(own.size() == 1 ? static_cast<long>(own[0]) : -1);
                 }
                 // the record's coefficients past its intercept slot
                 gains = cox_addition_gains(problem_, columns, query.beta.data() + 1,
                                            candidate_columns, ws);
               });
  if (model_aics != nullptr) model_aics->assign(queries.size(), nan());
  return true;
}

}  // namespace tkr
