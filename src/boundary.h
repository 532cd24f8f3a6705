// The R boundary: what the files of src/ (the registered routines and
// tekrin()'s entry points) share. Only these files touch R objects; they
// read R's arguments into the plain C++ of src/core and src/fit, and write
// R objects from its results.
#ifndef TEKRIN_BOUNDARY_H
#define TEKRIN_BOUNDARY_H

#include <RcppArmadillo.h>

#include <new>
#include <string>
#include <vector>

#include "base/conditions.h"

// Out-of-range indices must fail with Armadillo's messages, not read past a
// matrix: R builds with -DNDEBUG, so make sure nobody switched the checks off.
#if defined(ARMA_NO_DEBUG)
#error "tekrin relies on Armadillo's bounds checks; do not define ARMA_NO_DEBUG"
#endif

// Errors as classed R conditions ("tekrin_error" and a kind:
// "tekrin_bad_input", "tekrin_too_large", "tekrin_not_fittable"), raised on
// the calling thread only.
[[noreturn]] void stop_tekrin(const char* kind, const std::string& message);

// Starts the watch for interrupts from R's thread (see poll_interrupt()).
void watch_interrupts();

// Runs `work` (the body of an entry point that reaches the plain C++
// layers) with the watch for interrupts started, turning what those layers
// throw into what R expects: a Refusal into its classed condition, an
// Interrupted into R's own interrupt.
template <class Work>
auto at_r_boundary(Work work) -> decltype(work()) {
  watch_interrupts();
  try {
    return work();
  } catch (const tkr::Refusal& refusal) {
    stop_tekrin(refusal.kind(), refusal.what());
  } catch (const tkr::Interrupted&) {
    throw Rcpp::internal::InterruptedException();
  }
}

// Whether this process is a fork of one that had loaded tekrin.
bool in_forked_child();

// `columns` (named, of one length) as an R data frame, with no call into R:
// Rcpp's DataFrame calls as.data.frame(), a tenth of a millisecond or more.
Rcpp::List data_frame_of(Rcpp::List columns);

// A numeric matrix of R from a column-major array.
Rcpp::NumericMatrix numeric_matrix(const std::vector<double>& cells, std::size_t rows,
                                   std::size_t cols);

#endif
