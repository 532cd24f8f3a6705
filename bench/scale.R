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
set.seed(1)
X <- matrix(rnorm(n * 100000), n)
cat(sprintf("X: %d x %s, %.0f MB; %d threads\n\n", n, format(ncol(X), big.mark = ","),
            object.size(X) / 2^20, threads))

# glm.fit() on a sample of the one-variable models, per model.
glm_fit_us <- function(y, family, models = 200) {
  seconds <- system.time(for (j in seq_len(models)) {
    stats::glm.fit(cbind(1, X[, j]), y, family = family)
  })[["elapsed"]]
  1e6 * seconds / models
}

screening <- function(name, y, family) {
  reset_peak_memory()
  seconds <- system.time(
    search <- tekrin(X, y, family = family, p_max = 1, alpha = 0.001, refine = FALSE,
                     threads = threads))[["elapsed"]]
  peak <- peak_memory_mb()
  problem <- tekrin:::glm_problem(family, y, NULL, NULL, 0L)
  engine_seconds <- system.time(tekrin:::.native_fits(
    X, seq_len(ncol(X)) - 1L, problem, matrix(seq_len(ncol(X)) - 1, ncol = 1), 2, NULL,
    threads, NULL))[["elapsed"]]
  cat(sprintf(paste("%-28s %6.1f s  %5.1f us/model (engine alone %5.1f)  glm.fit %6.0f us/model",
                    " peak %5.0f MB\n"), name, seconds, 1e6 * seconds / ncol(X),
              1e6 * engine_seconds / ncol(X), glm_fit_us(y, family), peak))
  invisible(search)
}

cat("Screening 100,000 candidates (p_max = 1):\n")
eta <- X[, 1] - X[, 2] + 0.5 * X[, 3]
screening("logistic", rbinom(n, 1, plogis(eta)), binomial())
screening("gaussian", rnorm(n, eta), gaussian())

cat("\nA default search among 20,000 candidates (logistic, 3 true variables):\n")
wide <- X[, 1:20000]
rm(X)
y <- rbinom(n, 1, plogis(eta))
reset_peak_memory()
seconds <- system.time(search <- tekrin(wide, y, threads = threads))[["elapsed"]]
table <- models(search)
fitted <- sum(table$dimension > 0)
cat(sprintf("%6.1f s, %s models (%.1f us each), peak %.0f MB; best: %s\n", seconds,
            format(fitted, big.mark = ","), 1e6 * seconds / fitted, peak_memory_mb(),
            table$variables[table$dimension > 0][1]))
