# Large searches on this machine: screening 100,000 candidates (logistic and
# gaussian, n = 1,000), and a default search among 20,000. Time, time per
# model against the engine's own (its batch routine on the same models) and
# glm.fit()'s, and peak memory. Run from the project root:
#   Rscript bench/scale.R
source("bench/helpers.R")
library(tekrin)
options(width = 120)
threads <- as.integer(parallelly::availableCores())

n <- 1000
# glm.fit() per one-variable model, timed before the 763 MB design exists:
# beside it the same loop ran several times slower (R's memory manager).
glm_fit_us <- function(y, family, models = 300) {
  set.seed(2)
  small <- matrix(rnorm(n * models), n)
  seconds <- system.time(for (j in seq_len(models)) {
    stats::glm.fit(cbind(1, small[, j]), y, family = family)
  })[["elapsed"]]
  1e6 * seconds / models
}
set.seed(1)
eta <- rnorm(n) - rnorm(n)
logistic_y <- rbinom(n, 1, plogis(eta))
gaussian_y <- rnorm(n, eta)
glm_fit <- c(logistic = glm_fit_us(logistic_y, binomial()),
             gaussian = glm_fit_us(gaussian_y, gaussian()))

X <- matrix(rnorm(n * 100000), n)
cat(sprintf("X: %d x %s, %.0f MB; %d threads\n\n", n, format(ncol(X), big.mark = ","),
            object.size(X) / 2^20, threads))

# The engine alone: the same one-variable models, from the same start (the
# null model), on its batch routine; then on one thread.
engine_us <- function(y, family, threads) {
  problem <- tekrin:::glm_problem(family, y, NULL, NULL, 0L)
  start <- cbind(rep(problem$null$coefficients, ncol(X)), 0)
  seconds <- system.time(tekrin:::.native_fits(
    X, seq_len(ncol(X)) - 1L, problem, matrix(seq_len(ncol(X)) - 1, ncol = 1), 2, start,
    threads, NULL))[["elapsed"]]
  1e6 * seconds / ncol(X)
}

screening <- function(name, y, family) {
  reset_peak_memory()
  seconds <- system.time(
    search <- tekrin(X, y, family = family, p_max = 1, alpha = 0.001, refine = FALSE,
                     threads = threads))[["elapsed"]]
  peak <- peak_memory_mb()
  per_model <- 1e6 * seconds / ncol(X)
  cat(sprintf(paste("%-9s %5.1f s  %5.1f us/model (engine alone %5.1f, on one thread %5.1f);",
                    "glm.fit %4.0f us/model, %3.0fx slower; peak %5.0f MB\n"),
              name, seconds, per_model, engine_us(y, family, threads), engine_us(y, family, 1L),
              glm_fit[[name]], glm_fit[[name]] / per_model, peak))
  invisible(search)
}

cat("Screening 100,000 candidates (p_max = 1):\n")
screening("logistic", logistic_y, binomial())
screening("gaussian", gaussian_y, gaussian())

cat("\nA default search among 20,000 candidates (logistic, 3 true variables):\n")
wide <- X[, 1:20000]
rm(X)
y <- rbinom(n, 1, plogis(wide[, 1] - wide[, 2] + 0.5 * wide[, 3]))
reset_peak_memory()
seconds <- system.time(search <- tekrin(wide, y, threads = threads))[["elapsed"]]
table <- models(search)
fitted <- sum(table$dimension > 0)
cat(sprintf("%6.1f s, %s models (%.1f us each), peak %.0f MB; best: %s\n", seconds,
            format(fitted, big.mark = ","), 1e6 * seconds / fitted, peak_memory_mb(),
            table$variables[table$dimension > 0][1]))
