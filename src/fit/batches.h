// A batch of models fitted over threads, whatever fits each: worker threads
// only fit; p-values from R's distribution functions, interrupts and
// progress stay on the calling thread, between blocks of models. Every
// native fitter (GLM, Cox, multinomial) fits its batches this way.
#ifndef TEKRIN_FIT_BATCHES_H
#define TEKRIN_FIT_BATCHES_H

#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "core/fitter.h"
#include "core/models.h"
#include "fit/native_model.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace tkr {

// Progress of the search's batches: `callback(dimension, refining, models,
// done)` hears of models fitted at most every fifth of a second, and at the
// end of each batch it heard of, so a bar costs nothing against the fits.
// A batch done within a fifth of a second is never shown: the callback is
// not called for it (a call into R costs about as much as 100
// least-squares fits).
class ProgressReport {
 public:
  using Callback = std::function<void(int, bool, std::size_t, std::size_t)>;
  explicit ProgressReport(Callback callback) : callback_(std::move(callback)) {}
  void models_done(int dimension, bool refining, std::size_t models, std::size_t done);

 private:
  Callback callback_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::size_t pending_ = 0;
  std::size_t batch_done_ = 0;
  bool batch_reported_ = false;
};

// What every native fitter shares: its threads, the forced variable it
// puts first in every model (right after the intercept, as its columns
// are), and the progress of its batches.
class ThreadedFitter : public ModelFitter {
 protected:
  ThreadedFitter(int threads, int forced, ProgressReport::Callback progress)
      : threads_(threads), forced_(forced), progress_(std::move(progress)) {}
  // `models` with the forced variable first, when there is one.
  ModelSet with_forced(const ModelSet& models) const;
  // The base of a query with the forced variable first, when there is one.
  std::vector<int> with_forced(const std::vector<int>& model) const;
  // What a batch of `models` reports after each block.
  std::function<void(std::size_t)> block_report(const FitRequest& request, std::size_t models);

  int threads_;
  int forced_;
  ProgressReport progress_;
};

// The design columns of a model's variables, in order.
std::vector<arma::uword> design_columns(const std::vector<std::vector<arma::uword>>& variable_columns,
                                        const int* variables, std::size_t d);
// The column of each of `candidates` that has one, -1 for the others (those
// score statistics of one column do not speak for).
std::vector<long> one_column_candidates(
    const std::vector<std::vector<arma::uword>>& variable_columns,
    const std::vector<int>& candidates);

// The first exception thrown on a worker thread, kept for the calling
// thread: nothing may leave a thread but its results.
class FirstFailure {
 public:
  // Called from a catch block.
  void keep() {
#ifdef _OPENMP
#pragma omp critical(tekrin_first_failure)
#endif
    if (!failure_) failure_ = std::current_exception();
  }
  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::exception_ptr failure_;
};

// `each(i, workspace)` for i in 0 .. m - 1 on `threads` threads, each with
// its workspace of `workspaces` (grown to `threads` here); the first
// failure of any thread is thrown on the calling thread.
//
// Only the calling thread (R's) can see a Ctrl-C, so it never waits at a
// barrier while others fit: once out of models it polls until they are
// done. A wide model on another thread took minutes to stop otherwise.
template <class Workspace, class Each>
void over_threads(std::size_t m, int threads, std::vector<Workspace>& workspaces, Each each) {
  if (workspaces.size() < static_cast<std::size_t>(threads)) workspaces.resize(threads);
  FirstFailure failure;
  // Nothing may leave a thread but its results (an allocation can still
  // fail): each keeps the first failure for the calling thread.
  const auto run = [&](std::size_t i, Workspace& workspace) {
    try {
      each(i, workspace);
    } catch (...) {
      failure.keep();
    }
  };
#ifdef _OPENMP
  std::atomic<std::size_t> next{0};
  std::atomic<int> finished{0};
#pragma omp parallel num_threads(threads)
  {
    const int thread = omp_get_thread_num();
    for (std::size_t i; (i = next++) < m;) run(i, workspaces[static_cast<std::size_t>(thread)]);
    ++finished;
    if (thread == 0) {
      while (finished < omp_get_num_threads()) {
        try {
          poll_interrupt();  // an interrupt it sees stops the others at their next poll
        } catch (...) {
          failure.keep();
        }
        // a yield, not a sleep: a batch of small models ends in microseconds
        std::this_thread::yield();
      }
    }
  }
#else
  for (std::size_t i = 0; i < m; ++i) run(i, workspaces[0]);
#endif
  failure.rethrow();
}

// The least work (columns squared times rows, over a batch) spread over
// threads: about 30 microseconds of one thread's time, past which handing
// the work out pays. At 1e6 the refinement's batches at n = 100 ran on one
// thread, and bench/power.R's searches took a quarter longer.
constexpr double smallest_shared_work = 1e5;

// A fit's coefficients, flags, AIC and p-values into row `row` of `batch`:
// z tests (`z_tests`: a dispersion known, or no dispersion at all), else t
// tests on the fit's residual degrees of freedom. An NA estimate (an
// aliased column) has no p-value.
void store_fit(const NativeFit& fit, bool z_tests, BatchFit& batch, std::size_t row);

// Blocks are sized to take about a tenth of a second, so an interrupt is
// seen soon whatever the size of the models.
std::size_t next_block_size(std::size_t current, double seconds, int threads);

// The fits of `m` models, `fit_one(i, workspace)` giving model i's on one
// of `threads` threads (one when the batch's `work` is too small to share),
// each thread with its workspace of `workspaces` (kept by the caller from
// batch to batch; grown to `threads` here).
template <class Workspace, class FitOne>
BatchFit fit_over_threads(std::size_t m, std::size_t width, double work, int threads,
                          bool z_tests, std::vector<Workspace>& workspaces, FitOne fit_one,
                          const std::function<void(std::size_t)>& on_block) {
  BatchFit batch = empty_batch(m, width);
  // Work too small to share costs more to hand out than to do: one thread.
  if (work < smallest_shared_work) threads = 1;
  std::vector<NativeFit> fits;
  std::size_t block = 4 * static_cast<std::size_t>(threads);
  for (std::size_t first = 0, end = 0; first < m; first = end) {
    end = std::min(m, first + block);
    fits.assign(end - first, NativeFit(0));
    const auto began = std::chrono::steady_clock::now();
    over_threads(end - first, threads, workspaces, [&](std::size_t i, Workspace& workspace) {
      fits[i] = fit_one(first + i, workspace);
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (std::size_t i = first; i < end; ++i) store_fit(fits[i - first], z_tests, batch, i);
    on_block(end - first);
    poll_interrupt();
    block = next_block_size(block, seconds, threads);
  }
  return batch;
}

}  // namespace tkr

#endif
