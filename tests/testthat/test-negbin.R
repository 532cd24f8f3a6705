# family = "negbin": every model fitted as MASS::glm.nb() fits it, theta
# estimated; against glm.nb() itself and an exhaustive search by it.

test_that("a negbin search equals an exhaustive search by glm.nb() on overdispersed counts", {
  quine <- MASS::quine
  set.seed(8)
  quine$noise <- rnorm(nrow(quine))
  terms <- c("Eth", "Sex", "Age", "Lrn", "noise")
  search <- tekrin(Days ~ Eth + Sex + Age + Lrn + noise, data = quine, family = "negbin",
                   threads = 1, criterion = "AIC")
  table <- models(search)
  expect_identical(nrow(table), 32L)
  subsets <- unlist(lapply(0:5, function(k) combn(terms, k, simplify = FALSE)), recursive = FALSE)
  for (subset in subsets) {
    label <- if (length(subset)) paste(subset, collapse = " + ") else "(intercept only)"
    fit <- MASS::glm.nb(reformulate(if (length(subset)) subset else "1", "Days"), data = quine)
    row <- table[table$variables == label, ]
    # AIC counts theta: glm.nb's AIC, logLik()'s df
    expect_equal(row$AIC, AIC(fit), tolerance = 1e-6, label = label)
    expect_identical(row$df, as.numeric(attr(logLik(fit), "df")))
  }
  best <- get_model(search)
  expect_s3_class(best, "negbin")
  by_hand <- MASS::glm.nb(reformulate(attr(terms(best), "term.labels"), "Days"), data = quine)
  expect_equal(AIC(best), min(table$AIC), tolerance = 1e-6)
  expect_equal(coef(search), coef(by_hand), tolerance = 1e-6)
  expect_equal(best$theta, by_hand$theta, tolerance = 1e-4)
})

test_that("a model whose theta runs off to infinity is marked and ranked by its Poisson limit", {
  # binomial counts vary less than a Poisson count would: theta has no
  # finite maximum
  set.seed(3)
  counts <- data.frame(x = rnorm(200), z = rnorm(200))
  counts$y <- rbinom(200, 20, plogis(0.5 * counts$x))
  warned <- character()
  search <- withCallingHandlers(
    tekrin(y ~ x + z, data = counts, family = "negbin", threads = 1),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  # glm.nb()'s own warning, and the search's note of the models it marked
  expect_true(any(grepl("iteration limit reached|alternation limit reached", warned)))
  expect_true(any(grepl("models did not converge", warned, fixed = TRUE)))
  table <- models(search)
  expect_true(any(!table$converged & table$fitted))
  poisson_aic <- AIC(glm(y ~ x, family = poisson, data = counts))
  # the Poisson limit, plus theta's parameter
  expect_equal(table$AIC[table$variables == "x"], poisson_aic + 2, tolerance = 1e-3)
  # the search said it once: its generics do not say it again
  expect_no_warning(AIC(search))
  expect_no_warning(predict(search, newdata = counts[1:3, ]))
  expect_error(tekrin(y ~ x + z, data = counts, family = "negbin", engine = "fastglm"),
               "does not estimate theta", class = "tekrin_error")
})
