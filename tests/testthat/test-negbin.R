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

test_that("cross_validate() scores the negative binomial by its out-of-sample log-likelihood", {
  set.seed(21)
  counts <- data.frame(x1 = rnorm(300), x2 = rnorm(300), x3 = rnorm(300))
  counts$y <- rnbinom(300, mu = exp(1 + 0.6 * counts$x1 - 0.4 * counts$x2), size = 1.2)
  search <- tekrin(y ~ x1 + x2 + x3, data = counts, family = "negbin", threads = 1)
  cv <- cross_validate(search, folds = 5, seed = 3)
  expect_identical(attr(cv, "score"), "-2 log-likelihood")
  set.seed(3)
  fold_of <- sample(rep_len(1:5, 300))
  for (i in seq_len(nrow(cv))) {
    terms <- if (cv$size[i] == 0) "1" else strsplit(cv$variables[i], " + ", fixed = TRUE)[[1]]
    by_hand <- sum(vapply(1:5, function(k) {
      fit <- MASS::glm.nb(reformulate(terms, "y"), data = counts[fold_of != k, ])
      test <- counts[fold_of == k, ]
      -2 * sum(dnbinom(test$y, size = fit$theta, mu = predict(fit, test, type = "response"),
                       log = TRUE))
    }, 1))
    expect_equal(cv$deviance[i], by_hand, tolerance = 1e-5)
  }
  # the true model predicts better than the null model, as it should
  expect_lt(cv$deviance[cv$size == 2], cv$deviance[cv$size == 0])
  expect_output(print(cv), "Out-of-sample -2 log-likelihood")
})

test_that("what a negbin search warns of is said once and counted per model", {
  set.seed(1)
  counts <- data.frame(x = rnorm(100), z = rnorm(100), w = rnorm(100))
  counts$y <- rnbinom(100, mu = exp(1 + 0.5 * counts$x), size = 2) + 0.5
  warned <- character()
  withCallingHandlers(tekrin(y ~ x + z + w, data = counts, family = "negbin", threads = 1),
                      warning = function(w) {
                        warned <<- c(warned, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_length(grep("not whole numbers", warned), 1)
  expect_false(any(grepl("non-integer", warned)))
  # "k of m models": never more models than were fitted
  counted <- regmatches(warned, regexec("^([0-9]+) of ([0-9]+) models", warned))
  for (pair in Filter(length, counted)) expect_lte(as.integer(pair[2]), as.integer(pair[3]))
})
