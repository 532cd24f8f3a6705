# The numbers a statistician reads, checked against glm(), stepAIC() and an
# all-subsets enumeration done here by hand.

# Every subset of `terms` fitted by glm(): its AIC, coefficients and terms.
all_subsets <- function(response, terms, data, family, keep = character()) {
  subsets <- unlist(lapply(0:length(terms), function(k) combn(terms, k, simplify = FALSE)),
                    recursive = FALSE)
  lapply(subsets, function(subset) {
    rhs <- c(keep, subset)
    formula <- reformulate(if (length(rhs)) rhs else "1", response = response)
    fit <- glm(formula, family = family, data = data)
    list(terms = subset,
         label = if (length(subset)) paste(subset, collapse = " + ") else "(intercept only)",
         AIC = AIC(fit), coef = coef(fit), fit = fit)
  })
}

test_that("the null model is ranked, weighted and chosen like any other model", {
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  pima$diabetes <- as.numeric(pima$type == "Yes")
  terms <- c("npreg", "bp", "skin", "age")
  search <- tekrin(diabetes ~ npreg + bp + skin + age, data = pima, threads = 1, criterion = "AIC")
  table <- models(search)
  # an exhaustive search holds every subset, the null model among them
  expect_identical(nrow(table), as.integer(2^length(terms)))
  expect_identical(sum(table$dimension == 0), 1L)
  subsets <- all_subsets("diabetes", terms, pima, binomial())
  aic <- vapply(subsets, `[[`, 1, "AIC")
  labels <- vapply(subsets, `[[`, "", "label")
  expect_equal(table$AIC[match(labels, table$variables)], aic, tolerance = 1e-6)
  weights <- exp(-(aic - min(aic)) / 2) / sum(exp(-(aic - min(aic)) / 2))
  expect_equal(table$weight[match(labels, table$variables)], weights, tolerance = 1e-6)
  expect_true(all(table$delta >= 0))
  expect_equal(sum(table$weight), 1)
  # importance and the full average count the null model: a term is 0 there
  importance <- variable_importance(search)
  for (term in terms) {
    holds <- vapply(subsets, function(s) term %in% s$terms, TRUE)
    expect_equal(importance$importance[importance$variable == term], sum(weights[holds]),
                 tolerance = 1e-6)
  }
  average <- model_average(search, subset = TRUE)
  expect_identical(nrow(average$models), as.integer(2^length(terms)))
  by_hand <- sum(weights * vapply(subsets, function(s) unname(s$coef["(Intercept)"]), 1))
  expect_equal(unname(coef(average)["(Intercept)"]), by_hand, tolerance = 1e-6)
  by_hand_age <- sum(weights * vapply(subsets, function(s) {
    if ("age" %in% s$terms) unname(s$coef["age"]) else 0
  }, 1))
  expect_equal(unname(coef(average)["age"]), by_hand_age, tolerance = 1e-6)
  # the confidence-set idiom works on the table and in the average
  set <- subset(models(search), cumsum(weight) <= 0.95)
  expect_true(nrow(set) >= 1 && all(diff(set$delta) >= 0))
  expect_s3_class(model_average(search, subset = cumsum(weight) <= 0.95), "tekrin_average")
})

test_that("the null model is glm(y ~ 1)'s in every family and link, weighted or offset", {
  set.seed(5)
  n <- 70
  data <- data.frame(a = rnorm(n), b = rnorm(n), counts = rbinom(n, 6, 0.3))
  weights <- sample(1:3, n, replace = TRUE)  # whole: binomial warns otherwise
  offset <- rnorm(n, sd = 0.1)
  cases <- list(
    list(y = rnorm(n, 5), family = gaussian()),
    list(y = rnorm(n, 5), family = gaussian("log")),
    list(y = rbinom(n, 1, 0.3), family = binomial()),
    list(y = rbinom(n, 1, 0.3), family = binomial("cloglog")),
    list(response = "cbind(counts, 6 - counts)", family = binomial()),
    list(y = rpois(n, 3), family = poisson()),
    list(y = rpois(n, 3) + 1, family = poisson("sqrt")),
    list(y = rgamma(n, 2), family = Gamma()),
    list(y = rgamma(n, 2), family = inverse.gaussian()))
  for (case in cases) {
    data$y <- case$y
    response <- if (is.null(case$response)) "y" else case$response
    for (w in list(NULL, weights)) {
      for (o in list(NULL, if (case$family$link %in% c("log", "logit", "cloglog")) offset)) {
        label <- paste(case$family$family, case$family$link, is.null(w), is.null(o))
        reference <- glm(reformulate("1", response), family = case$family, data = data,
                         weights = w, offset = o)
        null <- tekrin(reformulate(c("a", "b"), response), data = data, family = case$family,
                       weights = w, offset = o, threads = 1)$null_model
        expect_equal(null$AIC, AIC(reference), tolerance = 1e-8, label = label)
        expect_equal(null$coefficients, unname(coef(reference)), tolerance = 1e-6, label = label)
        expect_identical(null$df, as.numeric(attr(logLik(reference), "df")), label = label)
      }
    }
  }
})

test_that("where no candidate beats y ~ 1, tekrin answers y ~ 1 as stepAIC() does", {
  set.seed(11)
  noise <- data.frame(y = rnorm(80), a = rnorm(80), b = rnorm(80), c = rnorm(80))
  full <- glm(y ~ a + b + c, data = noise)
  stepped <- MASS::stepAIC(full, scope = list(lower = ~1), trace = 0, direction = "both")
  expect_identical(attr(terms(stepped), "term.labels"), character())
  search <- tekrin(y ~ a + b + c, data = noise, family = gaussian(), threads = 1, criterion = "AIC")
  chosen <- get_model(search)
  expect_identical(attr(terms(chosen), "term.labels"), character())
  expect_equal(AIC(chosen), AIC(glm(y ~ 1, data = noise)))
  expect_identical(models(search)$dimension[1], 0L)
  expect_equal(coef(search), coef(chosen))
  expect_output(print(search), "Best model: (intercept only)", fixed = TRUE)
  # the same on a matrix, and with forced terms: the smallest model is then
  # the forced terms alone
  matrix_search <- tekrin(as.matrix(noise[, -1]), noise$y, family = gaussian(), threads = 1, criterion = "AIC")
  expect_identical(names(coef(get_model(matrix_search))), "(Intercept)")
  forced <- tekrin(y ~ a + b + c, data = noise, family = gaussian(), keep = ~ a, threads = 1, criterion = "AIC")
  smallest <- models(forced)
  smallest <- smallest[smallest$dimension == 0, ]
  expect_equal(smallest$AIC, AIC(glm(y ~ a, data = noise)))
  expect_identical(nrow(models(forced)), 4L)
  forced_best <- all_subsets("y", c("b", "c"), noise, gaussian(), keep = "a")
  best <- forced_best[[which.min(vapply(forced_best, `[[`, 1, "AIC"))]]
  expect_equal(AIC(get_model(forced)), best$AIC)
  expect_setequal(attr(terms(get_model(forced)), "term.labels"), c("a", best$terms))
})

test_that("constant and copied candidates are left out once, and add no importance", {
  X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
  y <- as.numeric(MASS::Pima.tr$type == "Yes")
  plain <- tekrin(X, y, threads = 1)
  padded <- cbind(X[, 1:3], flat = 7, X[, 4:7], glu_again = X[, "glu"])
  expect_message(with_twins <- tekrin(padded, y, threads = 1),
                 "flat (constant), glu_again (a copy of glu)", fixed = TRUE)
  columns <- c("dimension", "variables", "AIC", "BIC", "EBIC", "delta", "weight")
  expect_equal(models(with_twins)[, columns], models(plain)[, columns])
  expect_equal(variable_importance(with_twins), variable_importance(plain))
  expect_false(any(c("flat", "glu_again") %in% variable_importance(with_twins)$variable))
  # the formula method: a factor repeated under another name, and forced
  # terms keep their place
  births <- MASS::birthwt
  births$race <- factor(births$race)
  births$race2 <- births$race
  expect_message(search <- tekrin(low ~ race + age + race2 + smoke, data = births, keep = ~ smoke,
                                  threads = 1), "race2 (a copy of race)", fixed = TRUE)
  expect_identical(sort(unique(unlist(strsplit(models(search)$variables, " + ", fixed = TRUE)))),
                   c("(intercept)", "age", "race", "smoke"))
  expect_error(suppressMessages(tekrin(cbind(a = rep(1, 20), b = rep(1, 20)), rep(0:1, 10))),
               "no candidate variable is left", class = "tekrin_not_fittable")
})

test_that("a rank-deficient model is ranked and weighted as glm() fits it", {
  set.seed(3)
  X <- matrix(rnorm(300), 100, 3, dimnames = list(NULL, c("a", "b", "c")))
  X <- cbind(X, s = X[, "a"] + X[, "b"])
  y <- rbinom(100, 1, plogis(X[, "a"] - X[, "c"]))
  search <- tekrin(X, y, threads = 1, criterion = "AIC")
  table <- models(search)
  # only the models holding a, b and s together are rank-deficient
  aliased <- vapply(strsplit(table$variables, " + ", fixed = TRUE),
                    function(v) all(c("a", "b", "s") %in% v), TRUE)
  expect_identical(table$aliased, aliased)
  expect_equal(nrow(table), 2^4)
  # every model's weight is its Akaike weight among all 16, as glm() fits them
  frame <- data.frame(y = y, X)
  aic <- vapply(table$variables, function(v) {
    rhs <- if (v == "(intercept only)") "1" else strsplit(v, " + ", fixed = TRUE)[[1]]
    AIC(glm(reformulate(rhs, "y"), binomial(), frame))
  }, 1)
  expect_equal(table$AIC, unname(aic), tolerance = 1e-8)
  expect_equal(table$weight, unname(exp(-(aic - min(aic)) / 2) / sum(exp(-(aic - min(aic)) / 2))),
               tolerance = 1e-6)
  expect_false(anyNA(table$delta))
})

test_that("factor interactions with empty cells are ranked as glm() ranks them", {
  ships <- subset(MASS::ships, service > 0)
  ships$year <- factor(ships$year)
  ships$period <- factor(ships$period)
  search <- tekrin(incidents ~ (type + year + period)^2 + offset(log(service)), data = ships,
                   family = poisson(), threads = 1, criterion = "AIC")
  table <- models(search)
  # every model that keeps each interaction beside its margins, by glm()
  terms <- c("type", "year", "period", "type:year", "type:period", "year:period")
  subsets <- unlist(lapply(0:6, function(k) combn(terms, k, simplify = FALSE)), recursive = FALSE)
  marginal <- vapply(subsets, function(model) {
    all(unlist(strsplit(model[grepl(":", model)], ":", fixed = TRUE)) %in% model)
  }, TRUE)
  aic <- vapply(subsets[marginal], function(model) {
    rhs <- c(if (length(model)) model else "1", "offset(log(service))")
    AIC(glm(reformulate(rhs, "incidents"), poisson(), ships))
  }, 1)
  weight <- exp(-(aic - min(aic)) / 2) / sum(exp(-(aic - min(aic)) / 2))
  expect_equal(nrow(table), length(aic))
  expect_true(any(table$aliased))
  label <- function(model) if (length(model)) paste(model, collapse = " + ") else "(intercept only)"
  at <- match(table$variables, vapply(subsets[marginal], label, ""))
  expect_false(anyNA(at))
  expect_equal(table$AIC, unname(aic[at]), tolerance = 1e-8)
  expect_equal(table$weight, unname(weight[at]), tolerance = 1e-6)
  importance <- variable_importance(search)
  held <- vapply(subsets[marginal], function(model) "year:period" %in% model, TRUE)
  expect_equal(importance$importance[importance$variable == "year:period"], sum(weight[held]),
               tolerance = 1e-6)
  # the search fitted every model its rules allow, and says nothing else
  expect_true(attr(importance, "complete"))
  expect_false(any(grepl("did not fit every model", capture.output(print(importance)))))
})

test_that("the refinement keeps every interaction beside its margins", {
  boston <- MASS::Boston
  variables <- c("crim", "indus", "nox", "rm", "age", "dis", "lstat")
  formula <- reformulate(sprintf("(%s)^2", paste(variables, collapse = " + ")), "medv")
  labels <- attr(terms(formula), "term.labels")
  margins_kept <- function(model) {
    parts <- strsplit(model[grepl(":", model)], ":", fixed = TRUE)
    all(vapply(parts, function(p) all(p %in% model), TRUE))
  }
  # every model of up to 4 terms that keeps the rule, fitted by glm()
  rule_keeping <- list(character())
  for (s in 1:4) {
    for (mains in combn(variables, s, simplify = FALSE)) {
      pairs <- if (s > 1) combn(mains, 2, FUN = paste, collapse = ":") else character()
      for (k in 0:min(length(pairs), 4 - s)) {
        for (chosen in combn(pairs, k, simplify = FALSE)) rule_keeping <- c(rule_keeping, list(c(mains, chosen)))
      }
    }
  }
  fits <- lapply(rule_keeping, function(model) {
    glm(reformulate(if (length(model)) model else "1", "medv"), data = boston)
  })
  aic <- vapply(fits, AIC, 1)
  ebic <- vapply(seq_along(fits), function(i) {
    BIC(fits[[i]]) + 2 * log(choose(length(labels), length(rule_keeping[[i]])))
  }, 1)
  for (criterion in c("AIC", "EBIC")) {
    search <- tekrin(formula, data = boston, family = gaussian(), p_max = 4, alpha = 0.3,
                     max_models = 200, criterion = criterion, gamma = 1, threads = 1)
    table <- models(search)
    expect_true(any(table$refined))
    models_terms <- strsplit(table$variables[table$dimension > 0], " + ", fixed = TRUE)
    expect_true(all(vapply(models_terms, margins_kept, TRUE)), label = criterion)
    chosen <- attr(terms(get_model(search)), "term.labels")
    expect_true(margins_kept(chosen))
    values <- if (criterion == "AIC") aic else ebic
    best <- rule_keeping[[which.min(values)]]
    expect_setequal(chosen, best)
    expect_equal(table[[criterion]][1], min(values), tolerance = 1e-6)
  }
})

test_that("under QAIC the average scales every model's variance by the one c-hat", {
  set.seed(5)
  n <- 150
  frame <- data.frame(a = rnorm(n), b = rnorm(n), c = rnorm(n))
  frame$y <- rnbinom(n, mu = exp(1 + 0.4 * frame$a - 0.3 * frame$b), size = 1.5)
  search <- tekrin(y ~ a + b + c, data = frame, family = quasipoisson(), threads = 1)
  # Pearson's statistic over the residual df
  full <- glm(y ~ a + b + c, family = quasipoisson(), data = frame)
  chat <- sum(residuals(full, type = "pearson")^2) / df.residual(full)
  expect_equal(settings_of(search)$chat, chat, tolerance = 1e-10)
  average <- model_average(search, subset = TRUE)
  expect_equal(average$chat, chat, tolerance = 1e-8)
  weights <- average$models$weight
  fits <- lapply(strsplit(average$models$variables, " + ", fixed = TRUE), function(v) {
    rhs <- if (identical(v, "(intercept only)")) "1" else v
    glm(reformulate(rhs, "y"), family = poisson(), data = frame)
  })
  for (term in c("(Intercept)", "a", "b")) {
    b <- vapply(fits, function(f) if (term %in% names(coef(f))) unname(coef(f)[term]) else 0, 1)
    v <- vapply(fits, function(f) if (term %in% names(coef(f))) vcov(f)[term, term] * chat else 0, 1)
    estimate <- sum(weights * b)
    expect_equal(unname(average$se[term]), sqrt(sum(weights * (v + (b - estimate)^2))),
                 tolerance = 1e-5, label = term)
  }
  expect_output(print(average), "c-hat", fixed = TRUE)
  expect_output(print(summary(search)), sprintf("c-hat = %s", format(signif(chat, 4))), fixed = TRUE)
})

test_that("data with nothing left to fit, or that cannot be fitted, are refused by class", {
  births <- MASS::birthwt
  births$gone <- NA
  refusals <- list(
    list(quote(tekrin(low ~ age + gone, data = births)),
         "no observations are left to fit (rows removed: 189 by na.action for missing values)"),
    list(quote(tekrin(low ~ age + lwt, data = births, subset = age > 100)),
         "no observations are left to fit (rows removed: 189 by `subset`)"),
    list(quote(tekrin(low ~ age + lwt, data = births, subset = age > 40)),
         "1 observations (of non-zero weight) are left, fewer than the 3"),
    list(quote(tekrin(bwt ~ age + lwt, data = births)),
         "binomial (logistic regression) is the default family: give another with `family =`"),
    list(quote(tekrin(I(bwt * 1e200) ~ age + lwt, data = births, family = gaussian())),
         "too large for the gaussian family's fits"),
    list(quote(tekrin(I(low * 1e300) ~ age + lwt, data = births, family = poisson())),
         "too large for the poisson family's fits"))
  for (case in refusals) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "tekrin_error")
  }
})

test_that("a variable name of 10,000 characters simply works", {
  set.seed(9)
  long <- strrep("v", 10000)
  frame <- data.frame(y = rnorm(40), b = rnorm(40))
  frame[[long]] <- frame$y + rnorm(40)
  for (search in list(tekrin(as.matrix(frame[, -1]), frame$y, family = gaussian(), threads = 1),
                      suppressWarnings(tekrin(y ~ ., data = frame, family = gaussian(),
                                              threads = 1)))) {
    # glm()'s model.matrix() cuts such names (with its own warning); the
    # search's own coefficients keep them whole
    model <- suppressWarnings(get_model(search))
    expect_equal(AIC(model), AIC(glm(frame$y ~ frame[[long]])))
    expect_identical(nchar(models(search)$variables[1]), 10000L)
  }
})
