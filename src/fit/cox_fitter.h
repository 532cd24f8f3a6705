// The native Cox fitter: batches of Cox models over threads, and score
// statistics for the pruning.
#ifndef TEKRIN_FIT_COX_FITTER_H
#define TEKRIN_FIT_COX_FITTER_H

#include <vector>

#include "fit/batches.h"
#include "fit/cox.h"

namespace tkr {

// The fits of a batch of Cox models (see fit_native_batch()).
BatchFit fit_cox_batch(const CoxProblem& problem, const ModelSet& models, std::size_t width,
                       const double* start, int threads,
                       const std::function<void(std::size_t)>& on_block,
                       std::vector<CoxWorkspace>& workspaces);

class CoxFitter : public ThreadedFitter {
 public:
  CoxFitter(CoxProblem problem, int threads, int forced, ProgressReport::Callback progress)
      : ThreadedFitter(threads, forced, std::move(progress)), problem_(std::move(problem)) {}
  BatchFit fit(const ModelSet& models, const FitRequest& request) override;
  bool many_gains(const std::vector<GainQuery>& queries, std::vector<std::vector<double>>* out,
                  std::vector<double>* model_aics = nullptr) override;

 private:
  CoxProblem problem_;
  std::vector<CoxWorkspace> workspaces_;
};


}  // namespace tkr

#endif
