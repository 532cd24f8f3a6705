# The native Cox and multinomial fitters against survival::coxph() and
# nnet::multinom(), per model, at n = 10,000: one search of every model of
# one or two of 12 candidates (78 models) on one thread, its time divided by
# its models, beside the median time of the same models fitted one by one
# by the package's own function. Then a Cox search at defaults among 1,000
# candidates at n = 5,000, with whether it found the true model. Run from
# the project root:
#   Rscript bench/model-classes.R
suppressPackageStartupMessages(library(tekrin))
options(width = 120)

# Candidates correlated 0.5^|i - j|; the true ones at 1, 5 and 9.
candidates <- function(n, p, seed) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  for (j in seq_len(p)[-1]) X[, j] <- 0.5 * X[, j - 1] + sqrt(0.75) * X[, j]
  colnames(X) <- paste0("x", seq_len(p))
  X
}
truth <- c("x1", "x5", "x9")

# Exponential event times of hazard exp(eta), about 30 % censored; event
# times rounded to a tenth, so that ties occur as in real follow-up.
survival_data <- function(n, p, seed) {
  X <- candidates(n, p, seed)
  eta <- drop(X[, truth] %*% c(0.7, -0.5, 0.4))
  time <- rexp(n, exp(eta))
  censor <- rexp(n, 0.4)
  list(X = X, y = survival::Surv(ceiling(10 * pmin(time, censor)) / 10, as.numeric(time <= censor)))
}

# Four categories, each past the first with effects of its own.
category_data <- function(n, p, seed) {
  X <- candidates(n, p, seed)
  effects <- cbind(c(0.8, -0.5, 0), c(-0.6, 0, 0.7), c(0.4, 0.6, -0.5))
  eta <- cbind(0, X[, truth] %*% effects)
  probabilities <- exp(eta) / rowSums(exp(eta))
  y <- apply(probabilities, 1, function(p) sample(4, 1, prob = p))
  list(X = X, y = factor(y, labels = c("a", "b", "c", "d")))
}

# Seconds per model of a search of every model of one or two of the
# candidates, on one thread.
native_per_model <- function(data, family) {
  run <- function() {
    tekrin(data$X, data$y, family = family, p_max = 2, threads = 1, refine = FALSE,
           criterion = "AIC")
  }
  fitted <- sum(models(run())$dimension > 0)
  median(replicate(3, system.time(run())[["elapsed"]])) / fitted
}

# Median seconds of fitting models of one or two candidates by `fit_one`.
package_per_model <- function(data, fit_one, count = 20) {
  frame <- as.data.frame(data$X)
  frame$y <- data$y
  set.seed(1)
  pairs <- lapply(seq_len(count), function(i) sample(colnames(data$X), sample(1:2, 1)))
  median(vapply(pairs, function(terms) {
    system.time(fit_one(reformulate(terms, "y"), frame))[["elapsed"]]
  }, numeric(1)))
}

cat(sprintf("tekrin %s, survival %s, nnet %s; %s; per model at n = 10,000, 12 candidates\n\n",
            packageVersion("tekrin"), packageVersion("survival"), packageVersion("nnet"),
            format(Sys.time(), "%Y-%m-%d")))
cox_data <- survival_data(10000, 12, 1)
multinomial_data <- category_data(10000, 12, 2)
rows <- list(
  data.frame(model = "Cox (Efron ties)", native_ms = 1000 * native_per_model(cox_data, cox()),
             package_ms = 1000 * package_per_model(cox_data, function(f, d) survival::coxph(f, d))),
  data.frame(model = "multinomial (4 levels)",
             native_ms = 1000 * native_per_model(multinomial_data, multinomial()),
             package_ms = 1000 * package_per_model(multinomial_data, function(f, d) {
               nnet::multinom(f, d, trace = FALSE, maxit = 1000)
             })))
table <- do.call(rbind, rows)
table$speedup <- table$package_ms / table$native_ms
table[c("native_ms", "package_ms", "speedup")] <- lapply(table[c("native_ms", "package_ms",
                                                                  "speedup")], signif, 3)
print(table, row.names = FALSE)

cat("\nA Cox search at defaults, 1,000 candidates, n = 5,000, three of them true:\n")
wide <- survival_data(5000, 1000, 3)
seconds <- system.time(search <- tekrin(wide$X, wide$y))[["elapsed"]]
best <- strsplit(models(search)$variables[1], " + ", fixed = TRUE)[[1]]
cat(sprintf("  %.1f s on %d threads; best model %s: %s\n", seconds, parallelly::availableCores(),
            paste(best, collapse = " + "), if (setequal(best, truth)) "the truth" else "not the truth"))
