# The methods read a real search; these are shared by the tests below.
named_search <- function() tekrin(pima_X(), pima_y(), p_max = 3, alpha = 0.5)
unnamed_search <- function() tekrin(unname(pima_X()), pima_y(), p_max = 3, alpha = 0.5,
                                    family = NULL, seed = 11)
# Every fit after the seven of dimension 1 gives a NaN AIC, so dimension 2
# keeps nothing and the search ends there.
empty_dimension_search <- function() {
  tekrin(pima_X(), pima_y(), p_max = 3, alpha = 0.5, family = nan_aic_family(8:1000))
}

kept_rows <- function(result, d) as.vector(result$lst_index_selected_models[[d]])
labels_of <- function(result) {
  labels <- attr(result, "variable_names")
  if (is.null(labels)) paste0("X", seq_len(ncol(result$X))) else labels
}

test_that("print() shows the settings and each dimension's counts and best model", {
  result <- named_search()
  printed <- capture.output(expect_identical(withVisible(print(result)),
                                             list(value = result, visible = FALSE)))
  expect_identical(printed[1:3], c(
    "tekrin search: 200 observations, 7 candidate variables",
    "Family: binomial (link logit); alpha = 0.5, p_max = 3, seed = 1; native engine",
    "Kept in dimension 1: npreg, glu, bmi, age"))
  for (d in 1:3) {
    kept <- kept_rows(result, d)
    best <- kept[which.min(result$lst_AIC[[d]][kept, 1])]
    best_model <- paste(colnames(pima_X())[result$lst_var_mat[[d]][best, ]], collapse = " + ")
    fields <- strsplit(trimws(printed[5 + d]), " +")[[1]]
    expect_identical(fields[1:3], as.character(c(d, nrow(result$lst_AIC[[d]]), length(kept))))
    expect_equal(as.numeric(fields[4]), result$lst_AIC[[d]][best, 1], tolerance = 1e-6)
    expect_identical(paste(fields[-(1:4)], collapse = " "), best_model)
  }
  expect_snapshot(print(result))

  # Without column names the variables are X1, X2, ...; a NULL family is binomial().
  unnamed <- capture.output(print(unnamed_search()))
  expect_identical(unnamed[2:3], c(
    "Family: binomial (link logit); alpha = 0.5, p_max = 3, seed = 11; native engine",
    "Kept in dimension 1: X1, X2, X5, X7"))
  poisson_search <- tekrin(pima_X(), pima_y(), p_max = 1, family = poisson("sqrt"))
  expect_match(capture.output(print(poisson_search))[2], "Family: poisson (link sqrt)",
               fixed = TRUE)
})

test_that("print() reports an early stop and a dimension that kept nothing", {
  printed <- capture.output(print(empty_dimension_search()))
  expect_match(printed[2], "(no new candidates after dimension 2)", fixed = TRUE)
  expect_match(printed[length(printed)], "^ 2 +6 +0 +NA *$")
})

test_that("summary() ranks each dimension's kept models by AIC with their coefficients", {
  result <- named_search()
  X <- pima_X()
  y <- pima_y()
  kept <- summary(result)
  for (d in 1:3) {
    rows <- kept_rows(result, d)
    models <- kept$models[kept$models$dimension == d, ]
    expect_identical(models$rank, seq_along(rows))
    expect_identical(models$AIC, sort(result$lst_AIC[[d]][rows, 1]))
    expect_setequal(models$variables, apply(result$lst_selected_models[[d]], 1, function(m) {
      paste(colnames(X)[m], collapse = " + ")
    }))
    # Each kept model's coefficients, matched by term, against glm() on the
    # variables the summary names.
    for (r in models$rank) {
      variables <- strsplit(models$variables[r], " + ", fixed = TRUE)[[1]]
      fit <- glm(y ~ ., data = as.data.frame(X[, variables, drop = FALSE]), family = binomial())
      expect_equal(models$AIC[r], AIC(fit), tolerance = 1e-6)
      terms <- kept$coefficients[kept$coefficients$dimension == d &
                                   kept$coefficients$rank == r, ]
      expect_identical(terms$term, names(coef(fit)))
      expect_equal(terms$estimate, unname(coef(fit)), tolerance = 1e-6)
      expect_equal(terms$p_value, unname(summary(fit)$coefficients[, 4]), tolerance = 1e-6)
    }
  }
  expect_identical(kept$dimensions$fitted, vapply(result$lst_AIC, nrow, integer(1)))
  expect_identical(kept$dimensions$kept, vapply(result$lst_selected_models, nrow, integer(1)))
  expect_identical(kept$dimensions$threshold, vapply(result$lst_AIC, function(aic) {
    quantile(aic[, 1], 0.5, names = FALSE)
  }, numeric(1)))
})

test_that("summary() counts how often each variable is in the kept models", {
  for (result in list(named_search(), unnamed_search())) {
    frequency <- summary(result)$frequency
    labels <- labels_of(result)
    holding <- function(kept, v) sum(apply(kept, 1, function(m) v %in% m))
    variables <- match(frequency$variable, labels)
    expect_setequal(variables, result$vec_selected_variables_dimension_1)
    expect_identical(frequency$highest_dimension,
                     vapply(variables, function(v) holding(result$lst_selected_models[[3]], v),
                            integer(1)))
    expect_identical(frequency$all_dimensions, vapply(variables, function(v) {
      sum(vapply(result$lst_selected_models, holding, integer(1), v = v))
    }, integer(1)))
    expect_false(is.unsorted(-frequency$highest_dimension))
  }
})

test_that("summary() prints the best kept models of every dimension", {
  kept <- summary(named_search())
  expect_identical(withVisible(print(kept))$visible, FALSE)
  expect_snapshot(print(kept))
  expect_snapshot(print(kept, top = 1))
  expect_error(print(kept, top = -1), "`top` must be a single number of at least 0", fixed = TRUE)

  unnamed <- capture.output(print(summary(unnamed_search())))
  expect_true(any(grepl("\\(Intercept\\) +X2 +X5 +X1 +X7$", unnamed)))
})

test_that("summary() of a search whose last dimension kept nothing", {
  result <- empty_dimension_search()
  kept <- summary(result)
  expect_identical(kept$dimensions$kept, c(4L, 0L))
  expect_true(is.na(kept$dimensions$threshold[2]))
  expect_identical(unique(kept$models$dimension), 1L)
  expect_identical(kept$frequency$highest_dimension, rep(0L, 4))
  expect_identical(kept$frequency$all_dimensions, rep(1L, 4))
  printed <- capture.output(print(kept))
  expect_true("Dimension 2: 0 of 6 models kept (no AIC is a number)" %in% printed)
  expect_true(any(grepl("^ glu +0 +1 \\(25%\\) *$", printed)))
})

test_that("as.data.frame() has one row per fitted model of every dimension", {
  for (result in list(named_search(), unnamed_search(), empty_dimension_search())) {
    models <- as.data.frame(result)
    labels <- labels_of(result)
    fitted <- vapply(result$lst_AIC, nrow, integer(1))
    expect_identical(names(models), c("dimension", "variables", "AIC", "kept"))
    expect_identical(models$dimension, rep(seq_along(fitted), fitted))
    expect_identical(models$AIC, unlist(lapply(result$lst_AIC, function(aic) aic[, 1])))
    expect_identical(models$variables, unlist(lapply(result$lst_var_mat, function(m) {
      apply(m, 1, function(row) paste(labels[row], collapse = " + "))
    })))
    expect_identical(which(models$kept), unlist(lapply(seq_along(fitted), function(d) {
      sum(fitted[seq_len(d - 1)]) + kept_rows(result, d)
    })))
  }
  # The AIC of a row is that of glm() on the variables the row names.
  models <- as.data.frame(named_search())
  row <- which(models$variables == "glu + bmi + age")
  fit <- glm(pima_y() ~ glu + bmi + age, data = as.data.frame(pima_X()), family = binomial())
  expect_equal(models$AIC[row], AIC(fit), tolerance = 1e-6)
})

test_that("plot() draws both views to a file device and restores the margins", {
  file <- tempfile(fileext = ".pdf")
  pdf(file)
  on.exit({
    dev.off()
    unlink(file)
  })
  margins <- par("mar")
  for (result in list(named_search(), unnamed_search(), empty_dimension_search())) {
    expect_identical(withVisible(plot(result)), list(value = result, visible = FALSE))
    expect_identical(plot(result, which = "frequency", main = "mine"), result)
    expect_identical(par("mar"), margins)
  }
  expect_error(plot(named_search(), which = "bars"), '`which` must be "aic" or "frequency"',
               fixed = TRUE)
  expect_error(plot(named_search(), which = NA), '`which` must be "aic" or "frequency"',
               fixed = TRUE)
})
