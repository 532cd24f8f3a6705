// Errors the library raises itself reach R as classed conditions
// ("tekrin_error" and a kind), so callers can catch them by class instead
// of matching messages. Only R's own stop() makes such a condition, so the
// error is signalled through R, from the calling thread only.
#include "tekrin_internal.h"

#include <stdexcept>
#include <string>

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
