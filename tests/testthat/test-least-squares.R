# Gaussian models with the identity link are fitted from cross-products of
# the columns, not by passes over the rows: every number must still be
# glm()'s, and the fits that cross-products cannot trust go by the rows.

# Each fitted model of a search against glm() on the same design, with the
# search's weights and offset: coefficients, p-values and AIC.
expect_models_match_glm <- function(search, X, y, weights = NULL, offset = NULL, forced = NULL,
                                    tolerance = 1e-8) {
  for (d in seq_along(search$lst_AIC)) {
    for (row in seq_len(nrow(search$lst_var_mat[[d]]))) {
      columns <- search$lst_var_mat[[d]][row, ]
      design <- cbind(forced, X[, columns, drop = FALSE])
      fit <- glm(y ~ design, family = gaussian(), weights = weights, offset = offset)
      k <- length(coef(fit))
      table <- suppressWarnings(summary(fit))$coefficients  # zero weights: glm() says so
      label <- sprintf("model %s", paste(columns, collapse = " + "))
      expect_equal(unname(search$lst_estimated_beta[[d]][row, seq_len(k)]), unname(coef(fit)),
                   tolerance = tolerance, label = label)
      expect_equal(unname(search$lst_p_value[[d]][row, seq_len(k)]), unname(table[, 4]),
                   tolerance = tolerance, label = label)
      expect_equal(search$lst_AIC[[d]][row, 1], AIC(fit), tolerance = tolerance, label = label)
    }
  }
}

test_that("least squares from cross-products give glm()'s coefficients, p-values and AIC", {
  set.seed(21)
  n <- 300
  X <- matrix(rnorm(n * 8, mean = 5, sd = 2), n, 8, dimnames = list(NULL, paste0("x", 1:8)))
  y <- 3 + X[, 1] - 0.5 * X[, 2] + 0.3 * X[, 3] + rnorm(n)
  weights <- runif(n, 0.5, 2)
  # (zero weights are refused: glm()'s gaussian AIC would be Inf)
  weights[1:5] <- 0.01
  offset <- rnorm(n, sd = 0.1)
  # every model of up to three variables, so every pair is a cross-product
  search <- tekrin(X, y, family = gaussian(), p_max = 3, alpha = 1, max_models = Inf,
                   weights = weights, offset = offset, refine = FALSE, threads = 1)
  expect_models_match_glm(search, X, y, weights, offset)

  # a forced column sits in every model: its cross-products are held for all
  forced <- tekrin(X[, -8], y, family = gaussian(), p_max = 2, alpha = 1, keep = "x1",
                   refine = FALSE, threads = 1)
  expect_models_match_glm(forced, X[, 2:7], y, forced = X[, 1])
})

test_that("fits that cross-products cannot trust go by the rows", {
  set.seed(22)
  n <- 200
  X <- matrix(rnorm(n * 4), n, 4, dimnames = list(NULL, paste0("x", 1:4)))
  # nearly collinear: glm() calls x4 aliased beside x1 and x2
  X[, 4] <- X[, 1] + X[, 2] + rnorm(n, sd = 1e-9)
  y <- X[, 1] + rnorm(n)
  search <- tekrin(X, y, family = gaussian(), p_max = 3, alpha = 1, max_models = Inf,
                   refine = FALSE, threads = 1)
  row <- which(apply(search$lst_var_mat[[3]], 1, function(v) setequal(v, c(1, 2, 4))))
  fit <- glm(y ~ X[, c(1, 2, 4)], family = gaussian())
  expect_identical(unname(search$dimensions$flags[[3]][row, "rank"]), fit$rank)
  expect_identical(is.na(search$lst_estimated_beta[[3]][row, 1:4]), unname(is.na(coef(fit))))

  # a response the model fits almost exactly: the residual sum of squares is
  # a difference of two large sums, so it comes from the rows
  exact <- 2 * X[, 1] + 1 + rnorm(n, sd = 1e-6)
  close <- tekrin(X[, 1:3], exact, family = gaussian(), p_max = 2, alpha = 1, refine = FALSE,
                  threads = 1)
  expect_models_match_glm(close, X[, 1:3], exact, tolerance = 1e-7)
})

test_that("a screened search and its refinement fit from products held for few columns or all", {
  # the dimensions hold products among the kept variables only, the
  # refinement among all 91: every fitted model is glm()'s, whichever held it
  boston <- MASS::Boston
  X <- model.matrix(medv ~ .^2, boston)[, -1]
  search <- tekrin(X, boston$medv, family = gaussian(), p_max = 4, budget = 5000, threads = 1)
  table <- models(search)
  fitted <- table[table$dimension > 0, ]
  set.seed(3)
  rows <- c(which(fitted$refined), sample(which(!fitted$refined), 20))
  expect_gt(sum(fitted$refined), 0)
  by_glm <- vapply(strsplit(fitted$variables[rows], " + ", fixed = TRUE), function(terms) {
    AIC(glm(boston$medv ~ X[, terms, drop = FALSE]))
  }, numeric(1))
  expect_equal(fitted$AIC[rows], by_glm, tolerance = 1e-8)
})
