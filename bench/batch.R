# Batch estimation of 2,000 logistic models of dimension 3 on 1,000 rows,
# against a plain R loop calling fastglm() and summary() on the same design
# matrices. The routine should add nothing to the fits: ratio at most 1.
source("bench/helpers.R")
library(tekrin)

set.seed(1)
n <- 1000
p <- 60
X <- matrix(rnorm(n * p), n, p)
y <- rbinom(n, 1, plogis(0.8 * X[, 1] - 0.6 * X[, 2] + 0.4 * X[, 3]))
variables <- unique(t(replicate(2500, sort(sample(0:(p - 1), 3)))))[1:2000, ]
family <- binomial()

r_loop <- function() {
  m <- nrow(variables)
  aic <- matrix(0, m, 1)
  beta <- p_value <- matrix(0, m, 4)
  for (i in seq_len(m)) {
    fit <- fastglm::fastglm(cbind(1, X[, variables[i, ] + 1]), y, family = family, method = 0L)
    table <- summary(fit)$coefficients
    aic[i, 1] <- fit$aic
    beta[i, ] <- fit$coefficients
    p_value[i, ] <- table[, 4]
  }
  list(mat_AIC = aic, mat_beta = beta, mat_p_value = p_value)
}
routine <- function() {
  tekrin:::estimate_all_model_combinations_cpp(X, y, variables, family, 0L)
}

stopifnot(isTRUE(all.equal(routine(), r_loop(), check.attributes = FALSE)))
rounds <- 9
loop_times <- routine_times <- numeric(rounds)
for (i in seq_len(rounds)) {
  # Alternate the two so that drifts of the machine hit both alike.
  loop_times[i] <- system.time(r_loop())[["elapsed"]]
  routine_times[i] <- system.time(routine())[["elapsed"]]
}
# Other work on the machine only ever adds time, so the fastest round of each
# is the least disturbed measure; the medians are shown beside them.
cat(sprintf("models:          %d of dimension %d on %d rows\n", nrow(variables), ncol(variables), n))
cat(sprintf("R loop:          %.3f s fastest, %.3f s median of %d\n", min(loop_times),
            median(loop_times), rounds))
cat(sprintf("routine:         %.3f s fastest, %.3f s median of %d\n", min(routine_times),
            median(routine_times), rounds))
cat(sprintf("models / second: %.0f\n", nrow(variables) / min(routine_times)))
cat(sprintf("ratio:           %.3f fastest, %.3f median (routine / R loop)\n",
            min(routine_times) / min(loop_times), median(routine_times) / median(loop_times)))
