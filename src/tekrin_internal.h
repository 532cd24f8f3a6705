// What every unit of the library shares: the checked Armadillo build, classed
// errors, and a fitter's batch of models. Each unit declares what the others
// call of it in its own header.
#ifndef TEKRIN_INTERNAL_H
#define TEKRIN_INTERNAL_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Out-of-range indices must fail with Armadillo's messages, not read past a
// matrix: R builds with -DNDEBUG, so make sure nobody switched the checks off.
#if defined(ARMA_NO_DEBUG)
#error "tekrin relies on Armadillo's bounds checks; do not define ARMA_NO_DEBUG"
#endif

// conditions.cpp: errors as classed R conditions, raised on the calling
// thread only. Kinds: "tekrin_bad_input", "tekrin_too_large",
// "tekrin_not_fittable".
[[noreturn]] void stop_tekrin(const char* kind, const std::string& message);

// An interrupt the user asked for, seen by every thread of a fit: R's own
// check runs on R's thread only (at most ten times a second, when it asks),
// and any thread then ends its work: outside a parallel region by R's own
// interrupt, inside by throwing UserInterrupt, which the calling thread
// turns into R's interrupt (rethrow_as_r()). watch_interrupts() starts a
// watch from R's thread (each entry that fits does it first).
struct UserInterrupt {};
void watch_interrupts();
void stop_if_interrupted();
// Rethrows the exception being handled, an UserInterrupt as R's interrupt.
[[noreturn]] void rethrow_as_r();

// `columns` (named, of one length) as an R data frame, with no call into R:
// Rcpp's DataFrame calls as.data.frame(), a tenth of a millisecond or more.
Rcpp::List data_frame_of(Rcpp::List columns);
// `threads` checked (a whole number of at least 1) and capped at the cores.
int usable_threads(int threads);

// A number as R prints it (NaN, Inf), for error messages.
std::string r_number(double value);

// What a fitter gives back for a batch of models, one row per model, as the
// R matrices the result keeps (held, so protected, from the moment they
// exist). A model's coefficients fill its row from the left (intercept
// first, then its variables' columns in row order); cells past its last one
// are NA.
struct BatchFit {
  Rcpp::NumericMatrix aic;      // m x 1
  Rcpp::NumericMatrix beta;     // m x width
  Rcpp::NumericMatrix p_value;  // m x width
  Rcpp::IntegerMatrix flags;    // m x 4, the FitFlag columns; 0 x 0 from the registered routines
};
enum FitFlag { flag_rank = 0, flag_converged, flag_boundary, flag_fitted, flag_count };
// A batch of m models not fitted yet: AIC NaN, coefficients and p-values NA, flags 0.
BatchFit empty_batch(arma::uword m, arma::uword width);

// A fitted model and the variables whose addition to it is to be estimated
// (see ModelFitter::many_gains()).
struct GainQuery {
  std::vector<int> model;
  std::vector<double> beta;
  std::vector<int> candidates;
};

// Fits a batch of models: the rows of `variables` (0-based variable numbers,
// `view` the same matrix), all of one `dimension`, each with at most
// `width` design columns; `start`, unless empty, holds a row of starting
// coefficients per model (NA where there is none). `refining` tells the
// search's own batches from those of its refinement.
class ModelFitter {
 public:
  virtual ~ModelFitter() = default;
  virtual BatchFit fit(const Rcpp::NumericMatrix& variables, const arma::mat& view, int dimension,
                       arma::uword width, const Rcpp::NumericMatrix& start, bool refining) = 0;
  // For each query, what adding each of its `candidates` to its fitted
  // `model` (sorted 0-based variables, `beta` its coefficient row) could
  // gain, as addition_gains() gives it: a vector per query. False when this
  // fitter has no such estimate, or none worth its cost beside fitting the
  // candidates. Exact gains come with each model's own AIC in `model_aics`
  // (NaN where not known), so that a query needs no fit: its `beta` may then
  // be empty, and without the exact gains its candidates get +Inf (fit them).
  virtual bool many_gains(const std::vector<GainQuery>& /*queries*/,
                          std::vector<std::vector<double>>* /*out*/,
                          std::vector<double>* /*model_aics*/ = nullptr) {
    return false;
  }
  // Whether the gains are what fits would gain, not estimates (least squares).
  virtual bool gains_exact() const { return false; }
};
// Exact gains still carry rounding: one within this share of what a model
// needs to be kept or to win is fitted.
constexpr double exact_gain_room = 1 - 1e-9;
// Reads a batch's `aic`, `beta` and `p_value` matrices from an R list, under
// the given names, in that order (the first malformed one decides the error).
BatchFit batch_from_list(const Rcpp::List& fits, const char* aic, const char* beta,
                         const char* p_value);

#endif
