# Searches of millions of models, for the sanitized build (`make sanitize`
# runs this after the test suite): faults such as an index past a matrix or
# a size wrapped at 32 bits only show at sizes no test reaches. Each case
# must finish, give the counts it should, and leave the sanitizers silent.
library(tekrin)
library(Matrix)  # a package with compiled code beside, which moves memory around

check <- function(ok, what) {
  if (!isTRUE(ok)) stop("stress case failed: ", what, call. = FALSE)
}
simulated <- function(n, p, seed = 1) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  list(X = X, y = rbinom(n, 1, plogis(X[, 1] - X[, 2])))
}
run <- function(name, expr) {
  seconds <- system.time(value <- expr)[["elapsed"]]
  cat(sprintf("%-58s %7.1f s\n", name, seconds))
  value
}

# Every model of up to 3 of 200 variables: 1.3 million models in dimension 3.
wide <- simulated(100, 200)
for (threads in c(1L, 2L)) {
  search <- run(sprintf("alpha = 1, max_models = Inf, p = 200, %d thread(s)", threads),
                tekrin(wide$X, wide$y, p_max = 3, alpha = 1, max_models = Inf, threads = threads))
  check(identical(vapply(search$lst_AIC, nrow, integer(1)), as.integer(choose(200, 1:3))),
        "every model of up to three variables fitted")
}
# Past the cap, dimensions 3 and 4 draw subsamples from hundreds of
# thousands and millions of candidates.
capped <- run("alpha = 1, 50,000 of millions of candidates, p = 120",
              tekrin(wide$X[, 1:120], wide$y, p_max = 4, alpha = 1, max_models = 50000))
check(identical(capped$dimensions$candidates[1:3], choose(120, 1:3)), "candidate counts")
check(capped$dimensions$candidates[4] > 1e6, "millions of candidates in dimension 4")
check(identical(vapply(capped$lst_AIC, nrow, integer(1)), c(120L, 7140L, 50000L, 50000L)),
      "the subsamples' sizes")
# The registered search, through fastglm, with a subsample from dimension 3.
registered <- run("registered search, alpha = 1, p = 25",
                  tekrin:::.tekrin_search(wide$X[, 1:25], wide$y, 3L, NULL, 0L, 1, FALSE, 7L))
check(identical(vapply(registered$lst_AIC, nrow, integer(1)), c(25L, 300L, 300L)),
      "the registered search's counts")
cat("stress cases passed\n")
