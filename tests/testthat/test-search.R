search_pima <- function(p_max = 4, alpha = 0.9, seed = 5L, family = NULL, verbose = FALSE) {
  .tekrin_search(pima_X(), pima_y(), p_max, family, 0L, alpha, verbose, seed)
}

test_that("the search equals its building blocks replayed step by step", {
  # alpha 0.9 keeps six variables: a cap of 15 models and 20 candidates in dimension 3.
  for (seed in c(5L, -1L)) {
    result <- search_pima(seed = seed)
    expect_identical(result, replay_search(pima_X(), pima_y(), 4, NULL, 0L, 0.9, seed))
    expect_identical(vapply(result$lst_AIC, nrow, integer(1)), c(7L, 15L, 15L, 15L))
  }
  with_family <- search_pima(p_max = 3, alpha = 0.5, family = poisson())
  expect_identical(with_family, replay_search(pima_X(), pima_y(), 3, poisson(), 0L, 0.5, 5L))
})

test_that("the result has its thirteen elements, class and types", {
  X <- pima_X()
  result <- search_pima(p_max = 2, alpha = 0.5)
  expect_s3_class(result, "tekrin", exact = TRUE)
  expect_named(result, c("lst_estimated_beta", "lst_p_value", "lst_AIC", "lst_var_mat",
                         "lst_selected_models", "lst_index_selected_models",
                         "vec_selected_variables_dimension_1", "y", "X", "p_max", "alpha",
                         "family", "method"))
  for (name in c("lst_var_mat", "lst_selected_models", "lst_index_selected_models")) {
    expect_true(all(vapply(result[[name]], is.integer, logical(1))))
  }
  expect_identical(result$lst_var_mat[[1]], matrix(seq_len(ncol(X))))
  expect_identical(result$vec_selected_variables_dimension_1, result$lst_index_selected_models[[1]])
  expect_identical(result$y, matrix(pima_y()))
  expect_null(dimnames(result$X))
  expect_identical(result$X, unname(X) + 0)
  expect_identical(result[c("p_max", "alpha", "method")], list(p_max = 2L, alpha = 0.5, method = 0L))
  # The search fits with binomial() but keeps the argument as passed.
  expect_null(result$family)
  expect_identical(search_pima(p_max = 1, family = binomial())$family, binomial())
})

test_that("the search stops at p_max or at the first dimension without candidates", {
  cases <- list(
    list(p_max = 1, alpha = 0.9, fitted = 7L),
    # fewer than two kept variables: no pair, nothing after dimension 1
    list(p_max = 4, alpha = 0, fitted = 7L),
    # two kept variables: their pair, then nothing new to add
    list(p_max = 4, alpha = 0.3, fitted = c(7L, 1L))
  )
  for (case in cases) {
    set.seed(99)
    before <- .Random.seed
    result <- search_pima(p_max = case$p_max, alpha = case$alpha)
    expect_identical(vapply(result$lst_AIC, nrow, integer(1)), case$fitted)
    expect_true(all(lengths(result[1:6]) == length(case$fitted)))
    # No subsample was needed, so the generator was not touched.
    expect_identical(.Random.seed, before)
  }
})

test_that("dimensions that keep nothing end the search normally", {
  # Every one-variable AIC is NaN: nothing kept, no candidate.
  nothing <- search_pima(family = nan_aic_family(1:7))
  expect_identical(unname(lengths(nothing[1:6])), rep(1L, 6))
  expect_identical(nothing$lst_selected_models[[1]], matrix(integer(0), 0, 1))
  expect_identical(nothing$vec_selected_variables_dimension_1, matrix(integer(0), 0, 1))

  # Dimension 2 keeps nothing although p_max asks for more.
  none_in_2 <- search_pima(alpha = 0.5, family = nan_aic_family(8:13))
  expect_identical(vapply(none_in_2$lst_AIC, nrow, integer(1)), c(7L, 6L))
  expect_identical(none_in_2$lst_selected_models[[2]], matrix(integer(0), 0, 2))
  expect_identical(none_in_2$lst_index_selected_models[[2]], matrix(integer(0), 0, 1))
})

test_that("a subsample depends on the seed alone", {
  runif(1)
  first <- search_pima(alpha = 1, seed = 42L)
  set.seed(1)
  runif(50)
  expect_identical(search_pima(alpha = 1, seed = 42L), first)
  # dimensions 3 and 4 have 35 and 33 candidates for a cap of 21
  expect_identical(vapply(first$lst_AIC, nrow, integer(1)), c(7L, 21L, 21L, 21L))
  expect_false(identical(search_pima(alpha = 1, seed = 43L)$lst_var_mat, first$lst_var_mat))
})

test_that("progress lines go to the output when verbose, and nothing otherwise", {
  expect_identical(capture.output(invisible(search_pima(p_max = 3, alpha = 0.5, verbose = TRUE))),
                   paste("Completed models of dimension", 1:3))
  expect_identical(capture.output(invisible(search_pima(p_max = 1, verbose = TRUE))),
                   "Completed models of dimension 1")
  expect_silent(search_pima(p_max = 3, alpha = 0.5))
})
