# Candidate enumeration on 5,000 kept models of dimension 3 and 500 kept
# variables: 2.5 million raw model-variable pairs to clean.
source("bench/helpers.R")
library(tekrin)

set.seed(1)
n_variables <- 500
models <- unique(t(replicate(6000, sort(sample(0:(n_variables - 1), 3)))))[1:5000, ]
variables <- as.double(0:(n_variables - 1))
raw_rows <- nrow(models) * length(variables)

enumerate <- function() {
  tekrin:::compute_all_possible_variable_combinations_cpp(models, variables)
}
reset_peak_memory()
baseline <- resident_memory_mb()
candidates <- enumerate()
peak <- peak_memory_mb() - baseline
times <- numeric(3)
for (i in seq_along(times)) times[i] <- system.time(enumerate())[["elapsed"]]

cat(sprintf("raw rows:            %d (%d models x %d variables)\n", raw_rows, nrow(models),
            length(variables)))
cat(sprintf("candidates:          %d rows of %d variables\n", nrow(candidates), ncol(candidates)))
cat(sprintf("best of 3:           %.3f s\n", min(times)))
cat(sprintf("raw rows per second: %.2f million\n", raw_rows / min(times) / 1e6))
cat(sprintf("peak memory:         %.0f MB above the %.0f MB resident before (the result alone: %.0f MB)\n",
            peak, baseline, object.size(candidates) / 2^20))
