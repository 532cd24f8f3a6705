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
# The reporter's own counts: in parallel runs (`make test`) this testthat's
# table of results loses expectations, the reporter sees every one.
reporter <- ProgressReporter$new(show_praise = FALSE)
test_dir("tests/testthat", package = "tekrin", filter = filter, load_package = "installed",
         reporter = reporter, stop_on_failure = FALSE)
cat(sprintf("%d passed, %d failed\n", reporter$n_ok, reporter$n_fail))
quit(save = "no", status = if (reporter$n_fail > 0) 1 else 0)
