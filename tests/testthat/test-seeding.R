# R's generator state after `set.seed(seed)` and `draws` uniform numbers.
state_after <- function(seed, draws) {
  set.seed(seed)
  runif(draws)
  .Random.seed
}

test_that("the draw is R's keys in ascending order, drawn after seeding", {
  # Seeds whose first ten keys are distinct, so the order is not a matter of ties.
  for (seed in c(1, 99, 2024)) {
    set.seed(seed)
    keys <- trunc(runif(10, 0, 32767))
    expect_false(anyDuplicated(keys) > 0)
    full <- generate_permutation(10, 10, seed)
    expect_identical(full, matrix(as.double(order(keys) - 1)))
    expect_identical(generate_permutation(10, 3, seed), full[1:3, , drop = FALSE])
    expect_identical(.Random.seed, state_after(seed, 10))
  }
})

test_that("the same seed gives the same draw whatever the state before", {
  runif(3)
  first <- generate_permutation(500, 40, 11)
  set.seed(123456)
  runif(77)
  expect_identical(generate_permutation(500, 40, 11), first)
  expect_identical(sort(first[, 1]), sort(unique(first[, 1])))
  expect_true(all(first >= 0 & first < 500))
})

test_that("edge counts and seeds", {
  expect_identical(sort(generate_permutation(5, 5, 8)[, 1]), as.double(0:4))
  for (counts in list(c(5, 0), c(0, 0))) {
    expect_identical(generate_permutation(counts[1], counts[2], 8), matrix(0, 0, 1))
    expect_identical(.Random.seed, state_after(8, 0))
  }
  expect_identical(generate_permutation(1, 1, 8), matrix(0))
  expect_identical(.Random.seed, state_after(8, 1))

  expect_error(generate_permutation(3, 5, 8), "randperm(): 'M' must be less than or equal to 'N'",
               fixed = TRUE)
  expect_identical(.Random.seed, state_after(8, 0))
  for (counts in list(c(-1, 0), c(5, -2))) {
    expect_error(generate_permutation(counts[1], counts[2], 9), "must not be negative")
    expect_identical(.Random.seed, state_after(9, 0))
  }
})

test_that("seeds past the signed range reach set.seed with the same bits", {
  expect_null(my_set_seed(4294967295))
  expect_identical(.Random.seed, state_after(-1, 0))
  generate_permutation(10, 4, -1)
  expect_identical(.Random.seed, state_after(-1, 10))
  my_set_seed(2147483647)
  expect_identical(.Random.seed, state_after(2147483647, 0))
  # Its bits make NA_integer_, the one seed R has no stream for.
  expect_error(suppressWarnings(my_set_seed(2147483648)), "supplied seed is not a valid integer")
})

test_that("a seed is converted without undefined casts, keeping every seed's stream", {
  # low 32 bits of the value truncated to 64 bits
  for (case in list(c(-1, -1), c(4294967301, 5), c(-4294967295.5, 1), c(7.9, 7))) {
    my_set_seed(case[1])
    expect_identical(.Random.seed, state_after(case[2], 0))
  }
  for (bad in list(NA_real_, NaN, Inf, -Inf, 1e19, NA_integer_)) {
    expect_error(my_set_seed(bad), "`seed` must be a finite number within the 64-bit integer range",
                 fixed = TRUE)
  }
})

test_that("a draw larger than the memory available is refused before it starts", {
  skip_on_os("windows")
  # AddressSanitizer reserves more address space than the limit leaves
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "running under AddressSanitizer")
  # Under an address-space limit of 4 GB, 2^31 keys (17 GB) do not fit.
  script <- "cat(tryCatch(tekrin:::generate_permutation(2147483647, 1, 1),
                          error = function(e) conditionMessage(e)))"
  out <- system2("bash", c("-c", shQuote(sprintf("ulimit -v 4000000; '%s' -e %s",
                                                 file.path(R.home("bin"), "Rscript"),
                                                 shQuote(script)))),
                 stdout = TRUE, stderr = TRUE)
  expect_match(paste(out, collapse = "\n"),
               "drawing 1 of 2147483647 rows needs 17.18 GB, more than the [0-9.]+ GB of memory available")
})
