# The cleaning steps written the plain way, row by row, on truncated values.
reference_without_repeats <- function(mat) {
  keep <- apply(trunc(mat), 1, function(row) !anyDuplicated(row))
  if (!any(keep)) matrix(0, 0, 0) else mat[keep, , drop = FALSE]
}
reference_first_of_each_set <- function(mat) {
  keys <- apply(trunc(mat), 1, function(row) paste(sort(row), collapse = ","))
  mat[!duplicated(keys), , drop = FALSE]
}

test_that("rows naming a variable twice are dropped", {
  cases <- list(
    list(mat = rbind(c(0, 1, 2), c(1, 2, 1), c(3, 4, 5)), out = rbind(c(0, 1, 2), c(3, 4, 5))),
    list(mat = rbind(c(1.2, 1.7)), out = matrix(0, 0, 0)),
    list(mat = rbind(c(-0.5, 0), c(-1.5, 0)), out = rbind(c(-1.5, 0))),
    list(mat = matrix(0, 0, 3), out = matrix(0, 0, 0))
  )
  for (case in cases) expect_identical(removeRowsWithDuplicates(case$mat), case$out)
})

test_that("of rows naming the same set, only the first survives, unchanged", {
  cases <- list(
    list(mat = rbind(c(2, 0, 1), c(0, 1, 2), c(1, 2, 3), c(1, 0, 2)),
         out = rbind(c(2, 0, 1), c(1, 2, 3))),
    list(mat = rbind(c(1, 1, 2), c(1, 2, 2)), out = rbind(c(1, 1, 2), c(1, 2, 2))),
    list(mat = rbind(c(1.2, 2), c(1.7, 2)), out = rbind(c(1.2, 2))),
    list(mat = rbind(c(-1, 5), c(5, -1)), out = rbind(c(-1, 5))),
    list(mat = matrix(0, 0, 2), out = matrix(0, 0, 0))
  )
  for (case in cases) expect_identical(removeDuplicateRowsRegardlessOfOrder(case$mat), case$out)
})

test_that("both removals match the row-by-row definition on random matrices", {
  set.seed(42)
  for (width in c(1, 2, 4)) {
    mat <- matrix(sample(c(-3:8, 2.5, -0.7), 600 * width, replace = TRUE), ncol = width)
    expect_identical(removeRowsWithDuplicates(mat), reference_without_repeats(mat))
    expect_identical(removeDuplicateRowsRegardlessOfOrder(mat), reference_first_of_each_set(mat))
  }
})

test_that("rows are sorted by value, not truncated", {
  expect_identical(sort_rows(rbind(c(3, 1, 2), c(2.5, -1, 0))), rbind(c(1, 2, 3), c(-1, 0, 2.5)))
  expect_identical(sort_rows(matrix(0, 0, 3)), matrix(0, 0, 3))
})

test_that("cells without an integer view are refused, not converted", {
  bad_cells <- c(NaN, NA, Inf, -Inf, 2^31, -2^31 - 1)
  for (cell in bad_cells) {
    mat <- rbind(c(0, 1), c(2, cell))
    expect_error(removeRowsWithDuplicates(mat), "mat[2, 2] is", fixed = TRUE)
    expect_error(removeDuplicateRowsRegardlessOfOrder(mat), "within the 32-bit integer range")
    expect_error(compute_all_possible_variable_combinations_cpp(mat, c(3, 4)),
                 "kept_models[2, 2] is", fixed = TRUE)
    expect_error(compute_all_possible_variable_combinations_cpp(rbind(0, 1), c(3, cell)),
                 "kept_variables[2] is", fixed = TRUE)
  }
  # The ends of the 32-bit range have an integer view.
  expect_identical(removeRowsWithDuplicates(rbind(c(2^31 - 1, -2^31))), rbind(c(2^31 - 1, -2^31)))
  expect_error(sort_rows(rbind(c(1, 2), c(NaN, 0))), "mat[2, 1] is NaN", fixed = TRUE)
  expect_identical(sort_rows(rbind(c(Inf, -Inf, 0))), rbind(c(-Inf, 0, Inf)))
})

test_that("candidates add one kept variable to one kept model, each set once, sorted", {
  cases <- list(
    list(models = rbind(0, 2), variables = c(0, 2, 5), out = rbind(c(0, 2), c(0, 5), c(2, 5))),
    list(models = rbind(c(0, 1), c(0, 2), c(1, 2)), variables = c(0, 1, 2), out = rbind(c(0, 1, 2))),
    list(models = rbind(0, 2), variables = numeric(0), out = matrix(0, 0, 0)),
    list(models = rbind(c(0, 1)), variables = c(1, 0), out = matrix(0, 0, 0)),
    list(models = matrix(0, 0, 2), variables = c(1, 2), out = matrix(0, 0, 0)),
    list(models = matrix(0, 3, 0), variables = c(1, 2), out = matrix(0, 0, 0))
  )
  for (case in cases) {
    expect_identical(compute_all_possible_variable_combinations_cpp(case$models, case$variables),
                     case$out)
  }
})

test_that("a raw pairing past the 32-bit cell count fails before any work", {
  # one model of 70,000 variables beside 61,360 variables: 4.3e9 cells
  expect_error(compute_all_possible_variable_combinations_cpp(matrix(0, 1, 70000), numeric(61360)),
               "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD",
               fixed = TRUE)
})

test_that("candidates equal the raw pairing cleaned by the three row operations", {
  set.seed(7)
  for (d in rep(1:4, 3)) {
    # Repeated models, models naming a variable twice, a repeated kept variable
    # and fractions, all of which the three operations have a say in.
    models <- matrix(sample(-1:9, 40 * d, replace = TRUE), ncol = d)
    models[5, 1] <- models[5, 1] + 0.6
    variables <- c(sample(-1:11, 8), 3.4)
    raw <- do.call(rbind, lapply(variables, function(v) cbind(models, v, deparse.level = 0)))
    expected <- sort_rows(removeDuplicateRowsRegardlessOfOrder(removeRowsWithDuplicates(raw)))
    expect_identical(compute_all_possible_variable_combinations_cpp(models, variables), expected)
  }
})

test_that("binomial coefficients agree with choose() wherever they fit", {
  for (n in c(0:12, 33, 34, 40, 65536)) {
    for (k in 0:min(n + 1, 40)) {
      expected <- choose(n, k)
      if (expected > .Machine$integer.max) {
        expect_error(binomial_coefficient(n, k), "exceeds 2147483647")
      } else {
        expect_identical(binomial_coefficient(n, k), as.integer(expected))
      }
    }
  }
  expect_identical(binomial_coefficient(5.9, 2), 10L)
  expect_identical(binomial_coefficient(.Machine$integer.max, 1), .Machine$integer.max)
  expect_error(binomial_coefficient(.Machine$integer.max, 3), "exceeds 2147483647")
  expect_error(binomial_coefficient(-1, 0), "must not be negative")
  expect_error(binomial_coefficient(5, -2), "must not be negative")
  for (args in list(list(NA, 2), list(5, NA_integer_), list(NaN, 1))) {
    expect_error(do.call(binomial_coefficient, args), "`n` and `k` must be whole numbers, not NA",
                 fixed = TRUE)
  }
})
