# Shared by the benchmark scripts; run them from the project root
# (Rscript bench/search.R). Memory figures are the process's peak resident set
# (Linux), which counts C++ allocations that gc() does not see.

reset_peak_memory <- function() {
  invisible(gc())
  # Writing 5 resets the kernel's high-water mark of this process.
  try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
}

# A memory figure of /proc/self/status (VmHWM: peak, VmRSS: now) in MB.
status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line)) / 1024
}
peak_memory_mb <- function() status_mb("VmHWM")
resident_memory_mb <- function() status_mb("VmRSS")

# Candidates with correlation 0.5^|i - j| ("AR"), 0.5 within blocks of ten
# ("blocks") or none, k of them true at random places, with effects of both
# signs (halved for counts).
simulate <- function(n, p, k, family, correlated, seed) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  if (correlated == "AR") {
    for (j in 2:p) X[, j] <- 0.5 * X[, j - 1] + sqrt(0.75) * X[, j]
  } else if (correlated == "blocks") {
    block <- ceiling(seq_len(p) / 10)
    shared <- matrix(rnorm(n * max(block)), n)
    X <- sqrt(0.5) * X + sqrt(0.5) * shared[, block]
  }
  colnames(X) <- paste0("x", seq_len(p))
  truth <- sort(sample(p, k))
  beta <- rep(c(1.2, -1, 0.8, -0.9, 1, -0.7), length.out = k)
  eta <- drop(X[, truth, drop = FALSE] %*% beta)
  y <- switch(family, binomial = rbinom(n, 1, plogis(eta)), gaussian = rnorm(n, eta, 1.5),
              poisson = rpois(n, exp(0.5 * eta)))
  list(X = X, y = y, truth = colnames(X)[truth])
}
