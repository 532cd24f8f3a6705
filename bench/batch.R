# Batch estimation of 2,000 logistic models of dimension 3 on 1,000 rows,
# against a plain R loop calling fastglm() and summary() on the same design
# matrices. The routine should add nothing to the fits: ratio at most 1.
#   Rscript bench/batch.R                 # wall time, alternating rounds
#   Rscript bench/batch.R --instructions  # instructions counted by valgrind's
#                                         # callgrind, which a busy machine
#                                         # cannot disturb (a few minutes)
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

# Under callgrind, each side runs once in its own process, beside a process
# that only builds the data; the difference is what the fits cost.
side <- Sys.getenv("TEKRIN_BATCH_SIDE")
if (nzchar(side)) {
  if (side == "loop") r_loop() else if (side == "routine") routine()
  quit(save = "no")
}
if ("--instructions" %in% commandArgs(trailingOnly = TRUE)) {
  instructions <- function(side) {
    log <- tempfile()
    debugger <- paste("valgrind --tool=callgrind --callgrind-out-file=/dev/null",
                      paste0("--log-file=", log))
    system2(file.path(R.home("bin"), "R"),
            c("-d", shQuote(debugger), "--vanilla", "--slave", "-f", "bench/batch.R"),
            env = c(paste0("TEKRIN_BATCH_SIDE=", side),
                    paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
    collected <- grep("Collected", readLines(log), value = TRUE)
    as.numeric(sub(".*Collected : ([0-9]+).*", "\\1", collected))
  }
  base <- instructions("none")
  loop <- instructions("loop") - base
  batch <- instructions("routine") - base
  cat(sprintf("instructions:    R loop %.3g, routine %.3g\n", loop, batch))
  cat(sprintf("ratio:           %.4f (routine / R loop)\n", batch / loop))
  quit(save = "no")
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
