select <- function(criterion, alpha, variables = cbind(seq_len(NROW(criterion)) - 1)) {
  identify_selected_combinations_cpp(variables, as.matrix(criterion), alpha)
}

test_that("models at or below the alpha-quantile are kept, in row order", {
  cases <- list(
    list(values = c(5, 1, 3, 2, 4), alpha = 0.5, kept = c(1, 2, 3)),
    list(values = c(5, 1, 3, 2, 4), alpha = 0.3, kept = c(1, 3)),
    list(values = c(5, 1, 3, 2, 4), alpha = 0, kept = 1),
    list(values = c(5, 1, 3, 2, 4), alpha = 1, kept = 0:4),
    list(values = c(10, 20, 20, 30), alpha = 0.5, kept = 0:2),
    list(values = 7, alpha = 0, kept = 0),
    list(values = 7, alpha = 0.62, kept = 0),
    list(values = 7, alpha = 1, kept = 0),
    # a tie blends to the tied value, so every tied model is kept
    list(values = c(3, 3), alpha = 0.3, kept = 0:1),
    list(values = c(0.1, 0.1, 0.1, 0.7), alpha = 0.55, kept = 0:2),
    # NaN models are never kept and do not count towards the quantile
    list(values = c(NaN, 5, 1, NA, 3, 2, 4), alpha = 0.5, kept = c(2, 4, 5))
  )
  for (case in cases) {
    variables <- cbind(seq_along(case$values) + 10, seq_along(case$values) + 20)
    res <- select(case$values, case$alpha, variables)
    expect_named(res, c("id_selected_models", "mat_of_variables_selected_models"))
    expect_identical(res$id_selected_models, matrix(as.double(case$kept)))
    expect_identical(res$mat_of_variables_selected_models, variables[case$kept + 1, , drop = FALSE])
  }
})

test_that("the threshold is R's type 7 quantile", {
  set.seed(3)
  for (n in c(2, 5, 17, 200)) {
    values <- rnorm(n, 300, 40)
    for (alpha in c(runif(5), 0.25, 0.5)) {
      kept <- which(values <= quantile(values, alpha, type = 7, names = FALSE)) - 1
      expect_identical(select(values, alpha)$id_selected_models, matrix(as.double(kept)))
    }
  }
})

test_that("only the first criterion column counts", {
  values <- c(5, 1, 3, 2, 4)
  expect_identical(select(cbind(values, c(0, 0, 0, 0, 100)), 0.5), select(values, 0.5))
})

test_that("nothing to choose from gives an empty selection of the right shapes", {
  variables <- matrix(c(1, 2, 3, 4, 5, 6), ncol = 3)
  for (criterion in list(matrix(c(NaN, NA)), matrix(0, 0, 1))) {
    used <- variables[seq_len(nrow(criterion)), , drop = FALSE]
    res <- identify_selected_combinations_cpp(used, criterion, 0.5)
    expect_identical(res$id_selected_models, matrix(0, 0, 1))
    expect_identical(res$mat_of_variables_selected_models, matrix(0, 0, 3))
  }
})

test_that("bad levels and shapes fail with clear messages", {
  for (alpha in c(-0.1, 1.5, NaN, NA)) {
    expect_error(select(c(1, 2), alpha), "`alpha` must be a single number in [0, 1]", fixed = TRUE)
  }
  expect_error(identify_selected_combinations_cpp(cbind(0:1), matrix(0, 2, 0), 0.5),
               "Mat::col(): index out of bounds", fixed = TRUE)
  expect_error(identify_selected_combinations_cpp(cbind(0), matrix(c(2, 1)), 0.5),
               "Mat::elem(): index out of bounds", fixed = TRUE)
})
