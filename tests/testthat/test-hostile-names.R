# Column names come from the data (a CSV read with check.names = FALSE): a
# name that holds backticks and code is a name, on every path that builds a
# formula, and never runs.

# Data whose third column's name, pasted into a formula and parsed, would
# call file.create(`marker`); a column `x` is there too, so that the code
# around the call would evaluate.
hostile_data <- function(marker) {
  set.seed(11)
  data <- data.frame(y = rbinom(60, 1, 0.5), x = rnorm(60), z = rnorm(60))
  data[[sprintf("x` + file.create('%s') + `x", marker)]] <- rnorm(60)
  data$y[data[[4]] > 0.5] <- 1
  data
}

test_that("a column name that holds code is a name on every path that builds a formula", {
  marker <- tempfile("ran-")
  data <- hostile_data(marker)
  hostile <- names(data)[4]
  glm_of <- function(terms) {
    glm(reformulate(if (length(terms)) sprintf("`%s`", gsub("`", "\\`", terms, fixed = TRUE)) else "1",
                    "y"), binomial, data)
  }
  engine <- function(formula, data, ...) glm(formula, data = data, family = binomial)
  # the term label R gives the name (backquoted, its backticks escaped)
  label <- attr(terms(y ~ ., data = data), "term.labels")[3]
  for (search in list(tekrin(y ~ ., data = data, engine = engine, criterion = "AIC"),
                      tekrin(y ~ .^2, data = data, criterion = "AIC", threads = 1))) {
    table <- models(search)
    for (model in list(hostile, c("x", hostile))) {
      rank <- match(paste(c(setdiff(model, hostile), label), collapse = " + "), table$variables)
      expect_false(is.na(rank))
      expect_equal(table$AIC[rank], AIC(glm_of(model)), tolerance = 1e-8)
      refit <- get_model(search, rank = rank)
      expect_equal(unname(coef(refit)), unname(coef(glm_of(model))), tolerance = 1e-6)
      expect_equal(AIC(update(refit)), AIC(refit))
    }
    expect_s3_class(cross_validate(search, folds = 3), "data.frame")
  }
  search <- tekrin(y ~ ., data = data, engine = engine, criterion = "AIC")
  expect_s3_class(stability(search, B = 2), "tekrin_stability")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_equal(models(tekrin(y ~ ., data = data, engine = engine, criterion = "AIC")),
               models(search))
  expect_false(file.exists(marker))
})
