// Errors the library raises itself reach R as classed conditions
// ("tekrin_error" and a kind), so callers can catch them by class instead
// of matching messages. Only R's own stop() makes such a condition, so the
// error is signalled through R, from the calling thread only.
#include "tekrin_internal.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef _OPENMP
#include <omp.h>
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

int usable_threads(int threads) {
  if (threads == NA_INTEGER || threads < 1) {
    stop_tekrin("tekrin_bad_input", "`threads` must be a whole number of at least 1");
  }
#ifdef _OPENMP
  // Asking the runtime for more threads than cores only costs memory and
  // time (a billion would exhaust both), so never ask for more.
  return std::min(threads, std::max(1, omp_get_num_procs()));
#else
  return 1;
#endif
}

namespace {

std::atomic<bool> interrupted{false};
std::thread::id r_thread;
std::chrono::steady_clock::time_point last_check;

void check_for_interrupt(void*) { R_CheckUserInterrupt(); }

}  // namespace

void watch_interrupts() {
  r_thread = std::this_thread::get_id();
  last_check = std::chrono::steady_clock::now();
  interrupted = false;
}

void stop_if_interrupted() {
  if (!interrupted && std::this_thread::get_id() == r_thread) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_check >= std::chrono::milliseconds(100)) {
      last_check = now;
      // R's check jumps out on an interrupt; R_ToplevelExec() catches the
      // jump, so nothing of ours is skipped.
      if (!R_ToplevelExec(check_for_interrupt, nullptr)) interrupted = true;
    }
  }
  if (!interrupted) return;
#ifdef _OPENMP
  if (omp_in_parallel()) throw UserInterrupt();
#endif
  throw Rcpp::internal::InterruptedException();
}

void rethrow_as_r() {
  try {
    throw;
  } catch (const UserInterrupt&) {
    throw Rcpp::internal::InterruptedException();
  }
}
