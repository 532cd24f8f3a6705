# 300 observations, 12 candidates, a logistic model of the first three; AIC
# lets a fourth variable into its best model, BIC does not.
criterion_fixture <- function() {
  set.seed(11)
  n <- 300
  X <- matrix(rnorm(n * 12), n, 12, dimnames = list(NULL, paste0("x", 1:12)))
  y <- rbinom(n, 1, plogis(0.9 * X[, 1] - 0.8 * X[, 2] + 0.6 * X[, 3]))
  list(X = X, y = y)
}

test_that("BIC and EBIC are glm()'s logLik charged log(n), and log(choose(p, k)) more", {
  data <- criterion_fixture()
  search <- tekrin(data$X, data$y, p_max = 4, alpha = 0.3, threads = 1)
  for (gamma in c(0.5, 1)) {
    table <- models(search, criterion = "EBIC", gamma = gamma)
    for (i in seq_len(nrow(table))) {
      terms <- if (table$dimension[i] == 0) "1" else {
        strsplit(table$variables[i], " + ", fixed = TRUE)[[1]]
      }
      fit <- glm(reformulate(terms, "y"), data = data.frame(data$X, y = data$y),
                 family = binomial())
      expect_equal(table$BIC[i], BIC(fit), tolerance = 1e-8)
      expect_equal(table$EBIC[i], BIC(fit) + 2 * gamma * log(choose(12, table$dimension[i])),
                   tolerance = 1e-8)
    }
  }
})

test_that("the final choice, its weights and importance follow the criterion", {
  data <- criterion_fixture()
  search <- tekrin(data$X, data$y, p_max = 4, alpha = 0.3, threads = 1)
  best <- list()
  for (criterion in c("AIC", "BIC", "EBIC")) {
    table <- models(search, criterion = criterion)
    fitted <- table[table$dimension > 0, ]
    expect_false(is.unsorted(table[[criterion]]))
    # weights over every ranked model, the refinement's and the null model
    # included
    support <- exp(-(table[[criterion]] - min(table[[criterion]])) / 2)
    expect_equal(table$weight, support / sum(support), tolerance = 1e-12)
    best[[criterion]] <- fitted$variables[1]
    expect_identical(names(coef(search, criterion = criterion))[-1],
                     strsplit(best[[criterion]], " + ", fixed = TRUE)[[1]])
    model <- get_model(search, criterion = criterion)
    expect_equal(AIC(model), fitted$AIC[1], tolerance = 1e-8)

    importance <- variable_importance(search, criterion = criterion)
    by_hand <- vapply(importance$variable, function(v) {
      sum(fitted$weight[vapply(strsplit(fitted$variables, " + ", fixed = TRUE),
                               function(terms) v %in% terms, logical(1))])
    }, numeric(1))
    expect_equal(importance$importance, unname(by_hand), tolerance = 1e-12)
    expect_setequal(importance$variable, colnames(data$X))
  }
  # AIC takes a variable too many here; BIC and EBIC find the true three
  expect_false(identical(best$AIC, best$BIC))
  expect_identical(best$BIC, "x1 + x2 + x3")
  expect_identical(best$EBIC, "x1 + x2 + x3")

  by_bic <- tekrin(data$X, data$y, p_max = 4, alpha = 0.3, criterion = "BIC", refine = FALSE,
                   threads = 1)
  without_refinement <- tekrin(data$X, data$y, p_max = 4, alpha = 0.3, refine = FALSE, threads = 1)
  expect_identical(models(by_bic), models(without_refinement, criterion = "BIC"))
  printed <- capture.output(print(by_bic))
  expect_true("Best model by BIC: x1 + x2 + x3" %in% printed)
  expect_identical(predict(by_bic, newdata = as.data.frame(data$X[1:3, ])),
                   predict(without_refinement, newdata = as.data.frame(data$X[1:3, ]),
                           criterion = "BIC"))
  expect_identical(summary(by_bic)$importance,
                   variable_importance(without_refinement, criterion = "BIC"))
})

test_that("criterion and gamma are checked", {
  data <- criterion_fixture()
  for (bad in list("aic", c("AIC", "BIC"), 1, NA)) {
    expect_error(tekrin(data$X, data$y, criterion = bad), '`criterion` must be "AIC", "AICc", "BIC", "EBIC", "QAIC" or "QAICc"',
                 fixed = TRUE)
  }
  for (bad in list(-1, NA, "1", c(1, 2), Inf)) {
    expect_error(tekrin(data$X, data$y, gamma = bad),
                 "`gamma` must be NULL or a single finite number of at least 0", fixed = TRUE)
  }
  search <- tekrin(data$X, data$y, p_max = 1, threads = 1)
  expect_error(models(search, criterion = "Cp"), '`criterion` must be "AIC", "AICc", "BIC", "EBIC", "QAIC" or "QAICc"',
               fixed = TRUE)
})

test_that("AICc and QAICc follow logLik()'s parameter count, and are NA where undefined", {
  # 32 cars, gaussian: K counts the dispersion as logLik() does
  cars <- tekrin(mpg ~ wt + hp + qsec + drat, data = mtcars, family = gaussian(),
                 criterion = "AICc", threads = 1)
  table <- models(cars)
  expect_identical(attr(table, "criterion"), "AICc")
  for (i in seq_len(nrow(table))) {
    terms <- if (table$dimension[i] == 0) "1" else strsplit(table$variables[i], " + ", fixed = TRUE)[[1]]
    fit <- glm(reformulate(terms, "mpg"), data = mtcars)
    K <- attr(logLik(fit), "df")
    expect_equal(table$AICc[i], AIC(fit) + 2 * K * (K + 1) / (32 - K - 1), tolerance = 1e-8)
  }
  expect_equal(table$weight, exp(-table$delta / 2) / sum(exp(-table$delta / 2)))
  best <- strsplit(table$variables[1], " + ", fixed = TRUE)[[1]]
  expect_setequal(attr(terms(get_model(cars)), "term.labels"), best)

  # eight rows: three variables and the dispersion leave n - K - 1 = 2, four
  # leave 1, and the model of all five candidates is undefined
  set.seed(2)
  tiny <- data.frame(y = rnorm(8), matrix(rnorm(40), 8, 5))
  search <- tekrin(y ~ ., data = tiny, family = gaussian(), threads = 1)
  expect_message(small <- models(search, criterion = "AICc"),
                 "AICc is undefined for 1 model with n - K - 1 <= 0 (n = 8", fixed = TRUE)
  expect_identical(is.na(small$AICc), small$dimension == 5)
  expect_false(any(is.nan(small$AICc)))
  expect_true(all(is.na(small$delta[small$dimension == 5])))
  # a search ranked by AICc says it once when printed
  notes <- character()
  withCallingHandlers(
    capture.output(print(suppressMessages(update(search, criterion = "AICc")))),
    message = function(m) {
      notes <<- c(notes, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_length(grep("AICc is undefined", notes), 1)
  expect_equal(sum(small$weight), 1)

  # QAICc: QAIC with c-hat among the K parameters, on the quine absences
  absences <- tekrin(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine, family = quasipoisson,
                     criterion = "QAICc", threads = 1)
  full <- glm(Days ~ Eth + Sex + Age + Lrn, family = quasipoisson, data = MASS::quine)
  chat <- sum(residuals(full, type = "pearson")^2) / df.residual(full)
  table <- models(absences)
  n <- nrow(MASS::quine)
  for (i in seq_len(nrow(table))) {
    terms <- if (table$dimension[i] == 0) "1" else strsplit(table$variables[i], " + ", fixed = TRUE)[[1]]
    fit <- glm(reformulate(terms, "Days"), family = poisson, data = MASS::quine)
    K <- fit$rank + 1
    expect_equal(table$QAICc[i], -2 * as.numeric(logLik(fit)) / chat + 2 * K +
                   2 * K * (K + 1) / (n - K - 1), tolerance = 1e-8)
  }
  expect_error(models(cars, criterion = "QAICc"), "this search has no c-hat", fixed = TRUE)
})
