// native_engine.cpp: batches of models over threads, and the native engine as
// the search's fitter.
#ifndef TEKRIN_NATIVE_ENGINE_H
#define TEKRIN_NATIVE_ENGINE_H

#include "tekrin_internal.h"
#include "native_fit.h"

// The native engine's view of the problem tekrin() hands its engines (y,
// weights, offset, starting values, family, ...), for the columns of X.
NativeProblem native_problem(const arma::mat& X, const Rcpp::IntegerVector& groups,
                             const Rcpp::List& problem);
// `on_block(done)` runs on the calling thread after each block of `done` models.
// `start`: empty, or a row of starting coefficients per model (NA for none).
// `workspaces`, one per thread, are kept by the caller from batch to batch
// (at large n each is hundreds of megabytes); grown to `threads` here.
BatchFit fit_native_batch(const NativeProblem& problem, const arma::mat& variables,
                          arma::uword width, const arma::mat& start, int threads,
                          const std::function<void(arma::uword)>& on_block,
                          std::vector<ModelWorkspace>& workspaces);

// Progress of the search's batches for R: `callback(dimension, refining,
// models, done)` hears of models fitted at most every fifth of a second,
// and at the end of each batch it heard of, so a bar costs nothing against
// the fits. A batch done within a fifth of a second is never shown: R is
// not called for it (a call costs about as much as 100 least-squares fits).
class ProgressReport {
 public:
  explicit ProgressReport(Rcpp::Nullable<Rcpp::Function> callback) : callback_(callback) {}
  void models_done(int dimension, bool refining, arma::uword models, arma::uword done);

 private:
  Rcpp::Nullable<Rcpp::Function> callback_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  arma::uword pending_ = 0;
  arma::uword batch_done_ = 0;
  bool batch_reported_ = false;
};

// The native engine as the search's fitter: batches fitted on `threads`
// threads with no call into R but the progress report. `forced` is the
// variable (0-based) every model holds right after its intercept, or -1;
// many_gains() estimates additions by their score statistics.
class NativeFitter : public ModelFitter {
 public:
  NativeFitter(NativeProblem problem, int threads, int forced,
               Rcpp::Nullable<Rcpp::Function> progress)
      : problem_(std::move(problem)), threads_(threads), forced_(forced), progress_(progress) {}
  BatchFit fit(const Rcpp::NumericMatrix& variables, const arma::mat& view, int dimension,
               arma::uword width, const Rcpp::NumericMatrix& start, bool refining) override;
  bool many_gains(const std::vector<GainQuery>& queries, std::vector<std::vector<double>>* out,
                  std::vector<double>* model_aics = nullptr) override;
  bool gains_exact() const override {
    return problem_.family.family == GlmFamily::gaussian &&
           problem_.family.link == GlmLink::identity;
  }

 private:
  std::vector<double> scores(const GainQuery& query, double* model_aic, ModelWorkspace& ws) const;

  NativeProblem problem_;
  int threads_;
  int forced_;
  ProgressReport progress_;
  std::vector<ModelWorkspace> workspaces_;
};

#endif
