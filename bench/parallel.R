# A search of about 12,000 fastglm fits, sequentially and under future plans
# with two workers on this machine: times, speed-up, the bytes shipped to
# the workers, and whether every plan gives the identical result; the
# native engine's speed-up at 1, 2, 4 and 8 threads; then the cost of the
# progress signals on the demo searches. Run from the project
# root:
#   Rscript bench/parallel.R
library(tekrin)
library(future)

source(file.path("tools", "simulated-problem.R"))
problem <- simulated_problem(p = 2000)
X <- problem$X
y <- problem$y
family <- binomial()
search <- function() tekrin(X, y, p_max = 3, alpha = 0.05, family = family, engine = "fastglm")

# What the chunks of a search carry to two workers: per dimension, the
# columns of X and the models of each chunk, with the response and weights.
shipped_bytes <- function(result, workers) {
  columns_of <- split(seq_len(ncol(X)), seq_len(ncol(X)))
  fitting <- list(response = y, weights = NULL, offset = NULL, family = family, method = 0L,
                  warned = character())
  sum(vapply(seq_along(result$lst_var_mat), function(d) {
    variables <- result$lst_var_mat[[d]] - 1
    sum(vapply(tekrin:::chunk_rows(nrow(variables), workers), function(rows) {
      payload <- tekrin:::chunk_payload(X, columns_of, variables[rows, , drop = FALSE])
      as.numeric(length(serialize(c(payload, list(fitting = fitting)), NULL)))
    }, numeric(1)))
  }, numeric(1)))
}

# Workers start and load the package on their first future; a session
# pays that once per plan, so it is timed apart from the search.
timed <- function(label) {
  warm_up <- if (label == "sequential") 0 else {
    system.time(tekrin(X[, 1:20], y, p_max = 2, engine = "fastglm"))[["elapsed"]]
  }
  seconds <- system.time(result <- search())[["elapsed"]]
  list(label = label, seconds = seconds, result = result, warm_up = warm_up)
}

runs <- list(timed("sequential"))
plan(multisession, workers = 2)
runs[[2]] <- timed("multisession, 2 workers")
workers <- parallelly::makeClusterPSOCK(2)
plan(cluster, workers = workers)
runs[[3]] <- timed("cluster, 2 workers")
plan(sequential)
parallel::stopCluster(workers)

fits <- sum(vapply(runs[[1]]$result$lst_AIC, nrow, integer(1)))
cat(sprintf("== %d fastglm fits: n = %d, %d candidates, alpha = 0.05, p_max = 3 ==\n", fits,
            nrow(X), ncol(X)))
cat(sprintf("X itself: %.1f MB\n\n", length(serialize(X, NULL)) / 2^20))
for (run in runs) {
  shipped <- if (run$label == "sequential") "" else {
    sprintf(", %.1f MB shipped (first search on new workers: %.1f s)",
            shipped_bytes(run$result, 2) / 2^20, run$warm_up)
  }
  cat(sprintf("%-24s %6.2f s  speed-up %.2fx  identical: %s%s\n", run$label, run$seconds,
              runs[[1]]$seconds / run$seconds, identical(run$result, runs[[1]]$result), shipped))
}

# The native engine's own threads on one large search (poisson, n = 100,000,
# 200 candidates, six true): the speed-up at 1, 2, 4 and 8 threads, where the
# machine has them, each the best of three, and whether every thread count
# gives the identical table.
cat("\n== Native threads: poisson, n = 100,000, 200 candidates ==\n")
set.seed(7)
wide_n <- 100000
wide_X <- matrix(rnorm(wide_n * 200), wide_n, dimnames = list(NULL, paste0("x", 1:200)))
wide_y <- rpois(wide_n, exp(wide_X[, 1:6] %*% c(0.2, -0.2, 0.15, -0.15, 0.1, -0.1)))
counts <- c(1, 2, 4, 8)
counts <- counts[counts <= parallel::detectCores()]
by_threads <- lapply(counts, function(threads) {
  wide_search <- function() tekrin(wide_X, wide_y, family = poisson, threads = threads)
  list(threads = threads, table = models(wide_search()),
       seconds = min(replicate(3, system.time(wide_search())[["elapsed"]])))
})
for (run in by_threads) {
  cat(sprintf("%d thread%s %6.2f s  speed-up %.2fx  identical: %s\n", run$threads,
              if (run$threads == 1) " " else "s", run$seconds, by_threads[[1]]$seconds / run$seconds,
              identical(run$table, by_threads[[1]]$table)))
}

cat("\n== Progress signals on the demo searches (sequential, median of 21) ==\n")
simulated <- simulated_problem()
births <- MASS::birthwt
births$race <- factor(births$race, labels = c("white", "black", "other"))
demo <- list(
  simulated = function() tekrin(simulated$X, simulated$y, p_max = 4, alpha = 0.05),
  births = function() tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv,
                             data = births, p_max = 4, alpha = 0.6),
  simulated_fastglm = function() tekrin(simulated$X, simulated$y, p_max = 4, alpha = 0.05,
                                        engine = "fastglm"))
for (name in names(demo)) {
  # alternated, so that drifts of the machine hit both alike
  times <- replicate(21, vapply(c(FALSE, TRUE), function(enabled) {
    old <- options(progressr.enable = enabled)
    on.exit(options(old))
    system.time(demo[[name]]())[["elapsed"]]
  }, numeric(1)))
  quiet <- median(times[1, ])
  signalled <- median(times[2, ])
  cat(sprintf("%-18s without signals %.3f s, with %.3f s: %+.1f %%\n", name, quiet, signalled,
              100 * (signalled / quiet - 1)))
}
