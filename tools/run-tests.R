# Runs the installed package's test suite; exits non-zero on any failure.
library(testthat)
# A development run: snapshot tests are skipped only on CRAN's machines.
Sys.setenv(NOT_CRAN = "true")
# Report every failure, not only the first ten.
testthat::set_max_fails(Inf)
# `make torture` (TEKRIN_TORTURE=true) runs only the files holding the
# stress runs that `make test` skips.
torture <- identical(Sys.getenv("TEKRIN_TORTURE"), "true")
files <- list.files("tests/testthat", pattern = "^test-.*[.]R$")
if (torture) {
  files <- Filter(function(f) any(grepl("skip_unless_torture()", readLines(file.path("tests/testthat", f)),
                                        fixed = TRUE)), files)
}
filter <- paste0("^(", paste(sub("^test-(.*)[.]R$", "\\1", files), collapse = "|"), ")$")
results <- as.data.frame(test_dir("tests/testthat", package = "tekrin", filter = filter,
                                  load_package = "installed",
                                  stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("%d passed, %d failed\n", sum(results$nb) - sum(results$failed), failed))
quit(save = "no", status = if (failed > 0) 1 else 0)
