// The runner of the C++ tests below (testthat's Catch): it exports
// run_testthat_tests(), which tests/testthat/test-cpp.R calls.
#define TESTTHAT_TEST_RUNNER
#include <testthat.h>
