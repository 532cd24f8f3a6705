test_that("what the search cannot rank is refused before it starts", {
  X <- pima_X()
  y <- pima_y()
  cases <- list(
    list(args = list(family = quasi(link = "identity", variance = "constant")),
         message = "the quasi family has no AIC (its aic() gives NA)"),
    list(args = list(y = y * 2), message = "the binomial family cannot model this response: y values must be 0 <= y <= 1"),
    list(args = list(y = y - 1, family = poisson),
         message = "the poisson family cannot model this response: negative values not allowed"),
    list(args = list(y = y * 0), message = "the response is constant (every value is 0): there is nothing to model"),
    list(args = list(y = y * 0 + 3, family = gaussian), message = "the response is constant (every value is 3)"),
    # glm()'s gaussian AIC is Inf for every model with a zero weight
    list(args = list(family = gaussian, weights = rep(0:1, length.out = length(y))),
         message = "`weights` holds zeros, and the gaussian family's AIC counts every row")
  )
  for (case in cases) {
    args <- modifyList(list(X = X, y = y, p_max = 2), case$args)
    expect_error(do.call(tekrin, args), case$message, fixed = TRUE)
  }
  # an all-zero count response through the formula method
  data <- esoph
  data$none <- 0
  expect_error(tekrin(cbind(none, ncontrols) ~ agegp + alcgp, data = data),
               "the response is constant", fixed = TRUE)
})

test_that("what would be silently wrong or would exhaust memory is refused up front, by class", {
  # squares past the largest double: glm() scales them, the fits' sums would not
  X <- pima_X()
  X[, "glu"] <- X[, "glu"] * 1e200
  expect_error(tekrin(X, pima_y(), threads = 1), "column `glu` reaches [0-9.]+e\\+202",
               class = "tekrin_not_fittable")
  frame <- data.frame(y = pima_y(), glu = X[, "glu"], bmi = X[, "bmi"])
  expect_error(tekrin(y ~ glu + bmi, data = frame, threads = 1), "column `glu` reaches",
               class = "tekrin_not_fittable")
  # a factor of 100,000 levels on 200,000 rows: a design of 160 GB
  set.seed(4)
  wide <- data.frame(y = rbinom(2e5, 1, 0.5), f = factor(sample(1e5, 2e5, replace = TRUE)),
                     x = rnorm(2e5))
  expect_error(tekrin(y ~ f + x, data = wide, threads = 1),
               "the design of `formula` would take .* GB .* for term `f`",
               class = "tekrin_too_large")
})

test_that("counts that are not whole numbers are said once, for either engine", {
  X <- pima_X()
  y <- pima_X()[, "npreg"] + 0.5
  for (engine in c("native", "fastglm")) {
    warnings <- character()
    search <- withCallingHandlers(
      tekrin(X[, -1], y, family = poisson, p_max = 2, alpha = 0.5, engine = engine),
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_identical(warnings, paste(
      "the response holds counts that are not whole numbers: as glm() reports it, the AIC of",
      "every poisson model is then Inf, and no model ranks above another"))
    expect_true(all(unlist(search$lst_AIC) == Inf))
    expect_identical(suppressWarnings(AIC(glm(y ~ X[, 2], family = poisson))), Inf)
  }
})

test_that("max_models caps the models of each dimension; Inf fits every candidate", {
  X <- pima_X()
  y <- pima_y()
  every <- tekrin(X, y, p_max = 7, alpha = 1, max_models = Inf)
  expect_identical(vapply(every$lst_AIC, nrow, integer(1)), as.integer(choose(7, 1:7)))
  expect_identical(dimensions_of(every)$candidates, choose(7, 1:7))
  expect_false(any(models(every)$subsampled))

  capped <- tekrin(X, y, p_max = 4, alpha = 1, max_models = 10, seed = 4)
  expect_identical(vapply(capped$lst_AIC, nrow, integer(1)), c(7L, 10L, 10L, 10L))
  for (d in 2:4) {
    candidates <- compute_all_possible_variable_combinations_cpp(
      capped$lst_selected_models[[d - 1]] - 1, 0:6)
    expect_identical(dimensions_of(capped)$candidates[d], as.numeric(nrow(candidates)))
    searched <- models(capped)[!models(capped)$refined, ]
    expect_identical(unique(searched$subsampled[searched$dimension == d]), nrow(candidates) > 10)
  }
  # "pairs" caps at the pairs of kept variables, as the registered search does
  pairs <- tekrin(X, y, p_max = 4, alpha = 1, max_models = "pairs", engine = "fastglm")
  registered <- .tekrin_search(X, y, 4L, binomial(), 0L, 1, FALSE, 1L)
  expect_identical(pairs$lst_var_mat, registered$lst_var_mat)
  for (bad in list(0, 2.5, -Inf, NA, "10", c(5, 6))) {
    expect_error(tekrin(X, y, max_models = bad),
                 '`max_models` must be NULL, "pairs", a whole number of at least 1, or Inf', fixed = TRUE)
  }
})

test_that("the registered routines name the model whose fit they cannot use", {
  # fastglm's fit of this model collapses to rank 0
  set.seed(1)
  x <- rnorm(20)
  y <- rpois(20, exp(x))
  expect_error(suppressWarnings(
    run_estimation_model_one_dimension_cpp(cbind(x, x^2), y, poisson("identity"), 0L)),
               paste("the model of column 1 of `X` could not be used: the fitter returned 2",
                     "coefficients and a summary table of 0 x 4 for 2 design columns",
                     "(its rank is 0)"), fixed = TRUE)
  expect_error(suppressWarnings(estimate_all_model_combinations_cpp(
    cbind(x, x^2), y, rbind(1, 0), poisson("identity"), 0L)),
               "the model of row 2 of `variables` could not be used", fixed = TRUE)
  # tekrin() records it as not fitted and goes on
  search <- suppressWarnings(tekrin(cbind(x, x2 = x^2), y, family = poisson("identity"),
                                    engine = "fastglm", p_max = 2, alpha = 1))
  expect_identical(unname(dimensions_of(search)$flags[[1]][1, "fitted"]), 0L)
})
