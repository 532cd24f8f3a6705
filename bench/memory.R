# Peak memory of a search as p grows, each setting in a fresh R process so
# that one's peak does not hide the next. Run from the project root:
#   Rscript bench/memory.R
# The figures are the process's peak resident set (Linux) during the search,
# the data it holds included (not what generating them took for a moment);
# the last case shows the refusal of a search that cannot fit, under an
# address-space limit of 2 GB (`ulimit -v`).
options(width = 120)

# One search in a child process: time, models fitted and peak memory, or the
# message it stopped with.
child <- function(data, code, limit_kb = NULL) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "source('bench/helpers.R')",
    "suppressMessages(library(tekrin))",
    "outcome <- tryCatch({",
    "  eval(parse(text = commandArgs(TRUE)[1]))",
    "  # the data stay resident; what building them took for a moment does not count",
    "  reset_peak_memory()",
    "  seconds <- system.time(search <- eval(parse(text = commandArgs(TRUE)[2])))[['elapsed']]",
    "  sprintf('%8.1f s %10s models %8.0f MB peak', seconds,",
    "          format(sum(vapply(search$lst_AIC, nrow, integer(1))), big.mark = ','),",
    "          peak_memory_mb())",
    "}, error = function(e) paste('refused:', conditionMessage(e)))",
    "cat(outcome, '\\n')"), script)
  command <- paste("Rscript", script, shQuote(data), shQuote(code))
  if (!is.null(limit_kb)) command <- sprintf("ulimit -v %d; %s", limit_kb, command)
  paste(system(command, intern = TRUE), collapse = " ")
}

data_code <- function(n, p) {
  sprintf(paste("set.seed(1); X <- matrix(rnorm(%d * %d), %d);",
                "y <- rbinom(%d, 1, plogis(X[, 1] - X[, 2] + 0.5 * X[, 3]))"), n, p, n, n)
}

cat("Logistic, n = 1,000, tekrin() at its defaults (two threads):\n")
for (p in c(2000, 20000, 100000)) {
  cat(sprintf("  p = %7s  data %5.0f MB  %s\n", formatC(p, format = "d", big.mark = ","), 1000 * p * 8 / 2^20,
              child(data_code(1000, p), "tekrin(X, y)")))
}

cat("\nEvery model of up to 3 of 400 variables (10.7 million), n = 100:\n")
cat("  ", child(data_code(100, 400), "tekrin(X, y, p_max = 3, alpha = 1, max_models = Inf)"), "\n")
cat("The same up to 4 variables (1.1 billion models) with 2 GB of address space:\n")
cat("  ", child(data_code(100, 400), "tekrin(X, y, p_max = 4, alpha = 1, max_models = Inf)",
               limit_kb = 2 * 1024^2), "\n")
