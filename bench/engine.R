# The native engine against the fastglm path: time per model for logistic
# and poisson models of d = 1, 3 and 5 variables on n = 100, 1,000 and 10,000
# rows, with one and two threads; then a whole search of about 8,000
# candidates with each engine. Run from the project root:
#   Rscript bench/engine.R
source("bench/helpers.R")
library(tekrin)
options(width = 120)

# Times `run` (which fits `m` models) and returns microseconds per model: the
# fastest of a few rounds, since other work on the machine only adds time.
per_model_us <- function(run, m, rounds = 3) {
  1e6 * min(replicate(rounds, system.time(run())[["elapsed"]])) / m
}

simulated <- function(n, p, family) {
  set.seed(n + p)
  X <- matrix(rnorm(n * p), n, p)
  eta <- 0.8 * X[, 1] - 0.6 * X[, 2] + 0.4 * X[, 3]
  y <- if (family$family == "binomial") rbinom(n, 1, plogis(eta)) else rpois(n, exp(eta / 2))
  list(X = X, y = y)
}

# The problem tekrin() hands its engines, and the native engine's batch
# routine on it (cold starts: glm()'s own, as fastglm's).
native_problem_of <- function(X, y, family) tekrin:::glm_problem(family, y, NULL, NULL, 0L)
native_fits <- function(X, problem, variables, width, threads) {
  tekrin:::.native_fits(X, seq_len(ncol(X)) - 1L, problem, variables, width, NULL, threads, NULL)
}

cat("== Time per model (microseconds; fastest of 3 rounds) ==\n")
cat("fastglm: the registered batch routine, one fastglm() and summary() per model\n\n")
rows <- list()
for (family in list(binomial(), poisson())) {
  for (n in c(100, 1000, 10000)) {
    data <- simulated(n, 20, family)
    problem <- native_problem_of(data$X, data$y, family)
    for (d in c(1, 3, 5)) {
      m <- if (n == 10000) 200 else 2000
      set.seed(d)
      variables <- t(replicate(m, sort(sample(0:19, d))))
      dim(variables) <- c(m, d)
      native <- function(threads) {
        function() native_fits(data$X, problem, variables, d + 1, threads)
      }
      fastglm_path <- function() {
        tekrin:::estimate_all_model_combinations_cpp(data$X, data$y, variables, family, 0L)
      }
      # Both must give the same models before their times mean anything.
      agree <- all.equal(native(1)()$aic, fastglm_path()$mat_AIC, tolerance = 1e-8)
      fastglm_us <- per_model_us(fastglm_path, m, rounds = if (n == 10000) 1 else 2)
      one <- per_model_us(native(1), m)
      two <- per_model_us(native(2), m)
      rows[[length(rows) + 1]] <- data.frame(
        family = family$family, n = n, d = d, models = m, fastglm = round(fastglm_us, 1),
        native_1 = round(one, 1), native_2 = round(two, 1),
        speedup_1 = round(fastglm_us / one, 1), threads_gain = round(one / two, 2),
        same_aic = isTRUE(agree))
    }
  }
}
print(do.call(rbind, rows), row.names = FALSE)

cat("\n== Two threads on one dimension of 4,000 logistic models, n = 1,000, d = 3 ==\n")
data <- simulated(1000, 60, binomial())
problem <- native_problem_of(data$X, data$y, binomial())
set.seed(3)
variables <- unique(t(replicate(4600, sort(sample(0:59, 3)))))[1:4000, ]
one <- per_model_us(function() native_fits(data$X, problem, variables, 4, 1), 4000, 5)
two <- per_model_us(function() native_fits(data$X, problem, variables, 4, 2), 4000, 5)
cat(sprintf("1 thread: %.1f us/model; 2 threads: %.1f us/model; gain %.2fx\n", one, two,
            one / two))

cat("\n== A search over 8,000 candidates: n = 1,000, alpha = 0.02, p_max = 3 ==\n")
source(file.path("tools", "simulated-problem.R"))
problem <- simulated_problem(p = 8000)
X <- problem$X
y <- problem$y
searches <- list()
for (engine in c("native", "fastglm")) {
  reset_peak_memory()
  before <- resident_memory_mb()
  seconds <- system.time(
    searches[[engine]] <- tekrin(X, y, p_max = 3, alpha = 0.02, engine = engine)
  )[["elapsed"]]
  cat(sprintf("%-8s %6.2f s, %6d models fitted, peak memory %6.1f MB above the start\n", engine,
              seconds, sum(vapply(searches[[engine]]$lst_AIC, nrow, integer(1))),
              peak_memory_mb() - before))
}
cat(sprintf("same kept models: %s\n", identical(searches$native$lst_selected_models,
                                              searches$fastglm$lst_selected_models)))
cat(sprintf("threads used by the native engine: %d\n", tekrin:::thread_count()))
