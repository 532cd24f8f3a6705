# A whole search: n = 1,000, p = 200 candidates, p_max = 4, with subsampling
# from dimension 3 on. Times the fitter calls (fastglm() and its summary)
# separately to show what the search itself costs around them.
source("bench/helpers.R")
library(tekrin)

set.seed(1)
n <- 1000
p <- 200
X <- matrix(rnorm(n * p), n, p)
y <- rbinom(n, 1, plogis(-0.3 + 0.9 * X[, 5] - 0.7 * X[, 77] + 0.5 * X[, 150]))

# Wrap the fitter in timers, in its own namespace, where the search looks it up.
in_fitter <- 0
timer_calls <- 0
timed <- function(f) {
  force(f)
  function(...) {
    start <- Sys.time()
    on.exit({
      in_fitter <<- in_fitter + as.double(Sys.time() - start, units = "secs")
      timer_calls <<- timer_calls + 1
    })
    f(...)
  }
}
# What a timer costs around a call, to leave out of the search's own share.
noop <- timed(function(...) NULL)
timer_cost <- system.time(for (i in 1:20000) noop())[["elapsed"]] / 20000
in_fitter <- 0
timer_calls <- 0
fastglm_ns <- asNamespace("fastglm")
for (name in c("fastglm", "summary.fastglm")) {
  utils::assignInNamespace(name, timed(get(name, envir = fastglm_ns)), "fastglm")
}

reset_peak_memory()
baseline <- resident_memory_mb()
total <- system.time(search <- tekrin(X, y, p_max = 4, alpha = 0.2))[["elapsed"]]
fitted <- vapply(search$lst_AIC, nrow, integer(1))

candidates <- vapply(2:4, function(d) {
  nrow(tekrin:::compute_all_possible_variable_combinations_cpp(
    search$lst_selected_models[[d - 1]] - 1, search$vec_selected_variables_dimension_1 - 1))
}, integer(1))
cat(sprintf("kept in dimension 1:      %d of %d (cap of %d models per dimension)\n",
            length(search$vec_selected_variables_dimension_1), p, fitted[2]))
cat(sprintf("candidates, dimension 2-4: %s; fitted: %s\n", paste(candidates, collapse = ", "),
            paste(fitted[-1], collapse = ", ")))
cat(sprintf("models fitted:            %d\n", sum(fitted)))
cat(sprintf("total time:               %.2f s\n", total))
cat(sprintf("models per second:        %.0f\n", sum(fitted) / total))
cat(sprintf("peak memory:              %.0f MB above the %.0f MB resident before\n",
            peak_memory_mb() - baseline, baseline))
outside <- total - in_fitter - timer_calls * timer_cost
cat(sprintf("outside the fitter calls: %.1f %% of the total (timers' own %.0f us a call left out)\n",
            100 * outside / total, 1e6 * timer_cost))
