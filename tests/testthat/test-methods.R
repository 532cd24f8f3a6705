# The methods read a real search; these are shared by the tests below.
named_search <- function() tekrin(pima_X(), pima_y(), p_max = 3, alpha = 0.5, criterion = "AIC")
unnamed_search <- function() tekrin(unname(pima_X()), pima_y(), p_max = 3, alpha = 0.5,
                                    family = NULL, seed = 11, criterion = "AIC")
# alpha = 1 keeps all seven variables: 21 pairs, so dimensions 3 and 4 fit
# a random subsample of 21 of their 35 candidates.
subsampled_search <- function() {
  tekrin(pima_X(), pima_y(), p_max = 4, alpha = 1, max_models = "pairs", seed = 3,
         criterion = "AIC")
}
# Every fit after the seven of dimension 1 gives a NaN AIC, so dimension 2
# keeps nothing and the search ends there. (tekrin() asks the family for two
# AICs before any fit: one to be sure it has one, one of the null model.)
empty_dimension_search <- function() {
  tekrin(pima_X(), pima_y(), p_max = 3, alpha = 0.5, family = nan_aic_family(10:1000),
         refine = FALSE, criterion = "AIC")
}

kept_rows <- function(result, d) as.vector(result$lst_index_selected_models[[d]])
labels_of <- function(result) {
  labels <- variable_labels(result)
  if (is.null(labels)) paste0("X", seq_len(ncol(result$X))) else labels
}

# Every fitted model, the search's and its refinement's, with its AIC and
# variables, by hand.
fitted_by_hand <- function(result) {
  records <- list(search = result, refinement = refined_of(result))
  do.call(rbind, lapply(names(records), function(name) {
    record <- records[[name]]
    do.call(rbind, lapply(seq_along(record$lst_AIC), function(d) {
      rows <- seq_len(nrow(record$lst_var_mat[[d]]))
      if (length(rows) == 0) return(NULL)
      data.frame(dimension = d, row = rows, refined = name == "refinement",
                 AIC = record$lst_AIC[[d]][rows, 1],
                 variables = vapply(rows, function(r) {
                   paste(labels_of(result)[record$lst_var_mat[[d]][r, ]], collapse = " + ")
                 }, character(1)))
    }))
  }))
}

test_that("models() ranks every fitted model with glm()'s df, logLik and AIC", {
  result <- named_search()
  table <- models(result)
  by_hand <- fitted_by_hand(result)
  expect_gt(sum(by_hand$refined), 0)
  expect_identical(nrow(table), nrow(by_hand) + 1L)
  expect_false(is.unsorted(table$AIC))
  expect_identical(names(table), c("dimension", "variables", "df", "logLik", "AIC", "AICc", "BIC",
                                   "EBIC", "delta", "weight", "kept", "refined", "aliased",
                                   "converged", "fitted", "boundary", "subsampled", "row"))
  expect_identical(as.data.frame(result), table)
  # every row against glm() on the variables it names
  data <- as.data.frame(pima_X())
  for (i in seq_len(nrow(table))) {
    terms <- if (table$dimension[i] == 0) "1" else strsplit(table$variables[i], " + ", fixed = TRUE)[[1]]
    fit <- glm(reformulate(terms, "pima_y()"), data = data, family = binomial())
    expect_equal(table$AIC[i], AIC(fit), tolerance = 1e-6)
    expect_equal(table$logLik[i], as.numeric(logLik(fit)), tolerance = 1e-6)
    expect_identical(table$df[i], as.numeric(attr(logLik(fit), "df")))
    if (table$dimension[i] > 0) {
      record <- if (table$refined[i]) refined_of(result) else result
      expect_identical(record$lst_AIC[[table$dimension[i]]][table$row[i], 1], table$AIC[i])
    }
  }
  expect_identical(table$variables[table$dimension == 0], "(intercept only)")
  kept <- unlist(lapply(seq_along(result$lst_AIC), function(d) paste(d, kept_rows(result, d))))
  expect_identical(table$kept, !table$refined & paste(table$dimension, table$row) %in% kept)
  # a model is fitted once: the refinement fits none the search had
  expect_false(anyDuplicated(table$variables) > 0)
})

test_that("weights are exp(-delta / 2) over every fitted model and the null model, normalised", {
  null_aic <- AIC(glm(pima_y() ~ 1, family = binomial()))
  for (result in list(named_search(), subsampled_search())) {
    table <- models(result)
    fitted <- fitted_by_hand(result)
    aic <- c(fitted$AIC, null_aic)
    support <- exp(-(aic - min(aic)) / 2)
    at <- c(match(paste(fitted$dimension, fitted$refined, fitted$row),
                  paste(table$dimension, table$refined, table$row)), which(table$dimension == 0))
    expect_equal(table$weight[at], support / sum(support), tolerance = 1e-12)
    expect_equal(sum(table$weight), 1, tolerance = 1e-12)
    expect_equal(table$delta, table$AIC - min(aic))
  }
  # a gaussian model counts its dispersion among its parameters
  cars <- tekrin(mpg ~ wt + hp + qsec, data = mtcars, family = gaussian, p_max = 2, alpha = 1, criterion = "AIC")
  table <- models(cars)
  fit <- glm(mpg ~ wt + hp, data = mtcars)
  row <- which(table$variables == "wt + hp")
  expect_identical(table$df[row], 4)
  expect_equal(table$logLik[row], as.numeric(logLik(fit)), tolerance = 1e-8)
})

test_that("variable importance sums the weights of the fitted models holding a variable", {
  for (result in list(named_search(), subsampled_search(), unnamed_search())) {
    importance <- variable_importance(result)
    table <- models(result)
    fitted <- table[table$dimension > 0, ]
    labels <- labels_of(result)
    by_hand <- vapply(importance$variable, function(variable) {
      holding <- vapply(strsplit(fitted$variables, " + ", fixed = TRUE),
                        function(terms) variable %in% terms, logical(1))
      c(sum(fitted$weight[holding]), sum(holding))
    }, numeric(2))
    expect_equal(importance$importance, unname(by_hand[1, ]), tolerance = 1e-12)
    expect_identical(importance$models, as.integer(by_hand[2, ]))
    # every candidate, 0 where no model holds it
    expect_setequal(importance$variable, labels)
    expect_false(is.unsorted(-importance$importance))
    # the sampler over the model space fitted every model of these small
    # searches: the weights are over all of them, and the table says nothing more
    every_subset <- sum(choose(length(labels), 0:result$p_max))
    expect_identical(attr(importance, "complete"), nrow(table) == every_subset)
    expect_identical(any(grepl("did not fit every model", capture.output(print(importance)))),
                     nrow(table) < every_subset)
  }
  every <- tekrin(pima_X(), pima_y(), threads = 1)
  expect_true(attr(variable_importance(every), "complete"))
  expect_false(any(grepl("Note", capture.output(print(variable_importance(every))))))
})

test_that("print() puts the best model overall first, then each dimension", {
  result <- named_search()
  printed <- capture.output(expect_identical(withVisible(print(result)),
                                             list(value = result, visible = FALSE)))
  fitted <- fitted_by_hand(result)
  best <- fitted[which.min(fitted$AIC), ]
  searched <- fitted[!fitted$refined, ]
  expect_identical(printed[1:5], c(
    "tekrin search: 7 candidate variables, 200 observations",
    "Family: binomial (link logit); native engine",
    "alpha = 0.5, seed = 1",
    "  (caps: p_max = 3 variables, max_models = 99,996 (chosen) models a dimension)",
    "Criterion: AIC"))
  expect_identical(printed[7], paste("Best model:", best$variables))
  null <- AIC(glm(pima_y() ~ 1, family = binomial()))
  expect_identical(printed[8], sprintf("  dimension %d, AIC %.2f; the null model's %.2f",
                                       best$dimension, best$AIC, null))
  # here the refinement improved on the search, and says what the search had
  expect_true(best$refined)
  expect_identical(printed[9:10], c("  found by the refinement; the search alone found",
                                   sprintf("  %s, AIC %.2f", searched$variables[which.min(searched$AIC)],
                                           min(searched$AIC))))
  for (d in 1:3) {
    fields <- strsplit(trimws(printed[12 + d]), " +")[[1]]
    in_d <- searched[searched$dimension == d, ]
    expect_identical(fields[1:3], as.character(c(d, nrow(result$lst_AIC[[d]]),
                                                 length(kept_rows(result, d)))))
    expect_identical(fields[4], sprintf("%.2f", min(in_d$AIC)))
    expect_identical(paste(fields[-(1:4)], collapse = " "), in_d$variables[which.min(in_d$AIC)])
  }
  refinement <- grep("^Refinement", printed)
  expect_identical(paste(printed[refinement], trimws(printed[refinement + 1])),
                   sprintf(paste("Refinement and sampler: %d more models fitted; it found a better",
                                 "model than the search's"), sum(fitted$refined)))
  expect_true(all(nchar(printed) <= 80))
  expect_snapshot(print(result))
})

test_that("print() shows subsamples, removed rows, early stops and empty dimensions", {
  subsampled <- capture.output(print(subsampled_search()))
  # the fitted column is right-aligned like the others
  expect_true(any(grepl("^ +3  21 of 35, random subsample +21 ", subsampled)))
  expect_true(any(grepl("^ +1 +7 +7 ", subsampled)))
  expect_snapshot(print(subsampled_search()))

  airy <- tekrin(Ozone ~ Solar.R + Wind + Temp, data = airquality, family = poisson,
                 p_max = 2, alpha = 0.5, criterion = "AIC")
  expect_identical(capture.output(print(airy))[2],
                   "  (42 observations with missing values removed by na.omit)")
  # and the rows `subset` left out, counted against the data
  chosen <- airquality$Month > 6
  by_subset <- capture.output(print(update(airy, subset = Month > 6)))
  kept <- nrow(na.omit(airquality[chosen, c("Ozone", "Solar.R", "Wind", "Temp")]))
  expect_identical(by_subset[1], sprintf("tekrin search: 3 candidate variables, %d observations", kept))
  expect_identical(by_subset[3], sprintf("  (%d observations left out by `subset`)", sum(!chosen)))

  empty <- capture.output(print(empty_dimension_search()))
  expect_identical(empty[5], "  (no new candidates after dimension 2)")
  expect_match(empty[length(empty)], "^ +2 +6 +0 +- *$")
  # a long best model is cut to the width of the console
  wide <- matrix(rnorm(400), 100, 4, dimnames = list(NULL, strrep(letters[1:4], 30)))
  printed <- capture.output(print(tekrin(wide, rep(0:1, 50), p_max = 4, alpha = 1, criterion = "AIC")))
  expect_true(all(nchar(printed) <= 80))
  expect_snapshot(print(unnamed_search()))
})

test_that("print() says which settings the search chose, and when it fitted every model", {
  data <- births()
  every <- capture.output(print(tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv,
                                       data = data)))
  # few candidates for the rows: BIC, and print() says why
  expect_identical(every[3:6], c(
    "Every model of up to 8 variables (p_max = 8 (chosen): they fit the budget of 200,000 fits)",
    "Criterion: BIC (chosen)",
    "  (8 candidates for 189 observations: few enough, at most sqrt(n), for BIC;",
    "      EBIC's charge for looking at many grows from there)"))
  # no refinement after an exhaustive search: there is nothing left to try
  expect_false(any(grepl("Refinement", every)))
  # past the budget: alpha and the cap are chosen, and EBIC among many candidates
  set.seed(5)
  X <- matrix(rnorm(300 * 40), 300, 40, dimnames = list(NULL, paste0("x", 1:40)))
  y <- rbinom(300, 1, plogis(X[, 1] - X[, 2]))
  search <- tekrin(X, y, budget = 5000)
  many <- capture.output(print(search))
  # p_max and max_models are caps the search stopped well inside: named so
  expect_identical(many[3:4], c("alpha = 0.3 (chosen), seed = 1",
    "  (caps, chosen: p_max = 40 variables, max_models = 551 models a dimension)"))
  # the chosen alpha also caps what later dimensions keep
  expect_identical(many[5], sprintf(
    "  (each dimension from 2 on keeps at most %d models, as many as dimension 1)",
    length(search$lst_index_selected_models[[1]])))
  expect_match(many[6], "^  \\(stopped after dimension [0-9]+: no better model in the last two\\)$")
  expect_identical(many[7:9], c(
    sprintf("Criterion: EBIC, gamma = %s (chosen)", format(signif(2 - log(300) / log(40), 2))),
    "  (40 candidates for 300 observations: gamma = 2 - log(n) / log(p), from 0",
    "      (BIC) at p = sqrt(n) to 1 at p = n)"))
  expect_true(all(nchar(many) <= 80))
})

test_that("summary() ranks each dimension's fitted models with their coefficients", {
  result <- named_search()
  X <- pima_X()
  y <- pima_y()
  shown <- summary(result)
  fitted <- fitted_by_hand(result)
  table <- models(result)
  for (d in 1:3) {
    models <- shown$models[shown$models$dimension == d, ]
    in_d <- fitted[fitted$dimension == d, ]
    expect_identical(models$rank, seq_len(min(5, nrow(in_d))))
    expect_identical(models$value, utils::head(sort(in_d$AIC), 5))
    # Each model's coefficients, matched by term, against glm() on the
    # variables the summary names.
    for (r in models$rank) {
      variables <- strsplit(models$variables[r], " + ", fixed = TRUE)[[1]]
      frame <- as.data.frame(X[, variables, drop = FALSE])
      fit <- exact_glm(y ~ ., data = frame, family = binomial())
      expect_equal(models$value[r], AIC(fit), tolerance = 1e-6)
      terms <- shown$coefficients[shown$coefficients$dimension == d &
                                    shown$coefficients$rank == r, ]
      expect_identical(terms$term, names(coef(fit)))
      expect_equal(terms$estimate, unname(coef(fit)), tolerance = 1e-6)
      expect_equal(terms$p_value, unname(summary(fit)$coefficients[, 4]), tolerance = 1e-5)
      expect_identical(models$weight[r], table$weight[table$variables == models$variables[r]])
    }
  }
  expect_identical(shown$dimensions$fitted, vapply(result$lst_AIC, nrow, integer(1)))
  expect_identical(shown$dimensions$kept, vapply(result$lst_selected_models, nrow, integer(1)))
  expect_identical(shown$dimensions$refined,
                   vapply(1:3, function(d) sum(fitted$refined & fitted$dimension == d), integer(1)))
  # the thresholds are the search's own, the quantiles of each dimension's AIC
  expect_equal(shown$dimensions$threshold, vapply(result$lst_AIC, function(aic) {
    quantile(aic[, 1], 0.5, names = FALSE)
  }, numeric(1)), tolerance = 1e-12)
  expect_identical(shown$importance, variable_importance(result))
})

test_that("summary() prints settings, dimensions, the best models, importance and averages", {
  result <- named_search()
  kept <- summary(result)
  expect_identical(withVisible(print(kept))$visible, FALSE)
  expect_snapshot(print(kept))
  expect_snapshot(print(kept, models = 3, variables = 2))
  # the averaged coefficients are model_average()'s full average over every
  # ranked model, which refits each with glm()
  average <- model_average(result, subset = TRUE)
  expect_equal(kept$averaged$estimate[match(names(coef(average)), kept$averaged$term)],
               unname(coef(average)), tolerance = 1e-6)
  expect_error(summary(result, top = -1), "`top` must be a single number of at least 0",
               fixed = TRUE)
  expect_error(print(kept, models = NA), "`models` must be a single number of at least 0",
               fixed = TRUE)
})

test_that("summary() of a wide search fits a screen or two, no line past 100 characters", {
  set.seed(4)
  X <- matrix(rnorm(300 * 80), 300, 80, dimnames = list(NULL, sprintf("measurement_%02d", 1:80)))
  y <- drop(X[, 1:4] %*% c(1, -1, 0.5, 0.5)) + rnorm(300)
  printed <- capture.output(print(summary(tekrin(X, y, family = gaussian(), threads = 1))))
  expect_lte(length(printed), 100)
  expect_lte(max(nchar(printed)), 100)
})

test_that("summary() of a factor search averages each of its columns under its variable", {
  search <- tekrin(low ~ age + lwt + race + smoke, data = births(), p_max = 2, alpha = 1)
  coefficients <- summary(search)$coefficients
  race <- coefficients[coefficients$variable %in% "race", ]
  expect_setequal(race$term, c("raceblack", "raceother"))
  averaged <- summary(search)$averaged
  expect_identical(averaged$variable[averaged$term %in% c("raceblack", "raceother")],
                   c("race", "race"))
  printed <- capture.output(print(summary(search)))
  expect_true(any(grepl("^ *raceblack", printed)) && any(grepl("^ *raceother", printed)))
})

test_that("summary() of a search whose last dimension kept nothing", {
  result <- empty_dimension_search()
  kept <- summary(result)
  expect_identical(kept$dimensions$kept, c(4L, 0L))
  expect_true(is.na(kept$dimensions$threshold[2]))
  expect_identical(unique(kept$models$dimension), 1L)
  printed <- capture.output(print(kept))
  expect_true(any(grepl("^ +2 +6 +6 +0 +- +0$", printed)))
})

test_that("plot() draws both views to a file device and restores the margins", {
  draw_to_file()
  margins <- par("mar")
  for (result in list(named_search(), unnamed_search(), empty_dimension_search())) {
    expect_identical(withVisible(plot(result)), list(value = result, visible = FALSE))
    expect_identical(plot(result, labels = 0), result)
    expect_identical(plot(result, which = "importance", main = "mine"), result)
    expect_identical(par("mar"), margins)
  }
  for (bad in list("bars", NA, "frequency")) {
    expect_error(plot(named_search(), which = bad), '`which` must be "aic" or "importance"',
                 fixed = TRUE)
  }
  expect_error(plot(named_search(), labels = -1), "`labels` must be a single number")
})

test_that("image() shows the best models' variables by the signs of glm()'s coefficients", {
  data <- births()
  search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = data, threads = 1,
                   criterion = "AIC")
  table <- utils::head(models(search), 25)
  signs <- model_signs(search, table)
  for (i in seq_len(nrow(table))) {
    fit <- get_model(search, rank = i)
    b <- coef(fit)
    for (v in colnames(signs)) {
      expected <- if (v == "race") {
        if (any(startsWith(names(b), "race"))) NA else 0
      } else if (v %in% names(b)) sign(b[[v]]) else 0
      expect_identical(signs[i, v][[1]], as.numeric(expected), label = paste(i, v))
    }
  }
  draw_to_file()
  margins <- par("mar")
  expect_identical(withVisible(image(search)), list(value = search, visible = FALSE))
  expect_identical(image(search, top = 200, by = "cumulative", prior = beta_binomial(),
                         main = "mine"), search)
  multinomial_search <- tekrin(factor(race) ~ age + lwt + smoke, data = data,
                               family = multinomial(), threads = 1)
  # a multinomial model's coefficients have no one sign: held is grey
  multinomial_signs <- model_signs(multinomial_search, models(multinomial_search))
  expect_true(all(is.na(multinomial_signs) | multinomial_signs == 0) && anyNA(multinomial_signs))
  expect_identical(image(multinomial_search), multinomial_search)
  expect_identical(par("mar"), margins)
  expect_error(image(search, top = 0), "`top` must be a whole number of at least 1")
})

test_that("labels cut to fit are never cut alike", {
  pdf(NULL)
  on.exit(dev.off())
  shared <- paste(paste0("crim:", c("zn", "indus", "nox", "rm", "age", "dis")), collapse = " + ")
  texts <- paste(shared, c("tax:lstat", "rm:lstat", "age:tax"), sep = " + ")
  inches <- strwidth(shared, "inches", cex = 0.75) * 0.8
  cut <- distinct_cuts(texts, inches, 0.75, prefix = paste0(1:3, ". "))
  expect_false(anyDuplicated(sub("^[0-9]+\\. ", "", cut)) > 0)
  expect_true(all(strwidth(cut, "inches", cex = 0.75) <= inches))
  expect_true(all(endsWith(cut, c("lstat", "lstat", "tax"))))
  # texts that fit, or cut apart at their ends, stay as they are
  expect_identical(distinct_cuts(c("a + b", "c"), 5, 0.75), c("a + b", "c"))
})

test_that("each size's best sits at its size in the criterion view, and summary() of an exhaustive search has no thresholds", {
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  search <- tekrin(type ~ npreg + glu + bp + skin + bmi + ped + age, data = pima, threads = 1)
  view <- criterion_view(search, labels = 3)
  expect_equal(view$best$at, view$best$dimension)
  # the best of each dimension is drawn where the path joins it
  tops <- view$drawn[!duplicated(view$drawn$dimension), ]
  expect_identical(tops$at, as.numeric(tops$dimension))
  expect_true(all(abs(view$drawn$at - view$drawn$dimension) <= 0.35 + 1e-12))
  expect_false(anyDuplicated(paste(view$drawn$dimension, view$drawn$at)) > 0)
  printed <- capture.output(print(summary(search)))
  expect_false(any(grepl("kept at", printed, fixed = TRUE)))
  guided <- capture.output(print(summary(tekrin(type ~ npreg + glu + bp + skin + bmi + ped + age,
                                                data = pima, alpha = 0.5, threads = 1))))
  expect_true(any(grepl("kept at AIC <=", guided, fixed = TRUE)))
})

test_that("the views follow the criterion: values, labels, thresholds and headers", {
  data <- births()
  by_aic <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = data, p_max = 3,
                   alpha = 0.5, threads = 1, criterion = "AIC")
  by_bic <- update(by_aic, criterion = "BIC")
  for (search in list(by_aic, by_bic)) {
    criterion <- settings_of(search)$criterion
    view <- criterion_view(search, labels = 3)
    table <- models(search)
    ranked <- table[!is.na(table$delta), ]
    expect_identical(view$title, sprintf("%s of every ranked model by size", criterion))
    # the labelled models are the lowest points of the criterion, the null
    # model among them
    expect_identical(view$leaders$variables, ranked$variables[1:3])
    expect_equal(sort(view$leaders$value), sort(ranked[[criterion]])[1:3])
    # the path joins the best model of each size, in size order
    expect_identical(view$best$dimension, sort(unique(ranked$dimension)))
    expect_equal(view$best$value, as.vector(tapply(ranked[[criterion]], ranked$dimension, min)))
    expect_equal(view$null, table[[criterion]][table$dimension == 0])
    # the search kept by AIC: its thresholds belong to the AIC view only
    if (criterion == "AIC") {
      expect_equal(view$thresholds, dimensions_of(search)$thresholds)
    } else {
      expect_null(view$thresholds)
    }
    weights <- if (criterion == "AIC") "Akaike" else criterion
    expect_output(print(summary(search)), sprintf("summed %s weights", weights), fixed = TRUE)
    expect_output(print(search), if (criterion == "AIC") "Best model:" else "Best model by BIC:",
                  fixed = TRUE)
  }
})

test_that("extra columns are MuMIn's R^2 and any statistic of each refitted model", {
  data <- births()
  search <- tekrin(low ~ age + lwt + smoke + ht + ui, data = data, threads = 1)
  table <- models(search, set = 0.6, extra = list("R2", "adjR2", deviance = deviance,
                                                  function(fit) c(n = nobs(fit), k = length(coef(fit)))))
  null <- glm(low ~ 1, binomial, data)
  for (i in seq_len(nrow(table))) {
    terms <- if (table$dimension[i] == 0) "1" else strsplit(table$variables[i], " + ", fixed = TRUE)[[1]]
    fit <- glm(reformulate(terms, "low"), binomial, data)
    # the likelihood-ratio R^2 and Nagelkerke's, from the two log-likelihoods
    r2 <- 1 - exp(-2 * (as.numeric(logLik(fit)) - as.numeric(logLik(null))) / 189)
    expect_equal(table$R2[i], r2, tolerance = 1e-8)
    expect_equal(table$adjR2[i], r2 / (1 - exp(2 * as.numeric(logLik(null)) / 189)),
                 tolerance = 1e-8)
    expect_equal(table$deviance[i], deviance(fit), tolerance = 1e-8)
    expect_identical(table$k[i], as.numeric(length(coef(fit))))
  }
  expect_identical(table$n, rep(189, nrow(table)))
  expect_error(models(search, extra = "R3"), "`extra` holds \"R3\"")
  expect_error(models(search, extra = function(fit) "a"), "must give numbers")
  expect_error(models(search, extra = 1), "`extra` must be")
})
