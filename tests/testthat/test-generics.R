# The glm generics of a search answer for its chosen model, which get_model()
# refits; they follow `rank` and the criterion.

births_data <- function() {
  data <- MASS::birthwt
  data$race <- factor(data$race, labels = c("white", "black", "other"))
  data
}

test_that("each glm generic gives what it gives for the chosen glm", {
  data <- births_data()
  search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = data, threads = 1, criterion = "AIC")
  by_bic <- update(search, criterion = "BIC")
  cases <- list(
    list(search = search, rank = 1, criterion = NULL),
    list(search = search, rank = 3, criterion = NULL),
    list(search = by_bic, rank = 1, criterion = NULL),
    list(search = search, rank = 1, criterion = "BIC"))
  for (case in cases) {
    model <- get_model(case$search, rank = case$rank, criterion = case$criterion)
    ask <- function(generic, ...) {
      generic(case$search, rank = case$rank, criterion = case$criterion, ...)
    }
    expect_equal(ask(logLik), logLik(model))
    expect_equal(ask(deviance), deviance(model))
    expect_equal(ask(fitted), fitted(model))
    expect_equal(ask(residuals, type = "pearson"), residuals(model, type = "pearson"))
    expect_equal(ask(vcov), vcov(model))
    expect_equal(ask(model.matrix), model.matrix(model))
    expect_equal(ask(formula), formula(model))
    expect_equal(suppressMessages(ask(confint, level = 0.9)),
                 suppressMessages(confint(model, level = 0.9)))
  }
  # AIC() and BIC() read logLik(): the best model's, by the search's criterion
  table <- models(search)
  expect_equal(AIC(search), min(table$AIC), tolerance = 1e-8)
  expect_equal(BIC(by_bic), min(models(by_bic)$BIC), tolerance = 1e-8)
  expect_identical(nobs(search), nobs(get_model(search)))
  expect_identical(family(search)$family, family(get_model(search))$family)
  # anova() and drop1() go to the chosen model too
  best <- get_model(search)
  expect_equal(anova(search, test = "Chisq"), anova(best, test = "Chisq"))
  expect_equal(drop1(search, test = "LRT"), drop1(best, test = "LRT"))
  expect_equal(anova(search, rank = 2), anova(get_model(search, rank = 2)))
})

test_that("a search on a matrix predicts on rows of a matrix, and its glm updates as glm()'s", {
  pima <- MASS::Pima.tr
  X <- as.matrix(pima[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
  y <- as.numeric(pima$type == "Yes")
  w <- rep(1:2, length.out = nrow(X))
  for (weighted in c(FALSE, TRUE)) {
    search <- if (weighted) tekrin(X, y, weights = w, threads = 1, criterion = "AIC") else {
      tekrin(X, y, threads = 1, criterion = "AIC")
    }
    best <- get_model(search)
    by_glm <- glm(formula(best), binomial, data.frame(X, y = y, w = if (weighted) w else 1),
                  weights = w)
    expect_equal(predict(search, newdata = X[1:3, ], type = "response"),
                 predict(by_glm, data.frame(X[1:3, ]), type = "response"), tolerance = 1e-8)
    # update() of the refit finds the caller's X, y and weights, as glm()'s call would
    smaller <- update(best, . ~ . - ped)
    expect_equal(coef(smaller), coef(update(by_glm, . ~ . - ped)), tolerance = 1e-8)
  }
  expect_match(deparse1(get_model(search)$call), "data = data.frame(X, y = y", fixed = TRUE)
})

test_that("BIC counts the rows logLik() counts, zero weights too, in the table and the generics", {
  kyphosis <- rpart::kyphosis
  weights <- rep(1, nrow(kyphosis))
  weights[1:10] <- 0
  search <- tekrin(Kyphosis ~ Age + Number + Start, data = kyphosis, weights = weights,
                   criterion = "BIC", threads = 1)
  table <- models(search)
  model <- get_model(search)
  expect_equal(table$BIC[1], BIC(model), tolerance = 1e-10)
  expect_equal(BIC(search), BIC(model), tolerance = 1e-10)
  # every model of the table, refitted by glm()
  for (i in seq_len(nrow(table))) {
    expect_equal(table$BIC[i], BIC(get_model(search, rank = i)), tolerance = 1e-8)
  }
  # EBIC is BIC plus its charge for the candidates looked at (none, with
  # three candidates for 81 rows, unless gamma is given)
  expect_equal(table$EBIC, table$BIC)
  by_gamma <- models(search, gamma = 1)
  expect_equal(by_gamma$EBIC - by_gamma$BIC, 2 * lchoose(3, by_gamma$dimension), tolerance = 1e-10)
})

test_that("tidy() and glance() follow broom's columns for the chosen glm", {
  skip_if_not_installed("generics")
  data <- births_data()
  search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = data, threads = 1)
  model <- get_model(search)
  tidied <- generics::tidy(search, conf.int = TRUE)
  expect_named(tidied, c("term", "estimate", "std.error", "statistic", "p.value", "conf.low",
                         "conf.high"))
  expected <- coef(summary(model))
  expect_identical(tidied$term, rownames(expected))
  expect_equal(unname(as.matrix(tidied[2:5])), unname(expected))
  expect_equal(unname(as.matrix(tidied[6:7])), unname(suppressMessages(confint(model))))
  expect_equal(generics::tidy(search, exponentiate = TRUE)$estimate, unname(exp(coef(model))))

  glanced <- generics::glance(search)
  expect_named(glanced, c("null.deviance", "df.null", "logLik", "AIC", "BIC", "deviance",
                          "df.residual", "nobs"))
  expect_equal(unlist(glanced[c("AIC", "BIC", "deviance", "df.residual")]),
               c(AIC = AIC(model), BIC = BIC(model), deviance = deviance(model),
                 df.residual = df.residual(model)))
})

test_that("augment() adds broom's columns to the chosen model's data, or predicts new rows", {
  skip_if_not_installed("generics")
  data <- births_data()
  search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = data, threads = 1)
  model <- get_model(search)
  augmented <- generics::augment(search, se_fit = TRUE)
  expect_identical(nrow(augmented), nrow(data))
  expect_true(all(c("low", "age", ".fitted", ".se.fit", ".resid", ".hat", ".sigma", ".cooksd",
                    ".std.resid") %in% names(augmented)))
  expect_equal(augmented$.fitted, unname(predict(model)))
  expect_equal(augmented$.se.fit, unname(predict(model, se.fit = TRUE)$se.fit))
  expect_equal(augmented$.resid, unname(residuals(model, type = "deviance")))
  expect_equal(augmented$.hat, unname(hatvalues(model)))
  expect_equal(augmented$.cooksd, unname(cooks.distance(model)))
  pearson <- generics::augment(search, type.residuals = "pearson", type.predict = "response")
  expect_equal(pearson$.resid, unname(residuals(model, type = "pearson")))
  expect_equal(pearson$.fitted, unname(fitted(model)))
  # new rows: predictions, and residuals where the response is there
  fresh <- generics::augment(search, newdata = data[1:5, ], type.predict = "response", se_fit = TRUE)
  expect_equal(fresh$.fitted, unname(predict(model, data[1:5, ], type = "response")))
  expect_equal(fresh$.se.fit, unname(predict(model, data[1:5, ], type = "response",
                                             se.fit = TRUE)$se.fit))
  expect_equal(fresh$.resid, data$low[1:5] - fresh$.fitted)
  # a search that left rows out under na.exclude: the rows it used
  airy <- tekrin(Ozone ~ Solar.R + Wind + Temp, data = airquality, family = poisson,
                 na.action = na.exclude, threads = 1)
  augmented <- generics::augment(airy)
  expect_identical(nrow(augmented), nrow(airy$X))
  # which rows they are, by the data's own names, to join them back
  used <- rownames(na.omit(airquality[c("Ozone", "Solar.R", "Wind", "Temp")]))
  expect_identical(augmented$.rownames, used)
  expect_equal(augmented$Ozone, airquality[used, "Ozone"])
  expect_identical(generics::augment(search)$.rownames, rownames(data))
  numbered <- data
  rownames(numbered) <- NULL
  expect_null(generics::augment(update(search, data = numbered))$.rownames)
})
