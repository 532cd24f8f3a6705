// The native engine as the search's fitter: batches of models spread over
// threads, and score statistics for the pruning.
#ifndef TEKRIN_FIT_NATIVE_FITTER_H
#define TEKRIN_FIT_NATIVE_FITTER_H

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/fitter.h"
#include "fit/batches.h"
#include "fit/cross_products.h"
#include "fit/native_model.h"

namespace tkr {

// The parts of the AIC that stay the same for every model of the search.
AicTerms aic_terms(const NativeFamily& fam, const arma::vec& y, const arma::vec& weights,
                   const arma::vec& binomial_n);

// The cross-products of least squares for `problem`, or null for another
// family or link.
std::unique_ptr<CrossProducts> cross_products_for(const NativeProblem& problem);

// Fits a batch of `models` (each row's variables in order, the columns of
// each variable in turn) on `threads` threads, each model from its row of
// `start` (models x width, column-major; null: none), least squares from
// `cross` when given. `on_block(done)` runs on the calling thread after
// each block of `done` models. `workspaces`, one per thread, are kept by
// the caller from batch to batch (at large n each is hundreds of
// megabytes); grown to `threads` here.
BatchFit fit_native_batch(const NativeProblem& problem, CrossProducts* cross,
                          const ModelSet& models, std::size_t width, const double* start,
                          int threads, const std::function<void(std::size_t)>& on_block,
                          std::vector<ModelWorkspace>& workspaces);

// The native engine as the search's fitter. `forced` is the variable
// every model holds right after its intercept, or -1. It owns the problem
// and, for least squares, the cross-products it holds for it.
class NativeFitter : public ThreadedFitter {
 public:
  NativeFitter(NativeProblem problem, int threads, int forced, ProgressReport::Callback progress);
  BatchFit fit(const ModelSet& models, const FitRequest& request) override;
  bool many_gains(const std::vector<GainQuery>& queries, std::vector<std::vector<double>>* out,
                  std::vector<double>* model_aics = nullptr) override;
  bool swap_gains(const GainQuery& model, const std::vector<GainQuery>& bases,
                  std::vector<std::vector<double>>* out) override;
  bool removal_statistics(const GainQuery& model, std::vector<double>* out) override;
  bool gains_exact() const override { return problem_.least_squares(); }

 private:
  std::vector<double> scores(const GainQuery& query, double* model_aic, ModelWorkspace& ws) const;

  NativeProblem problem_;
  std::unique_ptr<CrossProducts> cross_;
  std::vector<ModelWorkspace> workspaces_;
};

}  // namespace tkr

#endif
