# tekrin at its defaults against abess (best-subset splicing, support sizes
# 0 to 30), back to back in one process, the order alternated from setting
# to setting. Per setting: the time of each, their ratio (tekrin / abess),
# tekrin's time in passes over the data (the time of one crossprod(X, r) on
# the same X), whether each found the true variables, and each one's peak
# memory beyond the data. Run from the project root (abess is for benchmarks only:
# Rscript tools/install-deps.R --study):
#   Rscript bench/peers.R              # every setting (about half an hour)
#   Rscript bench/peers.R small wide   # the settings named
source("bench/helpers.R")
suppressPackageStartupMessages(library(tekrin))
if (!requireNamespace("abess", quietly = TRUE)) {
  stop("bench/peers.R needs abess: Rscript tools/install-deps.R --study")
}
options(width = 120)

# Candidates correlated 0.5^|i - j| (AR(0.5)); the first of the true
# variables at 1, the others 4 positions apart (three by default).
simulated <- function(n, p, family, seed, true = 3, categories = 3) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  for (j in seq_len(p)[-1]) X[, j] <- 0.5 * X[, j - 1] + sqrt(0.75) * X[, j]
  colnames(X) <- paste0("x", seq_len(p))
  truth <- 1 + 4 * (seq_len(true) - 1)
  eta <- drop(X[, truth] %*% c(1, -0.8, 0.6, 0.5)[seq_len(true)])
  y <- switch(family, gaussian = eta + rnorm(n), binomial = rbinom(n, 1, plogis(eta)),
              poisson = rpois(n, exp(0.5 * eta)),
              # shape 2, the mean exp(eta / 2)
              gamma = rgamma(n, shape = 2, rate = 2 / exp(0.5 * eta)),
              # exponential event times of hazard exp(eta / 2), about 30 % censored
              cox = {
                time <- rexp(n, exp(0.5 * eta))
                censor <- rexp(n, 0.4)
                survival::Surv(pmin(time, censor), as.numeric(time <= censor))
              },
              # the first category's log-odds 0, the others' +-eta / 2 in turn,
              # then +-eta
              multinomial = {
                scale <- c(0, 0.5, -0.5, 1, -1)[seq_len(categories)]
                odds <- exp(outer(eta, scale))
                factor(apply(odds / rowSums(odds), 1, function(p) sample(categories, 1, prob = p)))
              })
  list(X = X, y = y, family = family, truth = colnames(X)[truth], groups = NULL)
}

# Thirty factors of 5 to 20 levels; three of them carry effects.
factors <- function(n = 2000, seed = 30) {
  set.seed(seed)
  levels <- sample(5:20, 30, replace = TRUE)
  frame <- as.data.frame(lapply(levels, function(k) factor(sample(letters[seq_len(k)], n, TRUE))))
  names(frame) <- paste0("f", 1:30)
  effect <- function(f) (as.integer(f) %% 3 - 1) * 0.8
  eta <- effect(frame$f1) + effect(frame$f2) + effect(frame$f3)
  X <- model.matrix(~ ., frame)[, -1]
  groups <- sub("^(f[0-9]+).*$", "\\1", colnames(X))
  list(X = X, y = eta + rnorm(n), family = "gaussian", truth = c("f1", "f2", "f3"),
       groups = groups)
}

# Boston housing, every main effect and two-way interaction (91 candidates);
# no truth is known, so only times and memory count there.
real <- function() {
  X <- model.matrix(medv ~ .^2, MASS::Boston)[, -1]
  list(X = X, y = MASS::Boston$medv, family = "gaussian", truth = NULL, groups = NULL)
}

settings <- list(
  small = function() simulated(200, 1000, "gaussian", 1),
  large_gaussian = function() simulated(20000, 1000, "gaussian", 2),
  large_logistic = function() simulated(20000, 1000, "binomial", 3),
  huge_logistic = function() simulated(100000, 300, "binomial", 4),
  # few candidates, many rows
  tall_logistic = function() simulated(20000, 30, "binomial", 6),
  tall_poisson = function() simulated(200000, 30, "poisson", 7),
  wide = function() simulated(100, 50000, "binomial", 5),
  factors = factors,
  real = real,
  # abess's Cox fits take minutes: at n = 5,000, p = 1,000 it had not ended
  # after 13 (bench/model-classes.R times tekrin there)
  cox = function() simulated(1000, 200, "cox", 8),
  multinomial = function() simulated(2000, 200, "multinomial", 9),
  # four categories and four true variables among 500, and a Gamma with a
  # log link: the settings where these classes lagged
  wide_multinomial = function() simulated(5000, 500, "multinomial", 10, true = 4, categories = 4),
  gamma = function() simulated(20000, 200, "gamma", 11, true = 4)
)

run_tekrin <- function(data) {
  family <- switch(data$family, cox = cox(), multinomial = multinomial(), gamma = Gamma("log"),
                   get(data$family, mode = "function", envir = asNamespace("stats"))())
  search <- suppressMessages(suppressWarnings(
    tekrin(data$X, data$y, family = family, groups = data$groups)))
  labels <- search$variables$labels
  best <- models(search)[1, ]
  chosen <- if (best$dimension == 0) character() else
    labels[model_variables_of(search, best)]
  chosen
}

# The variables of a ranked model of models(): its row of its record.
model_variables_of <- function(search, best) {
  record <- if (best$refined) search$refined else search
  record$lst_var_mat[[best$dimension]][best$row, ]
}

run_abess <- function(data) {
  index <- if (is.null(data$groups)) NULL else match(data$groups, unique(data$groups))
  # abess takes survival data as the matrix (time, status)
  y <- if (data$family == "cox") unclass(data$y)[, c("time", "status")] else data$y
  fit <- abess::abess(data$X, y, family = data$family, support.size = 0:30, group.index = index)
  beta <- coef(fit, support.size = fit$best.size)
  # a multinomial fit's coefficients come in a list, a column per category
  beta <- as.matrix(if (is.list(beta)) beta[[1]] else beta)
  beta <- beta[rownames(beta) %in% colnames(data$X), , drop = FALSE]
  used <- rownames(beta)[rowSums(beta != 0) > 0]
  if (is.null(data$groups)) used else unique(data$groups[match(used, colnames(data$X))])
}

# Time, the answer and the peak memory beyond what the process held before.
# A run under a second is timed four more times and its median reported: a
# single run of hundredths of a second is mostly noise on a shared machine.
measured <- function(run, data) {
  reset_peak_memory()
  before <- resident_memory_mb()
  time <- system.time(chosen <- run(data))[["elapsed"]]
  memory <- peak_memory_mb() - before
  if (time < 1) time <- median(c(time, replicate(4, system.time(run(data))[["elapsed"]])))
  list(time = time, chosen = chosen, memory = memory)
}

found <- function(chosen, truth) if (is.null(truth)) NA else setequal(chosen, truth)

# The seconds of one pass over the data: crossprod(X, r), repeated until
# the repeats take a fifth of a second (the clock counts milliseconds, and
# a small X's pass takes less).
pass_seconds <- function(X) {
  r <- rnorm(nrow(X))
  repeats <- 1
  repeat {
    seconds <- system.time(for (i in seq_len(repeats)) crossprod(X, r))[["elapsed"]]
    if (seconds >= 0.2) return(seconds / repeats)
    repeats <- repeats * 4
  }
}

wanted <- commandArgs(trailingOnly = TRUE)
if (length(wanted) == 0) wanted <- names(settings)
unknown <- setdiff(wanted, names(settings))
if (length(unknown)) stop("unknown settings: ", paste(unknown, collapse = ", "))

cat(sprintf("tekrin %s, abess %s; %s; %d cores\n", packageVersion("tekrin"),
            packageVersion("abess"), format(Sys.time(), "%Y-%m-%d"), parallelly::availableCores()))
# One small run of each first: the first call of a package in a process
# loads what it uses (tekrin's progress and core-count helpers, abess's
# own), a cost no setting should carry.
warm_up <- simulated(100, 40, "gaussian", 99)
invisible(run_tekrin(warm_up))
invisible(run_abess(warm_up))
rows <- list()
for (i in seq_along(wanted)) {
  name <- wanted[i]
  data <- settings[[name]]()
  runs <- list(tekrin = function() measured(run_tekrin, data),
               abess = function() measured(run_abess, data))
  # alternate which runs first: a warm cache or a busy core favours neither
  order <- if (i %% 2 == 1) c("tekrin", "abess") else c("abess", "tekrin")
  result <- list()
  for (who in order) result[[who]] <- runs[[who]]()
  rows[[name]] <- data.frame(
    setting = name, n = nrow(data$X), p = if (is.null(data$groups)) ncol(data$X) else
      length(unique(data$groups)), family = data$family,
    tekrin_s = signif(result$tekrin$time, 3), abess_s = signif(result$abess$time, 3),
    ratio = signif(result$tekrin$time / result$abess$time, 2),
    passes = round(result$tekrin$time / pass_seconds(data$X)),
    tekrin_truth = found(result$tekrin$chosen, data$truth),
    abess_truth = found(result$abess$chosen, data$truth),
    tekrin_mb = round(result$tekrin$memory), abess_mb = round(result$abess$memory))
  print(rows[[name]], row.names = FALSE)
  rm(data)
  invisible(gc())
}
cat("\n")
print(do.call(rbind, rows), row.names = FALSE)
