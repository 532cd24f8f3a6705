# Ctrl-C in each phase of a long search: the time from the interrupt to
# being back at the prompt (the bar: at most 1 s each). The interrupt is a
# SIGINT sent to this R process by a shell a second into the phase (NA: the
# phase was over by then). Run
# from the project root:
#   Rscript bench/interrupt.R
library(tekrin)
library(future)

# Seconds from the interrupt to the handler, or NA when the phase ended
# before the interrupt came.
time_back <- function(phase, delay = 1) {
  system(sprintf("(sleep %s; kill -INT %d) &", delay, Sys.getpid()))
  start <- proc.time()[["elapsed"]]
  back <- tryCatch({
    phase()
    NA_real_
  }, interrupt = function(e) proc.time()[["elapsed"]])
  # let a late signal land here rather than in the next phase
  if (is.na(back)) {
    tryCatch(Sys.sleep(max(0, delay + 0.5 - (proc.time()[["elapsed"]] - start))),
             interrupt = function(e) NULL)
  }
  back - start - delay
}

set.seed(1)
n <- 20000
wide <- matrix(rnorm(n * 3000), n, 3000)
y <- rbinom(n, 1, plogis(wide[, 1] - wide[, 2]))

# 100,000 kept models of three of 900 kept variables: 90 million raw rows.
kept_variables <- 0:899
kept_models <- unique(t(replicate(101000, sort(sample(kept_variables, 3)))))[1:100000, ]

phases <- list(
  "screening, native engine" = function() tekrin(wide, y, p_max = 1, engine = "native"),
  "screening, fastglm engine" = function() tekrin(wide, y, p_max = 1, engine = "fastglm"),
  "candidate enumeration" = function() {
    compute_all_possible_variable_combinations_cpp(kept_models, kept_variables)
  },
  "subsample draw" = function() tekrin:::generate_permutation(400000000, 1000, 1),
  "fitting a dimension, native engine" = function() {
    tekrin(wide[, 1:300], y, p_max = 3, alpha = 0.2, max_models = Inf, engine = "native")
  },
  "fitting a dimension, fastglm engine" = function() {
    tekrin(wide[, 1:100], y, p_max = 3, alpha = 0.3, engine = "fastglm")
  }
)
environment(phases[[3]])$compute_all_possible_variable_combinations_cpp <-
  tekrin:::compute_all_possible_variable_combinations_cpp

cat("== Time back at the prompt after Ctrl-C ==\n")
for (name in names(phases)) {
  cat(sprintf("%-40s %.2f s\n", name, time_back(phases[[name]])))
}

# A wide dimension: every model of up to three of 400 variables, 10.6
# million of them in dimension 3 (about 75 s here). Interrupted at moments
# spread over its phases: screening and dimension 2, the enumeration of
# dimension 3, its fits, and the end.
narrow <- wide[1:100, 1:400]
narrow_y <- y[1:100]
for (delay in c(0.5, 1.5, 3, 10, 40, 70)) {
  back <- time_back(function() {
    tekrin(narrow, narrow_y, p_max = 3, alpha = 1, max_models = Inf)
  }, delay)
  cat(sprintf("%-40s %.2f s\n", sprintf("wide dimension, interrupted at %4.1f s", delay), back))
}

plan(multisession, workers = 2)
invisible(tekrin(wide[1:100, 1:10], y[1:100], p_max = 1, engine = "fastglm"))
back <- time_back(function() tekrin(wide[, 1:200], y, p_max = 3, alpha = 0.3, engine = "fastglm"))
# The workers must be free again: a small future comes back at once.
free <- system.time(value(future(1)))[["elapsed"]]
cat(sprintf("%-40s %.2f s; a new future on the workers then took %.2f s\n",
            "fitting under plan(multisession, 2)", back, free))
plan(sequential)
