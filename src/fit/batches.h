// A batch of models fitted over threads, whatever fits each: worker threads
// only fit; p-values from R's distribution functions, interrupts and
// progress stay on the calling thread, between blocks of models. Every
// native fitter (GLM, Cox, multinomial) fits its batches this way.
#ifndef TEKRIN_FIT_BATCHES_H
#define TEKRIN_FIT_BATCHES_H

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <vector>

#include "core/models.h"
#include "fit/native_model.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace tkr {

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

// The least work (columns squared times rows, over a batch) spread over threads.
constexpr double smallest_shared_work = 1e6;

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
  if (workspaces.size() < static_cast<std::size_t>(threads)) workspaces.resize(threads);
  std::size_t block = 4 * static_cast<std::size_t>(threads);
  for (std::size_t first = 0, end = 0; first < m; first = end) {
    end = std::min(m, first + block);
    fits.assign(end - first, NativeFit(0));
    FirstFailure failure;
    const auto began = std::chrono::steady_clock::now();
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
    {
#ifdef _OPENMP
      Workspace& workspace = workspaces[static_cast<std::size_t>(omp_get_thread_num())];
#else
      Workspace& workspace = workspaces[0];
#endif
#ifdef _OPENMP
#pragma omp for schedule(dynamic)
#endif
      for (std::size_t i = first; i < end; ++i) {
        // Nothing may leave a thread but its results (an allocation can
        // still fail): keep the first failure for the calling thread.
        try {
          fits[i - first] = fit_one(i, workspace);
        } catch (...) {
          failure.keep();
        }
      }
    }
    failure.rethrow();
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
