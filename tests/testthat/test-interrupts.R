# Ctrl-C reaches the user within about a second, as R's own interrupt, in
# the phases that once held it back: a single wide native fit (on R's
# thread or on another), stability() under the default sequential plan. A
# shell sends this process SIGINT a second into the phase; each phase would
# take far longer than the bound.

seconds_to_interrupt <- function(phase, delay = 1) {
  sent <- tempfile()
  system(sprintf("(sleep %s; kill -INT %d; touch %s) &", delay, Sys.getpid(), sent))
  started <- proc.time()[["elapsed"]]
  caught <- tryCatch({
    phase()
    NULL
  }, interrupt = function(e) proc.time()[["elapsed"]])
  if (is.null(caught)) {
    # The phase ended first: the signal lands here, however late a busy
    # machine sends it, and never in a later test of this process.
    while (!file.exists(sent)) tryCatch(Sys.sleep(0.05), interrupt = function(e) NULL)
    tryCatch(Sys.sleep(0.2), interrupt = function(e) NULL)
    return(Inf)
  }
  caught - started - delay
}

skip_unless_signals <- function() {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_valgrind()
}

test_that("one wide native fit stops at an interrupt", {
  skip_unless_signals()
  set.seed(1)
  n <- 20000
  wide <- data.frame(f = factor(sample(2000, n, replace = TRUE)), x = rnorm(n))
  wide$y <- rbinom(n, 1, plogis(wide$x))
  # Small searches by the same paths first: a signal that lands while R
  # loads one of tekrin's functions for the first time leaves it to be
  # loaded again in the next phase, with a warning.
  small <- wide[1:60, ]
  small$f <- factor(sample(3, 60, replace = TRUE))
  tekrin(y ~ f + x, data = small, threads = 2)
  tekrin(stats::model.matrix(~ x + f, small)[, -1], small$y, groups = c("x", "f", "f"), threads = 2)
  # the 2,000 columns of f: minutes of sums for one fit
  expect_lt(seconds_to_interrupt(function() tekrin(y ~ f + x, data = wide, threads = 1)), 5)
  expect_lt(seconds_to_interrupt(function() tekrin(y ~ f + x, data = wide, threads = 2)), 5)
  # From the design, the second past model.matrix() lands in the fits: x's
  # model is done at once and f's fills another thread while R's waits.
  X <- stats::model.matrix(~ x + f, wide)[, -1]
  groups <- c("x", rep("f", ncol(X) - 1))
  expect_lt(seconds_to_interrupt(function() tekrin(X, wide$y, groups = groups, threads = 2)), 5)
})

test_that("stability() under the sequential plan stops at an interrupt, as an interrupt", {
  skip_unless_signals()
  search <- tekrin(pima_X(), pima_y(), threads = 1)
  # a thousand reruns take minutes
  expect_lt(seconds_to_interrupt(function() stability(search, B = 1000)), 3)
})
