// Errors the library raises itself reach R as classed conditions
// ("tekrin_error" and a kind), so callers can catch them by class instead
// of matching messages. Only R's own stop() makes such a condition, so the
// error is signalled through R, from the calling thread only. Interrupts
// are R's to see too, and only from R's thread.
#include "boundary.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <time.h>

#ifndef _WIN32
#include <pthread.h>
#endif

[[noreturn]] void stop_tekrin(const char* kind, const std::string& message) {
  Rcpp::List condition =
      Rcpp::List::create(Rcpp::Named("message") = message, Rcpp::Named("call") = R_NilValue);
  condition.attr("class") = Rcpp::CharacterVector::create(kind, "tekrin_error", "error",
                                                          "condition");
  // The R error unwinds through Rcpp's frames as an exception, so every C++
  // object on the way is released before R sees the condition.
  const Rcpp::Function stop("stop", R_BaseEnv);
  stop(condition);
  throw std::logic_error(message);  // stop() does not return
}

namespace {

std::atomic<bool> interrupted{false};
std::thread::id r_thread;
long long last_check = 0;  // milliseconds

void check_for_interrupt(void*) { R_CheckUserInterrupt(); }

// The time in milliseconds, for a check ten times a second. Small fits
// poll a few times each, millions of times a search, and reading the
// precise clock was 3 % of such a search: the coarse clock (a few
// milliseconds' resolution, where the system has one) reads in a fraction
// of its time.
long long milliseconds_now() {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec time;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &time) == 0) {
    return static_cast<long long>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
  }
#endif
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void watch_interrupts() {
  r_thread = std::this_thread::get_id();
  last_check = milliseconds_now();
  interrupted = false;
}

// An interrupt the user asked for is seen by every thread of a fit: R's own
// check runs on R's thread only (at most ten times a second, when it asks),
// and any thread then throws Interrupted, which the entry point turns into
// R's interrupt (at_r_boundary()).
void tkr::poll_interrupt() {
  if (!interrupted && std::this_thread::get_id() == r_thread) {
    const long long time = milliseconds_now();
    if (time - last_check >= 100) {
      last_check = time;
      // R's check jumps out on an interrupt; R_ToplevelExec() catches the
      // jump, so nothing of ours is skipped.
      if (!R_ToplevelExec(check_for_interrupt, nullptr)) interrupted = true;
    }
  }
  if (interrupted) throw Interrupted();
}

Rcpp::List data_frame_of(Rcpp::List columns) {
  const R_xlen_t rows = columns.size() == 0 ? 0 : Rf_xlength(columns[0]);
  // compact row names 1..rows, as data.frame() gives them
  columns.attr("row.names") = Rcpp::IntegerVector::create(NA_INTEGER, -static_cast<int>(rows));
  columns.attr("class") = "data.frame";
  return columns;
}

Rcpp::NumericMatrix numeric_matrix(const std::vector<double>& cells, std::size_t rows,
                                   std::size_t cols) {
  Rcpp::NumericMatrix matrix(Rcpp::no_init(static_cast<int>(rows), static_cast<int>(cols)));
  std::copy(cells.begin(), cells.begin() + rows * cols, matrix.begin());
  return matrix;
}

namespace {

// Set in the child of a fork of this process (a multicore future's worker):
// OpenMP's threads are not safe to start there.
std::atomic<bool> forked{false};
#ifndef _WIN32
void mark_forked() { forked = true; }
struct ForkWatch {
  ForkWatch() { pthread_atfork(nullptr, nullptr, mark_forked); }
} fork_watch;
#endif

}  // namespace

bool in_forked_child() { return forked; }
