# What screening candidates by score statistics changes: tekrin at its
# defaults (it screens) against the same search fitting every candidate
# (alpha given as the value the search chose), on the recovery study's
# quick grid and its larger settings. Per setting: how often each finds
# exactly the true variables, how often the two choose the same model, the
# models each fitted and their times. Run from the project root:
#   Rscript bench/screening.R           # 5 replicates per setting
#   Rscript bench/screening.R 10        # 10
source("bench/helpers.R")
suppressPackageStartupMessages(library(tekrin))
options(width = 120)
arguments <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(arguments)) as.integer(arguments[1]) else 5

grid <- rbind(
  expand.grid(n = 500, p = c(100, 1000), k = 3, family = c("binomial", "gaussian"),
              correlated = c("none", "AR"), stringsAsFactors = FALSE),
  data.frame(n = c(1000, 2000, 20000), p = c(2000, 1000, 300), k = 3,
             family = c("binomial", "poisson", "binomial"),
             correlated = c("AR", "blocks", "AR")))

chosen_by <- function(search) {
  table <- models(search)
  best <- table[table$dimension > 0, ][1, ]
  strsplit(best$variables, " + ", fixed = TRUE)[[1]]
}
fitted_models <- function(search) {
  sum(vapply(search$lst_AIC, nrow, integer(1))) +
    if (is.null(search$refined)) 0 else sum(vapply(search$refined$lst_AIC, NROW, integer(1)))
}

invisible(tekrin(simulate(200, 20, 3, "binomial", "none", 1)$X,
                 simulate(200, 20, 3, "binomial", "none", 1)$y))
rows <- list()
for (cell in seq_len(nrow(grid))) {
  setting <- grid[cell, ]
  for (r in seq_len(replicates)) {
    data <- simulate(setting$n, setting$p, setting$k, setting$family, setting$correlated,
                     seed = 1000 * cell + r)
    family <- get(setting$family)()
    time_screened <- system.time(
      screened <- suppressMessages(tekrin(data$X, data$y, family = family)))[["elapsed"]]
    time_every <- system.time(
      every <- suppressMessages(tekrin(data$X, data$y, family = family,
                                       alpha = screened$alpha)))[["elapsed"]]
    rows[[length(rows) + 1]] <- cbind(setting, data.frame(
      truth_screened = setequal(chosen_by(screened), data$truth),
      truth_every = setequal(chosen_by(every), data$truth),
      same = setequal(chosen_by(screened), chosen_by(every)),
      fits_screened = fitted_models(screened), fits_every = fitted_models(every),
      seconds_screened = time_screened, seconds_every = time_every))
  }
  done <- do.call(rbind, rows)
  mine <- done[done$n == setting$n & done$p == setting$p & done$family == setting$family &
                 done$correlated == setting$correlated, ]
  print(cbind(setting, data.frame(
    truth_screened = sum(mine$truth_screened), truth_every = sum(mine$truth_every),
    same = sum(mine$same), fits_screened = round(mean(mine$fits_screened)),
    fits_every = round(mean(mine$fits_every)), s_screened = round(mean(mine$seconds_screened), 2),
    s_every = round(mean(mine$seconds_every), 2))), row.names = FALSE)
}
