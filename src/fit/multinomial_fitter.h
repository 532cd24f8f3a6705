// The native multinomial fitter: batches of multinomial logit models over
// threads.
#ifndef TEKRIN_FIT_MULTINOMIAL_FITTER_H
#define TEKRIN_FIT_MULTINOMIAL_FITTER_H

#include <vector>

#include "fit/batches.h"
#include "fit/multinomial.h"

namespace tkr {

// The fits of a batch of multinomial models (see fit_native_batch()).
BatchFit fit_multinomial_batch(const MultinomialProblem& problem, const ModelSet& models,
                               std::size_t width, const double* start, int threads,
                               const std::function<void(std::size_t)>& on_block,
                               std::vector<MultinomialWorkspace>& workspaces);

// It scores one-column additions by their score statistics; other
// candidates are fitted.
class MultinomialFitter : public ThreadedFitter {
 public:
  MultinomialFitter(MultinomialProblem problem, int threads, int forced,
                    ProgressReport::Callback progress)
      : ThreadedFitter(threads, forced, std::move(progress)), problem_(std::move(problem)) {}
  BatchFit fit(const ModelSet& models, const FitRequest& request) override;
  bool many_gains(const std::vector<GainQuery>& queries, std::vector<std::vector<double>>* out,
                  std::vector<double>* model_aics) override;

 private:
  MultinomialProblem problem_;
  std::vector<MultinomialWorkspace> workspaces_;
};

}  // namespace tkr

#endif
