# The demo's simulated sparse logistic problem: 1,000 observations and `p`
# standard normal candidates (150 for the demo), of which x7, x42 and x101
# enter the true model. The benchmarks take larger `p`.
simulated_problem <- function(p = 150) {
  set.seed(2026)
  n <- 1000
  X <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  eta <- -0.5 + 1.2 * X[, 7] - 1.0 * X[, 42] + 0.8 * X[, 101]
  list(X = X, y = rbinom(n, 1, plogis(eta)))
}
