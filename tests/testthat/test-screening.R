test_that("one-variable models agree with glm(), for the default and a given family", {
  X <- pima_X()
  cases <- list(
    list(y = pima_y(), family = NULL, reference = binomial()),
    list(y = X[, "npreg"] + 0, family = poisson(), reference = poisson())
  )
  for (case in cases) {
    X_case <- if (is.null(case$family)) X else X[, -1]
    res <- run_estimation_model_one_dimension_cpp(X_case, case$y, case$family, 0L)
    expect_named(res, c("mat_AIC_dim_1", "mat_beta_dim_1", "matrix_of_variables",
                        "mat_p_value_dim_1"))
    expect_identical(res$matrix_of_variables, matrix(as.double(seq_len(ncol(X_case)) - 1)))
    expect_agrees_with_glm(res$mat_AIC_dim_1, res$mat_beta_dim_1, res$mat_p_value_dim_1,
                           X_case, case$y, as.list(seq_len(ncol(X_case))), case$reference)
  }
})

test_that("an absent family is the binomial family, and integer X equals its double copy", {
  X <- pima_X()
  y <- pima_y()
  by_default <- run_estimation_model_one_dimension_cpp(X, y, NULL, 0L)
  expect_identical(run_estimation_model_one_dimension_cpp(X, y, binomial(), 0L), by_default)
  integer_X <- X[, c("npreg", "glu", "bp")]
  storage.mode(integer_X) <- "integer"
  expect_identical(run_estimation_model_one_dimension_cpp(integer_X, y, NULL, 0L),
                   run_estimation_model_one_dimension_cpp(X[, c("npreg", "glu", "bp")] + 0, y, NULL, 0L))
})

test_that("a single variable gives one-row results", {
  res <- run_estimation_model_one_dimension_cpp(pima_X()[, 2, drop = FALSE], pima_y(), NULL, 0L)
  expect_identical(unname(lapply(res, dim)), list(c(1L, 1L), c(1L, 2L), c(1L, 1L), c(1L, 2L)))
  expect_identical(res$matrix_of_variables, matrix(0))
})

test_that("malformed arguments are refused at the boundary with R", {
  X <- pima_X()
  y <- pima_y()
  cases <- list(
    list(args = list(X[, 1], y, NULL, 0L), message = "Not a matrix."),
    list(args = list(X, y, NULL, c(0L, 1L)), message = "Expecting a single value: [extent=2]."),
    list(args = list(X, y, NULL, "qr"),
         message = "Not compatible with requested type: [type=character; target=integer]."),
    list(args = list(X[, 0], y, NULL, 0L),
         message = "Mat::cols(): indices out of bounds or incorrectly used")
  )
  for (case in cases) {
    expect_error(do.call(run_estimation_model_one_dimension_cpp, case$args), case$message,
                 fixed = TRUE)
  }
})

test_that("an R error inside the fitter reaches the caller unchanged and nothing partial", {
  X <- pima_X()
  y <- pima_y()
  err <- expect_error(run_estimation_model_one_dimension_cpp(X, y, failing_family(), 0L),
                      class = "fitter_failure")
  expect_identical(conditionMessage(err), "the fitter gave up")
  # The first fits succeed; the failure part-way through still returns nothing.
  family <- failing_family(fail_on = 4)
  result <- "untouched"
  expect_error(result <- run_estimation_model_one_dimension_cpp(X, y, family, 0L),
               class = "fitter_failure")
  expect_identical(result, "untouched")
  expect_identical(environment(family$aic)$fits, 4)
})

test_that("a NaN AIC is stored and the other variables are still fitted", {
  X <- pima_X()
  y <- pima_y()
  res <- run_estimation_model_one_dimension_cpp(X, y, nan_aic_family(3), 0L)
  reference <- run_estimation_model_one_dimension_cpp(X, y, NULL, 0L)
  expect_true(is.nan(res$mat_AIC_dim_1[3, 1]))
  expect_identical(res$mat_AIC_dim_1[-3, 1], reference$mat_AIC_dim_1[-3, 1])
  expect_identical(res$mat_beta_dim_1, reference$mat_beta_dim_1)
})
