# The C++ tests' runner (src/tests/test-runner.cpp) is a native routine R
# must know: this call, never run, is how the routine registration that
# Rcpp::compileAttributes() writes comes to list it.
(function() {
  .Call("run_testthat_tests", FALSE, PACKAGE = "tekrin")
})
