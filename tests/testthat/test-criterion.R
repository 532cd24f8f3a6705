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
    expect_error(tekrin(data$X, data$y, criterion = bad), '`criterion` must be "AIC", "BIC", "EBIC" or "QAIC"',
                 fixed = TRUE)
  }
  for (bad in list(-1, NA, "1", c(1, 2))) {
    expect_error(tekrin(data$X, data$y, gamma = bad), "`gamma` must be a single number of at least 0",
                 fixed = TRUE)
  }
  search <- tekrin(data$X, data$y, p_max = 1, threads = 1)
  expect_error(models(search, criterion = "Cp"), '`criterion` must be "AIC", "BIC", "EBIC" or "QAIC"',
               fixed = TRUE)
})
