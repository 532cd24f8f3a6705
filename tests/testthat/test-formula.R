test_that("the formula method equals the matrix method on the same columns", {
  columns <- colnames(pima_X())
  for (engine in c("native", "fastglm")) {
    by_formula <- tekrin(type ~ npreg + glu + bp + skin + bmi + ped + age, data = MASS::Pima.tr,
                         p_max = 3, alpha = 0.5, engine = engine, threads = 1)
    by_matrix <- tekrin(pima_X(), pima_y(), p_max = 3, alpha = 0.5, engine = engine, threads = 1)
    # the two binomial() objects differ only in their environments; the
    # formula's record also holds its terms and data
    same <- c(setdiff(names(by_matrix)[1:13], "family"), "refined", "dimensions", "null_model")
    expect_identical(unclass(by_formula)[same], unclass(by_matrix)[same])
    expect_identical(by_formula$variables, by_matrix$variables)
    expect_identical(by_formula$settings, by_matrix$settings)
    expect_identical(variable_labels(by_formula), columns)
  }
  # a logical response is the same 0/1 response
  logical <- tekrin(I(type == "Yes") ~ npreg + glu + bp + skin + bmi + ped + age,
                    data = MASS::Pima.tr, p_max = 2, alpha = 0.5, threads = 1)
  expect_identical(logical$lst_AIC, tekrin(pima_X(), pima_y(), p_max = 2, alpha = 0.5,
                                           threads = 1)$lst_AIC)
})

test_that("a factor enters and leaves models with all its columns, as glm() fits them", {
  data <- births()
  for (engine in c("native", "fastglm")) {
    search <- tekrin(low ~ age + lwt + race + smoke + ht, data = data, p_max = 3, alpha = 1,
                     engine = engine, threads = 1)
    expect_identical(variable_labels(search), c("age", "lwt", "race", "smoke", "ht"))
    expect_identical(column_labels(search),
                     c("age", "lwt", "raceblack", "raceother", "smoke", "ht"))
    expect_identical(variables_of(search)$groups, c(1L, 2L, 3L, 3L, 4L, 5L))
    expect_identical(vapply(search$lst_AIC, nrow, integer(1)), c(5L, 10L, 10L))
    expect_fits_match_glm(search, "low", data, binomial())
  }
})

test_that("poly(), splines and interactions are one variable each", {
  data <- births()
  search <- tekrin(low ~ poly(age, 2) + splines::ns(lwt, 3) + race + age:lwt, data = data,
                   p_max = 2, alpha = 1, threads = 1)
  expect_identical(variable_labels(search),
                   c("poly(age, 2)", "splines::ns(lwt, 3)", "race", "age:lwt"))
  expect_identical(tabulate(variables_of(search)$groups), c(2L, 3L, 2L, 1L))
  expect_fits_match_glm(search, "low", data, binomial())
})

test_that("binomial counts, proportions with weights and prior weights match glm()", {
  data <- esoph
  data$total <- data$ncases + data$ncontrols
  # ordered factors: polynomial contrasts, three columns each
  counts <- tekrin(cbind(ncases, ncontrols) ~ agegp + alcgp + tobgp, data = data, p_max = 3,
                   alpha = 1, threads = 1)
  expect_fits_match_glm(counts, "cbind(ncases, ncontrols)", data, binomial())
  shares <- tekrin(ncases / total ~ agegp + alcgp + tobgp, data = data, weights = total,
                   p_max = 3, alpha = 1, threads = 1)
  expect_equal(shares$lst_AIC, counts$lst_AIC, tolerance = 1e-10)
  expect_equal(shares$lst_estimated_beta, counts$lst_estimated_beta, tolerance = 1e-8)

  # prior weights beside counts: the AIC weighs each row's binomial density
  data$prior <- rep(c(1, 2), length.out = nrow(data))
  for (engine in c("native", "fastglm")) {
    weighted <- tekrin(cbind(ncases, ncontrols) ~ agegp + alcgp + tobgp, data = data,
                       weights = prior, p_max = 2, alpha = 1, engine = engine, threads = 1)
    expect_fits_match_glm(weighted, "cbind(ncases, ncontrols)", data, binomial(),
                          weights = data$prior)
  }
})

test_that("offsets, as terms or as an argument, and prior weights match glm()", {
  insurance <- MASS::Insurance
  by_term <- tekrin(Claims ~ District + Group + Age + offset(log(Holders)), data = insurance,
                    family = poisson, p_max = 3, alpha = 1, threads = 1)
  expect_fits_match_glm(by_term, "Claims", insurance, poisson(), always = "offset(log(Holders))")
  by_argument <- tekrin(Claims ~ District + Group + Age, offset = log(Holders), data = insurance,
                        family = "poisson", p_max = 3, alpha = 1, engine = "fastglm")
  expect_equal(by_argument$lst_AIC, by_term$lst_AIC, tolerance = 1e-8)
  expect_equal(data_of(by_argument)$offset, log(insurance$Holders))

  cars <- mtcars
  weighted <- tekrin(mpg ~ wt + hp + factor(cyl) + qsec, data = cars, weights = carb,
                     family = gaussian, p_max = 2, alpha = 1, threads = 1)
  expect_fits_match_glm(weighted, "mpg", cars, gaussian(), weights = cars$carb)
})

test_that("groups give the matrix method the terms of a formula", {
  data <- births()
  by_formula <- tekrin(low ~ age + race + smoke, data = data, p_max = 3, alpha = 1, threads = 1)
  X <- model.matrix(~ age + race + smoke, data)[, -1]
  by_groups <- tekrin(X, data$low, p_max = 3, alpha = 1, groups = c("age", "race", "race", "smoke"),
                      threads = 1)
  same <- c(setdiff(names(by_groups)[1:13], "family"), "refined", "dimensions", "null_model",
            "settings")
  expect_identical(unclass(by_groups)[same], unclass(by_formula)[same])
  expect_identical(variable_labels(by_groups), c("age", "race", "smoke"))
  # numeric groups are named by their columns
  numbered <- tekrin(X, data$low, p_max = 1, groups = c(7, 2, 2, 5), threads = 1)
  expect_identical(variable_labels(numbered), c("age", "{raceblack, raceother}", "smoke"))
  expect_identical(numbered$lst_AIC, by_groups$lst_AIC[1])
})

test_that("a factor response of three or more levels is fitted as glm() fits it, and said so", {
  # (setosa is separated by the two together: the search warns of it, as glm() does)
  expect_message(search <- suppressWarnings(tekrin(Species ~ Sepal.Length + Sepal.Width,
                                                   data = iris, threads = 1)),
                 "has 3 levels; the binomial search models setosa against the others")
  fit <- glm(Species ~ Sepal.Length, binomial, iris)
  table <- models(search)
  expect_equal(table$AIC[table$variables == "Sepal.Length"], AIC(fit), tolerance = 1e-8)
  expect_no_message(suppressWarnings(tekrin(Species ~ Sepal.Length + Sepal.Width, data = iris,
                                            family = binomial, threads = 1)))
  expect_no_message(tekrin(low ~ age + lwt, data = transform(MASS::birthwt, low = factor(low)),
                           threads = 1))
})

test_that("family may be an object, a function or a name", {
  expected <- tekrin(pima_X(), pima_y(), p_max = 2, alpha = 0.5, family = poisson(), threads = 1)
  for (given in list(poisson, "poisson")) {
    search <- tekrin(pima_X(), pima_y(), p_max = 2, alpha = 0.5, family = given, threads = 1)
    expect_identical(search$lst_AIC, expected$lst_AIC)
    expect_identical(family(search)$family, "poisson")
  }
})

test_that("rows with missing values are removed by na.action, counted and printed", {
  search <- tekrin(Ozone ~ Solar.R + Wind + Temp, data = airquality, family = poisson,
                   p_max = 2, alpha = 1, threads = 1)
  complete <- na.omit(airquality[c("Ozone", "Solar.R", "Wind", "Temp")])
  expect_identical(nrow(search$X), nrow(complete))
  expect_identical(length(data_of(search)$na_action), nrow(airquality) - nrow(complete))
  expect_identical(nobs(search), nrow(complete))
  expect_identical(capture.output(print(search))[1:2], c(
    sprintf("tekrin search: 3 candidate variables, %d observations", nrow(complete)),
    sprintf("  (%d observations with missing values removed by na.omit)",
            nrow(airquality) - nrow(complete))))
  expect_fits_match_glm(search, "Ozone", complete, poisson())

  expect_error(tekrin(Ozone ~ Solar.R + Wind, data = airquality, na.action = na.fail),
               "missing values in object")
  old <- options(na.action = "na.fail")
  on.exit(options(old))
  expect_error(tekrin(Ozone ~ Solar.R + Wind, data = airquality), "missing values in object")
})

test_that("under na.exclude the chosen model's residuals and fitted values are padded as glm() pads", {
  search <- tekrin(Ozone ~ Solar.R + Wind + Temp, data = airquality, family = poisson,
                   na.action = na.exclude, threads = 1)
  complete <- stats::complete.cases(airquality[c("Ozone", "Solar.R", "Wind", "Temp")])
  # glm() on the search's rows (the response missing wherever a candidate
  # is), with na.exclude: the same rows padded
  rows <- airquality
  rows$Ozone[!complete] <- NA
  reference <- glm(formula(get_model(search)), family = poisson, data = rows,
                   na.action = na.exclude)
  for (type in c("deviance", "pearson", "response")) {
    expect_equal(residuals(search, type = type), residuals(reference, type = type))
  }
  expect_equal(fitted(search), fitted(reference))
  expect_equal(predict(search), predict(reference))
  expect_length(residuals(search), nrow(airquality))
  expect_identical(unname(is.na(residuals(search))), !complete)
  expect_identical(nobs(search), sum(complete))
})

test_that("get_model() refits a fitted model by glm(), which predicts on new data", {
  data <- births()
  search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = data, p_max = 3,
                   alpha = 0.5, threads = 1, criterion = "AIC")
  # every fitted model, the search's and the refinement's, ranked by AIC by hand
  records <- list(search, refined_of(search))
  fitted <- do.call(rbind, lapply(seq_along(records), function(r) {
    do.call(rbind, lapply(seq_along(records[[r]]$lst_AIC), function(d) {
      if (nrow(records[[r]]$lst_AIC[[d]]) == 0) return(NULL)
      aic <- records[[r]]$lst_AIC[[d]][, 1]
      terms <- apply(records[[r]]$lst_var_mat[[d]], 1, function(v) {
        paste(variable_labels(search)[v], collapse = " + ")
      })
      data.frame(d = d, AIC = aic, terms = unlist(terms))
    }))
  }))
  fitted <- fitted[order(fitted$AIC), ]
  by_hand <- glm(reformulate(strsplit(fitted$terms[1], " + ", fixed = TRUE)[[1]], "low"),
                 data = data, family = binomial())

  best <- get_model(search)
  expect_s3_class(best, "glm")
  expect_equal(coef(best), coef(by_hand), tolerance = 1e-10)
  expect_equal(AIC(best), fitted$AIC[1], tolerance = 1e-8)
  expect_equal(coef(search), coef(by_hand), tolerance = 1e-6)
  newdata <- data[c(1, 50, 100, 150), ]
  expect_equal(predict(best, newdata = newdata, type = "response"),
               predict(by_hand, newdata = newdata, type = "response"), tolerance = 1e-10)
  expect_equal(predict(search, newdata = newdata, type = "response"),
               predict(by_hand, newdata = newdata, type = "response"), tolerance = 1e-10)
  expect_equal(predict(search), predict(by_hand), tolerance = 1e-10)
  expect_identical(deparse(best$call$formula), deparse(formula(by_hand)))

  expect_equal(vapply(get_models(search, 1:3), AIC, numeric(1)), fitted$AIC[1:3], tolerance = 1e-8)
  expect_equal(AIC(get_model(search, dimension = 2)), fitted$AIC[fitted$d == 2][1], tolerance = 1e-8)
  expect_equal(coef(search, rank = 2), coef(get_model(search, rank = 2)), tolerance = 1e-6)
  # the null model is ranked too
  expect_error(get_model(search, rank = nrow(fitted) + 2),
               sprintf("`rank` must be a whole number from 1 to %d", nrow(fitted) + 1), fixed = TRUE)
  expect_error(get_model(search, dimension = 9), "`dimension` must be NULL or a searched dimension")
})

test_that("a search on a matrix refits on the columns of X, with its weights and offset", {
  X <- pima_X()
  y <- pima_y()
  offset <- seq(-0.2, 0.2, length.out = nrow(X))
  weights <- rep(c(1, 3), length.out = nrow(X))
  search <- tekrin(X, y, p_max = 2, alpha = 0.5, weights = weights, offset = offset, threads = 1)
  model <- get_model(search)
  columns <- names(coef(model))[-1]
  by_hand <- glm(y ~ X[, columns], family = binomial(), weights = weights, offset = offset)
  expect_equal(unname(coef(model)), unname(coef(by_hand)), tolerance = 1e-10)
  expect_equal(unname(coef(search)), unname(coef(by_hand)), tolerance = 1e-6)
  newdata <- as.data.frame(MASS::Pima.te[1:5, ])
  expect_equal(unname(predict(search, newdata = newdata)),
               unname(drop(cbind(1, as.matrix(newdata[columns])) %*% coef(by_hand))),
               tolerance = 1e-8)
  expect_identical(formula(search), formula(model))
})

test_that("update() reruns the search with its own formula; nobs() and family() read it", {
  data <- births()
  search <- tekrin(low ~ age + lwt + race + smoke, data = data, p_max = 2, threads = 1)
  wider <- update(search, alpha = 0.9)
  expect_identical(wider$alpha, 0.9)
  expect_identical(wider$lst_AIC, tekrin(low ~ age + lwt + race + smoke, data = data, p_max = 2,
                                         alpha = 0.9, threads = 1)$lst_AIC)
  expect_identical(update(search, . ~ . - race)$lst_AIC[[1]], search$lst_AIC[[1]][-3, , drop = FALSE])
  expect_identical(update(search, . ~ . + ht, evaluate = FALSE)$formula,
                   low ~ age + lwt + race + smoke + ht)
  expect_identical(nobs(search), nrow(data))
  expect_identical(family(search)$family, "binomial")
  # named like glm()'s first argument, the formula still dispatches
  named <- tekrin(formula = low ~ age + lwt, data = data, p_max = 2, threads = 1)
  expect_identical(named$lst_AIC, tekrin(low ~ age + lwt, data = data, p_max = 2,
                                         threads = 1)$lst_AIC)
  expect_identical(update(named, p_max = 1)$p_max, 1L)
  # weights, subset and a rule name the data's columns and the candidates:
  # neither the call by name nor update() evaluates them where it was typed
  data$trials <- 1 + data$ptl
  for (search in list(
    tekrin(formula = low ~ age + lwt + smoke, data = data, weights = trials, threads = 1),
    tekrin(formula = low ~ age + lwt + smoke, data = data, subset = age > 18, threads = 1),
    tekrin(low ~ age + lwt + smoke, data = data, rule = !(age & lwt), threads = 1))) {
    updated <- update(search, criterion = "AIC")
    expect_identical(updated$lst_AIC, search$lst_AIC)
    best <- models(updated)[1, ]
    expect_equal(best$AIC, AIC(get_model(updated)), tolerance = 1e-8)
  }
  by_subset <- tekrin(formula = low ~ age + lwt, data = data, subset = age > 18, criterion = "AIC",
                      threads = 1)
  expect_equal(models(by_subset)$AIC[models(by_subset)$variables == "age + lwt"],
               AIC(glm(low ~ age + lwt, binomial, data, subset = age > 18)), tolerance = 1e-8)
  weighted <- tekrin(pima_X(), pima_y(), p_max = 1, weights = rep(0:1, 100), threads = 1)
  expect_identical(nobs(weighted), 100L)
})

test_that("bad input to the formula and matrix methods is refused by name", {
  data <- births()
  data$single <- factor("a")
  data$twice <- data$age
  X <- pima_X()
  y <- pima_y()
  cases <- list(
    list(quote(tekrin(low ~ age + nosuch, data = data)),
         "cannot build the data of `formula`: object 'nosuch' not found"),
    list(quote(tekrin(nosuch ~ age, data = data)), "object 'nosuch' not found"),
    list(quote(tekrin(~ age + lwt, data = data)), "`formula` must have a response"),
    list(quote(tekrin(low ~ age - 1, data = data)), "`formula` must keep the intercept"),
    list(quote(tekrin(low ~ 1, data = data)), "`formula` must name at least one candidate term"),
    list(quote(tekrin(bwt ~ age + lwt, data = data)),
         "the binomial family cannot model this response: y values must be 0 <= y <= 1"),
    list(quote(tekrin(race ~ age, data = data, family = poisson)),
         "a factor response fits only the binomial family, not poisson"),
    list(quote(tekrin(low ~ age + single, data = data)),
         "`single` takes a single value in the data searched"),
    list(quote(tekrin(low ~ log(age - 14) + lwt, data = data)),
         "term `log(age - 14)` has values that are not finite numbers"),
    list(quote(tekrin(low ~ age, data = data, weights = -lwt)),
         "`weights` must be NULL or 189 finite, non-negative numbers"),
    list(quote(tekrin(low ~ age, data = data, offset = 1:3)), "variable lengths differ"),
    list(quote(tekrin(low ~ age, data = data, p_mx = 2)), "unused argument"),
    list(quote(tekrin(low ~ age, data = data, family = "nosuch")), "`family` must be a family"),
    list(quote(tekrin(X, y, groups = 1:3)),
         "`groups` must be a vector of one value per column of `X` (7)"),
    list(quote(tekrin(X, y, groups = c(1:6, NA))), "without missing values"),
    list(quote(tekrin(cbind(X, glu = 1), y)), "`X` must have distinct column names; repeated: glu"),
    list(quote(tekrin(X, y, offset = 1:3)), "`offset` must be NULL or 200 finite numbers"),
    list(quote(tekrin(X, y, weights = c(-1, rep(1, 199)))), "`weights` must be NULL or 200"),
    list(quote(tekrin(X, y, p_mx = 2)), "unused argument: `p_mx`")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("a chosen model's glm call, evaluated again, fits the same rows", {
  # Solar.R misses values where the other variables do not: a model without
  # it would take more rows if its call did not name those used
  search <- tekrin(Ozone ~ Solar.R + Wind + Temp + Month, data = airquality, family = gaussian,
                   threads = 1)
  table <- models(search)
  ranks <- seq_len(sum(table$dimension > 0))
  without_solar <- ranks[!grepl("Solar.R", table$variables[table$dimension > 0])][1]
  for (rank in c(1, without_solar)) {
    model <- get_model(search, rank = rank)
    again <- eval(getCall(model))
    expect_identical(nobs(again), nobs(search))
    expect_equal(coef(again), coef(model))
    wider <- update(model, . ~ . + Day)
    expect_identical(nobs(wider), nobs(model))
    expect_s3_class(anova(model, wider, test = "F"), "anova")
  }
})

test_that("the data's own names never stand in for the search's weights and offset", {
  set.seed(1)
  X <- cbind(x = rnorm(100), .offset = rnorm(100), .weights = runif(100), .data = rnorm(100))
  y <- rpois(100, exp(0.5 * X[, "x"]))
  search <- tekrin(X, y, family = poisson, criterion = "AIC", threads = 1)
  frame <- as.data.frame(X)
  for (rank in 1:4) {
    model <- get_model(search, rank = rank)
    expect_equal(coef(model), coef(search, rank = rank), tolerance = 1e-6)
    terms <- names(coef(model))[-1]
    reference <- glm(y ~ ., family = poisson, data = frame[terms])
    expect_equal(unname(coef(model)), unname(coef(reference)), tolerance = 1e-8)
  }
  # a formula search whose data hold a column named .weights
  frame$y <- y
  weighted <- tekrin(y ~ x + .offset, data = frame, family = poisson, weights = .weights,
                     criterion = "AIC", threads = 1)
  expect_equal(coef(get_model(weighted)), coef(weighted), tolerance = 1e-6)
})

test_that("a negative binomial search with an offset argument predicts and updates as glm.nb() does", {
  set.seed(2)
  counts <- data.frame(x = rnorm(150), z = rnorm(150), exposure = runif(150, 1, 3))
  counts$y <- rnbinom(150, mu = counts$exposure * exp(0.6 * counts$x), size = 2)
  search <- tekrin(y ~ x + z, data = counts, family = "negbin", offset = log(exposure),
                   threads = 1)
  model <- get_model(search)
  terms <- attr(terms(model), "term.labels")
  reference <- MASS::glm.nb(reformulate(c(terms, "offset(log(exposure))"), "y"), data = counts)
  expect_equal(coef(model), coef(reference), tolerance = 1e-6)
  fresh <- data.frame(x = c(-1, 0, 1), z = 0, exposure = c(1, 2, 3))
  expect_equal(predict(search, newdata = fresh), predict(reference, newdata = fresh),
               tolerance = 1e-6)
  expect_equal(coef(update(model)), coef(reference), tolerance = 1e-6)
})
