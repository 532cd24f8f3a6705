# How often does each method find exactly the true variables? A simulation
# with a known answer, tekrin against forward stepwise AIC (MASS::stepAIC),
# cross-validated lasso at lambda.1se (glmnet), best-subset splicing (abess)
# and L0-penalised regression (L0Learn). Run from the project root:
#   Rscript bench/recovery.R            # the quick grid (about 10 minutes here)
#   Rscript bench/recovery.R --full     # the whole grid (hours)
#   Rscript bench/recovery.R --peers    # tekrin at its defaults against the
#                                       # peers on four larger settings
# glmnet, abess and L0Learn are for this study only:
#   Rscript tools/install-deps.R --study
source("bench/helpers.R")
library(tekrin)
options(width = 120)
started <- proc.time()[["elapsed"]]
arguments <- commandArgs(trailingOnly = TRUE)
full <- "--full" %in% arguments
peers <- "--peers" %in% arguments
replicates <- if (peers) 5 else 10

for (needed in c("glmnet", "abess", "L0Learn")) {
  if (!requireNamespace(needed, quietly = TRUE)) {
    stop(sprintf("the study needs %s: Rscript tools/install-deps.R --study", needed))
  }
}

grid <- if (peers) {
  data.frame(n = c(1000, 500, 2000, 300), p = c(2000, 5000, 1000, 20000), k = 3,
             family = c("binomial", "gaussian", "poisson", "binomial"),
             correlated = c("AR", "none", "blocks", "none"), stringsAsFactors = FALSE)
} else if (full) {
  expand.grid(n = c(500, 2000), p = c(100, 1000, 5000), k = c(3, 6),
              family = c("binomial", "gaussian"), correlated = c("none", "AR"),
              stringsAsFactors = FALSE)
} else {
  expand.grid(n = 500, p = c(100, 1000), k = 3, family = c("binomial", "gaussian"),
              correlated = c("none", "AR"), stringsAsFactors = FALSE)
}
# The case of the bar: 1,000 observations, 2,000 correlated candidates.
if (!peers) {
  grid <- rbind(grid, data.frame(n = 1000, p = 2000, k = 3, family = "binomial", correlated = "AR"))
}

# Each method returns the names of the variables it chose.
tekrin_choices <- function(data, family, k, alpha, max_models) {
  search <- tekrin(data$X, data$y, family = family, p_max = k + 2, alpha = alpha,
                   max_models = max_models)
  choose <- function(criterion, gamma = 1) {
    table <- models(search, criterion = criterion, gamma = gamma)
    best <- table[table$kept, ][1, ]
    strsplit(best$variables, " + ", fixed = TRUE)[[1]]
  }
  list(AIC = choose("AIC"), BIC = choose("BIC"), EBIC_0.5 = choose("EBIC", 0.5),
       EBIC_1 = choose("EBIC", 1))
}

# tekrin with nothing but the family: the settings it chooses itself.
tekrin_defaults <- function(data, family) {
  table <- models(tekrin(data$X, data$y, family = family))
  best <- table[table$dimension > 0, ][1, ]
  strsplit(best$variables, " + ", fixed = TRUE)[[1]]
}

alternatives <- list(
  stepAIC = function(data, family) {
    frame <- data.frame(data$X, y = data$y)
    start <- glm(y ~ 1, data = frame, family = family)
    chosen <- MASS::stepAIC(start, scope = list(lower = ~1, upper = reformulate(colnames(data$X))),
                            direction = "forward", trace = 0)
    attr(terms(chosen), "term.labels")
  },
  lasso_cv = function(data, family) {
    fit <- glmnet::cv.glmnet(data$X, data$y, family = family)
    beta <- as.matrix(stats::coef(fit, s = "lambda.1se"))[-1, 1]
    names(beta)[beta != 0]
  },
  abess = function(data, family) {
    fit <- abess::abess(data$X, data$y, family = family)
    beta <- as.matrix(stats::coef(fit, support.size = fit[["best.size"]]))[-1, 1]
    names(beta)[beta != 0]
  },
  # L0 penalty, lambda by 10-fold cross-validation; it has no poisson loss
  L0Learn = function(data, family) {
    if (family == "poisson") return(NULL)
    loss <- if (family == "binomial") "Logistic" else "SquaredError"
    fit <- L0Learn::L0Learn.cvfit(data$X, data$y, loss = loss, penalty = "L0", nFolds = 10,
                                  maxSuppSize = 20)
    errors <- fit$cvMeans[[1]]
    lambda <- fit$fit$lambda[[1]][which.min(errors)]
    beta <- as.vector(stats::coef(fit, lambda = lambda, gamma = fit$fit$gamma[1]))[-1]
    colnames(data$X)[beta != 0]
  }
)

score <- function(chosen, truth, seconds) {
  data.frame(exact = setequal(chosen, truth), true = sum(chosen %in% truth),
             false = sum(!chosen %in% truth), seconds = seconds)
}

# Every method once on a small problem first, so that no timing includes
# loading a package or a first call's set-up.
warm_up <- simulate(200, 20, 3, "binomial", "none", seed = 1)
invisible(tekrin_defaults(warm_up, "binomial"))
for (method in names(alternatives)) invisible(alternatives[[method]](warm_up, "binomial"))

rows <- list()
for (cell in seq_len(nrow(grid))) {
  setting <- grid[cell, ]
  message(sprintf("[%5.1f min] cell %d of %d: n = %d, p = %d", (proc.time()[["elapsed"]] - started) / 60,
                  cell, nrow(grid), setting$n, setting$p))
  for (r in seq_len(replicates)) {
    data <- simulate(setting$n, setting$p, setting$k, setting$family, setting$correlated,
                     seed = 1000 * cell + r)
    record <- function(method, chosen, seconds) {
      rows[[length(rows) + 1]] <<- cbind(setting, method = method, score(chosen, data$truth, seconds))
    }
    # alpha = 0.05 with the default cap (the pairs of kept variables); and
    # about 40 variables kept in dimension 1 with every candidate fitted up
    # to a budget of 20,000 fits per dimension.
    seconds <- system.time(chosen <- tekrin_defaults(data, setting$family))[["elapsed"]]
    record("tekrin, defaults", chosen, seconds)
    caps <- if (peers) list() else {
      list(list(name = "pairs", alpha = 0.05, value = "pairs"),
           list(name = "budget", alpha = min(0.3, 40 / setting$p), value = 20000))
    }
    for (cap in caps) {
      seconds <- system.time(choices <- tekrin_choices(data, setting$family, setting$k,
                                                       cap$alpha, cap$value))[["elapsed"]]
      for (criterion in names(choices)) {
        record(sprintf("tekrin %s, %s", criterion, cap$name), choices[[criterion]], seconds)
      }
    }
    for (method in names(alternatives)) {
      # Forward stepwise refits every remaining candidate at every step:
      # beyond a few hundred candidates it takes minutes per data set.
      if (method == "stepAIC" && setting$p > 200) next
      if (method == "L0Learn" && setting$family == "poisson") next
      seconds <- system.time(chosen <- alternatives[[method]](data, setting$family))[["elapsed"]]
      record(method, chosen, seconds)
    }
  }
}
results <- do.call(rbind, rows)

summary_of <- aggregate(cbind(exact, true, false, seconds) ~ n + p + k + family + correlated + method,
                        data = results, FUN = mean)
summary_of <- summary_of[order(summary_of$n, summary_of$p, summary_of$k, summary_of$family,
                               summary_of$correlated, -summary_of$exact, summary_of$seconds), ]
summary_of$exact <- sprintf("%d / %d", round(summary_of$exact * replicates), replicates)
summary_of$true <- round(summary_of$true, 1)
summary_of$false <- round(summary_of$false, 1)
summary_of$seconds <- round(summary_of$seconds, 2)
cat(sprintf("== Recovery of the true variables, %d replicates per cell%s ==\n", replicates,
            if (full) "" else if (peers) " (four larger settings)" else " (quick grid)"))
cat("exact: the chosen set is the true one; true / false: variables found, on average\n")
cat("tekrin, defaults: only the family given. Otherwise p_max = k + 2, native engine on all\n")
cat("cores; pairs: alpha = 0.05, max_models = \"pairs\"; budget: alpha = min(0.3, 40 / p),\n")
cat("max_models = 20000. The four criteria choose among the kept models of one search,\n")
cat("whose time they share\n\n")
for (cell in split(summary_of, interaction(summary_of$n, summary_of$p, summary_of$k,
                                           summary_of$family, summary_of$correlated,
                                           drop = TRUE, lex.order = TRUE))) {
  cat(sprintf("n = %d, p = %d, %d true, %s, correlation: %s\n", cell$n[1], cell$p[1], cell$k[1],
              cell$family[1], cell$correlated[1]))
  print(cell[c("method", "exact", "true", "false", "seconds")], row.names = FALSE)
  cat("\n")
}
cat(sprintf("run time: %.1f minutes\n", (proc.time()[["elapsed"]] - started) / 60))
