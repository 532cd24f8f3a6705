# Search power where it is hard: poisson, n = 100, p = 1,000 columns N(0, 1),
# ten true variables at 0.5 evenly spaced, over seeds. For each data set,
# the criterion of the model tekrin chooses minus that of the true model, by
# the search's own criterion (EBIC with the gamma it chose): a positive
# figure means the search, not the criterion, missed a better model. Beside
# it, the same for the best model along abess's path of sizes by that
# criterion, and the time of each on the same data. Run from the project root
# (abess is for benchmarks only: Rscript tools/install-deps.R --study):
#   Rscript bench/power.R            # seeds 5001 to 5010
#   Rscript bench/power.R 5002 5003  # the seeds given
suppressPackageStartupMessages(library(tekrin))
options(width = 120)
seeds <- as.integer(commandArgs(trailingOnly = TRUE))
if (length(seeds) == 0) seeds <- 5001:5010

problem <- function(seed, n = 100, p = 1000, k = 10, effect = 0.5) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  truth <- round(seq(1, p, length.out = k))
  y <- rpois(n, exp(drop(X[, truth] %*% rep(effect, k))))
  list(X = X, y = y, truth = colnames(X)[truth])
}

# The search's own criterion of the model of `variables`, fitted by glm().
criterion_of <- function(search, X, y, variables) {
  settings <- search$settings
  fit <- glm(y ~ ., family = poisson(), data = data.frame(y = y, X[, variables, drop = FALSE]))
  k <- length(variables)
  p <- ncol(X)
  BIC(fit) + 2 * settings$gamma * lchoose(p, k)
}

# abess's best model by the same criterion along its whole path of sizes,
# each refitted by glm(): the fairest reading of its answer here.
best_on_path <- function(search, fit, data) {
  sizes <- fit$support.size[fit$support.size > 0]
  min(vapply(sizes, function(size) {
    beta <- as.matrix(stats::coef(fit, support.size = size))[-1, 1]
    criterion_of(search, data$X, data$y, colnames(data$X)[beta != 0])
  }, 1))
}

rows <- lapply(seeds, function(seed) {
  data <- problem(seed)
  seconds <- system.time(search <- tekrin(data$X, data$y, family = poisson()))[["elapsed"]]
  best <- models(search)[1, ]
  chosen <- strsplit(best$variables, " + ", fixed = TRUE)[[1]]
  abess_s <- abess_minus_truth <- NA
  if (requireNamespace("abess", quietly = TRUE)) {
    abess_s <- system.time(fit <- abess::abess(data$X, data$y, family = "poisson",
                                               support.size = 0:30))[["elapsed"]]
    abess_minus_truth <- best_on_path(search, fit, data) -
      criterion_of(search, data$X, data$y, data$truth)
  }
  data.frame(seed = seed, criterion = search$settings$criterion,
             gamma = round(search$settings$gamma, 2),
             chosen = round(best[[search$settings$criterion]], 2),
             truth = round(criterion_of(search, data$X, data$y, data$truth), 2),
             chosen_minus_truth = round(best[[search$settings$criterion]] -
                                          criterion_of(search, data$X, data$y, data$truth), 2),
             true_found = sum(chosen %in% data$truth), size = length(chosen),
             refined = sum(models(search)$refined), tekrin_s = round(seconds, 2),
             abess_minus_truth = round(abess_minus_truth, 2), abess_s = round(abess_s, 2))
})
results <- do.call(rbind, rows)
print(results, row.names = FALSE)
cat(sprintf(paste("\nchosen minus truth <= 0 on %d of %d seeds (abess's best on its path: %d);",
                  "tekrin %.2f s, abess %.2f s in all\n"),
            sum(results$chosen_minus_truth <= 0.005), nrow(results),
            sum(results$abess_minus_truth <= 0.005), sum(results$tekrin_s), sum(results$abess_s)))
