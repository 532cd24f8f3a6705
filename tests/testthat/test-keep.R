# Terms forced into every model (`keep`): each fitted model is glm() of the
# forced terms and its own, the dimension counts only its own, and nothing
# (neither screening nor refinement) drops them.

births_data <- function() {
  data <- MASS::birthwt
  data$race <- factor(data$race, labels = c("white", "black", "other"))
  data
}

test_that("every model of a formula search holds the forced terms, as glm() fits them", {
  data <- births_data()
  search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = data,
                   keep = ~ age + race, p_max = 3, alpha = 0.5, threads = 1)
  expect_identical(variable_labels(search), c("lwt", "smoke", "ptl", "ht", "ui"))
  table <- models(search)
  for (i in seq_len(nrow(table))) {
    own <- if (table$dimension[i] == 0) character() else
      strsplit(table$variables[i], " + ", fixed = TRUE)[[1]]
    if (table$dimension[i] == 0) expect_identical(table$variables[i], "(intercept) + age + race")
    fit <- exact_glm(reformulate(c("age", "race", own), "low"), family = binomial(), data = data)
    expect_equal(table$AIC[i], AIC(fit), tolerance = glm_precision$aic)
    expect_equal(table$df[i], length(coef(fit)))
  }
  for (rank in 1:3) {
    expect_equal(coef(search, rank = rank), coef(get_model(search, rank = rank)),
                 tolerance = glm_precision$coefficients)
  }
  expect_identical(names(coef(search))[1:4], c("(Intercept)", "age", "raceblack", "raceother"))
  expect_output(print(search), "In every model: age + race", fixed = TRUE)
  expect_output(print(summary(search)), "age")
})

test_that("the matrix method forces variables by name or number, with either engine", {
  X <- pima_X()
  y <- pima_y()
  by_name <- tekrin(X, y, keep = c("age", "npreg"), p_max = 2, alpha = 1, threads = 1)
  by_number <- tekrin(X, y, keep = c(7, 1), p_max = 2, alpha = 1, threads = 1)
  expect_identical(by_name$lst_AIC, by_number$lst_AIC)
  with_fastglm <- tekrin(X, y, keep = c("age", "npreg"), p_max = 2, alpha = 1, threads = 1,
                         engine = "fastglm")
  expect_equal(with_fastglm$lst_AIC, by_name$lst_AIC, tolerance = 1e-8)
  candidates <- setdiff(colnames(X), c("npreg", "age"))
  expect_identical(variable_labels(by_name), candidates)
  # every pair of the five candidates, beside npreg and age, as glm() fits it
  pairs <- combn(5, 2)
  expect_identical(nrow(by_name$lst_AIC[[2]]), ncol(pairs))
  for (j in seq_len(ncol(pairs))) {
    row <- which(apply(by_name$lst_var_mat[[2]], 1, function(r) all(sort(r) == pairs[, j])))
    fit <- exact_glm(y ~ X[, c("npreg", "age", candidates[pairs[, j]])], family = binomial())
    expect_equal(by_name$lst_AIC[[2]][row, 1], AIC(fit), tolerance = glm_precision$aic)
    expect_equal(unname(by_name$lst_estimated_beta[[2]][row, 1:5]), unname(coef(fit)),
                 tolerance = glm_precision$coefficients)
  }
})

test_that("refinement never drops a forced term, and keep is checked", {
  data <- births_data()
  search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = data, keep = "age",
                   p_max = 4, alpha = 0.2, threads = 1)
  refined <- refined_of(search)
  expect_false(is.null(refined))
  models <- models(search)
  expect_true(any(models$refined))
  fitted <- sum(models$dimension > 0 & models$fitted)
  expect_true(all(vapply(seq_len(fitted), function(rank) {
    "age" %in% names(coef(search, rank = rank))
  }, logical(1))))

  X <- pima_X()
  y <- pima_y()
  cases <- list(list(keep = "height", message = "`keep` must name variables of the search"),
                list(keep = 9, message = "`keep` must name variables"),
                list(keep = colnames(X), message = "`keep` must leave at least one candidate"))
  for (case in cases) {
    expect_error(tekrin(X, y, keep = case$keep, threads = 1), case$message, fixed = TRUE,
                 class = "tekrin_bad_input")
  }
  expect_error(tekrin(low ~ age + lwt, data = data, keep = ~ smoke, threads = 1),
               "`keep` must be a one-sided formula or term labels", class = "tekrin_bad_input")
})
