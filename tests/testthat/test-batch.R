test_that("models of dimension 2 and 3 agree with glm() on the same columns, in row order", {
  X <- pima_X()
  y <- pima_y()
  for (variables in list(rbind(c(2, 0), c(1, 5), c(6, 3)), rbind(c(4, 1, 0), c(0, 6, 2)))) {
    res <- estimate_all_model_combinations_cpp(X, y, variables, NULL, 0L)
    expect_named(res, c("mat_AIC", "mat_beta", "mat_p_value"))
    expect_identical(dim(res$mat_AIC), c(nrow(variables), 1L))
    expect_agrees_with_glm(res$mat_AIC, res$mat_beta, res$mat_p_value, X, y,
                           lapply(seq_len(nrow(variables)), function(i) variables[i, ] + 1))
  }
})

test_that("a batch of one-variable models matches one-variable screening", {
  X <- pima_X()
  y <- pima_y()
  screening <- run_estimation_model_one_dimension_cpp(X, y, poisson(), 1L)
  batch <- estimate_all_model_combinations_cpp(X, y, cbind(0:6), poisson(), 1L)
  expect_identical(unname(batch), unname(screening[c(1, 2, 4)]))
})

test_that("empty batches: no rows fits nothing, no columns fits the intercept", {
  X <- pima_X()
  y <- pima_y()
  none <- estimate_all_model_combinations_cpp(X, y, matrix(0, 0, 3), NULL, 0L)
  expect_identical(none, list(mat_AIC = matrix(0, 0, 1), mat_beta = matrix(0, 0, 4),
                              mat_p_value = matrix(0, 0, 4)))
  # Even with nothing to fit, the fitter is set up and X checked.
  expect_error(estimate_all_model_combinations_cpp(X[, 0], y, matrix(0, 0, 3), NULL, 0L),
               "Mat::cols(): indices out of bounds or incorrectly used", fixed = TRUE)

  intercept_only <- estimate_all_model_combinations_cpp(X, y, matrix(0, 2, 0), NULL, 0L)
  reference <- glm(y ~ 1, family = binomial())
  expect_equal(intercept_only$mat_AIC[, 1], rep(AIC(reference), 2), tolerance = 1e-6)
  expect_equal(intercept_only$mat_beta, matrix(coef(reference), 2, 1), tolerance = 1e-6,
               ignore_attr = TRUE)
})

test_that("indices truncate toward zero; those naming no column of X fail", {
  X <- pima_X()
  y <- pima_y()
  expect_identical(estimate_all_model_combinations_cpp(X, y, rbind(c(1.7, 0)), NULL, 0L),
                   estimate_all_model_combinations_cpp(X, y, rbind(c(1, 0)), NULL, 0L))
  expect_error(estimate_all_model_combinations_cpp(X, y, rbind(c(0, 1), c(7, 0)), NULL, 0L),
               "Mat::elem(): index out of bounds", fixed = TRUE)
  for (bad in c(-1, -0.5, NaN, NA, Inf, -Inf)) {
    expect_error(estimate_all_model_combinations_cpp(X, y, rbind(c(0, 1), c(2, bad)), NULL, 0L),
                 "row 2 of `variables` holds .*, which is not a 0-based column number of `X`")
  }
  expect_error(estimate_all_model_combinations_cpp(X, y, rbind(c(0, 1), c(2, 1e12)), NULL, 0L),
               "Mat::elem(): index out of bounds", fixed = TRUE)
})

test_that("an R error inside the fitter passes through unchanged", {
  expect_error(estimate_all_model_combinations_cpp(pima_X(), pima_y(), rbind(c(0, 1), c(1, 2)),
                                                   failing_family(), 0L),
               class = "fitter_failure")
})

test_that("a NaN AIC is stored and the loop goes on", {
  X <- pima_X()
  y <- pima_y()
  variables <- rbind(c(0, 1), c(1, 2), c(2, 3))
  res <- estimate_all_model_combinations_cpp(X, y, variables, nan_aic_family(2), 0L)
  reference <- estimate_all_model_combinations_cpp(X, y, variables, NULL, 0L)
  expect_true(is.nan(res$mat_AIC[2, 1]))
  expect_identical(res$mat_AIC[-2, 1], reference$mat_AIC[-2, 1])
  expect_identical(res$mat_p_value, reference$mat_p_value)
})
