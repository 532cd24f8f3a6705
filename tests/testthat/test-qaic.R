# QAIC for overdispersed counts and proportions, against glm()'s own fits:
# c-hat is the Pearson dispersion of the model of every candidate, and each
# model's QAIC is -2 logLik / c-hat + 2 (df + 1).

quine_formula <- Days ~ Eth + Sex + Age + Lrn

test_that("a quasipoisson search ranks and keeps its models by QAIC with glm()'s c-hat", {
  data <- MASS::quine
  search <- tekrin(quine_formula, data = data, family = quasipoisson, p_max = 3, alpha = 0.5,
                   max_models = Inf, threads = 1)
  full <- glm(quine_formula, family = quasipoisson, data = data)
  chat <- sum(residuals(full, type = "pearson")^2) / df.residual(full)
  expect_equal(settings_of(search)$chat, chat, tolerance = 1e-12)
  expect_identical(settings_of(search)$criterion, "QAIC")

  table <- models(search)
  expect_identical(attr(table, "criterion"), "QAIC")
  for (i in which(table$dimension > 0)) {
    terms <- strsplit(table$variables[i], " + ", fixed = TRUE)[[1]]
    fit <- glm(reformulate(terms, "Days"), family = poisson, data = data)
    expect_equal(table$QAIC[i], -2 * as.numeric(logLik(fit)) / chat + 2 * (fit$rank + 1),
                 tolerance = 1e-8)
  }
  null <- glm(Days ~ 1, family = poisson, data = data)
  expect_equal(table$QAIC[table$dimension == 0], -2 * as.numeric(logLik(null)) / chat + 4,
               tolerance = 1e-8)
  expect_equal(table$weight, exp(-table$delta / 2) / sum(exp(-table$delta / 2)))

  # each dimension kept the models at or below the alpha-quantile of its QAICs
  for (d in seq_along(search$lst_AIC)) {
    in_d <- table[table$dimension == d & !table$refined, ]
    in_d <- in_d[order(in_d$row), ]
    threshold <- quantile(in_d$QAIC, 0.5, type = 7, names = FALSE)
    expect_equal(dimensions_of(search)$thresholds[d], threshold, tolerance = 1e-10)
    expect_identical(in_d$kept, in_d$QAIC <= threshold)
  }

  # the chosen model comes back as the quasipoisson glm
  best <- get_model(search)
  expect_identical(family(best)$family, "quasipoisson")
  expect_equal(coef(search), coef(best), tolerance = 1e-6)
  expect_output(print(search), "Criterion: QAIC \\(chosen\\), c-hat = ")
})

test_that("an estimate of c-hat below 1 is taken as 1, and print() says so", {
  set.seed(3)
  # binomial counts less variable than the binomial: Pearson's dispersion < 1
  data <- data.frame(x1 = rnorm(80), x2 = rnorm(80))
  data$trials <- 20
  data$successes <- 10 + sample(c(-1, 0, 1), 80, replace = TRUE)
  search <- tekrin(cbind(successes, trials - successes) ~ x1 + x2, data = data,
                   family = quasibinomial, threads = 1)
  full <- glm(cbind(successes, trials - successes) ~ x1 + x2, quasibinomial, data)
  estimate <- sum(residuals(full, type = "pearson")^2) / df.residual(full)
  expect_lt(estimate, 1)
  expect_identical(settings_of(search)$chat, 1)
  expect_output(print(search), sprintf(paste("c-hat = 1 (the model of every candidate estimates %s,",
                                             "below 1: no underdispersion is credited)"),
                                       format(signif(estimate, 3))), fixed = TRUE)
})

test_that("QAIC keeps other models than AIC where variables differ in their columns", {
  data <- MASS::quine
  # Age (three columns) beats Sex on AIC; with c-hat = 50 its parameters
  # cost more than its likelihood gains
  under_aic <- tekrin(quine_formula, data = data, family = poisson, p_max = 1, alpha = 0.4,
                      threads = 1)
  under_qaic <- tekrin(quine_formula, data = data, family = poisson, criterion = "QAIC",
                       chat = 50, p_max = 1, alpha = 0.4, threads = 1)
  labels <- variable_labels(under_aic)
  expect_identical(labels[under_aic$lst_selected_models[[1]]], c("Eth", "Age"))
  expect_identical(labels[under_qaic$lst_selected_models[[1]]], c("Eth", "Sex"))
  expect_equal(under_aic$lst_AIC, under_qaic$lst_AIC)
})

test_that("a given c-hat is used as given, and QAIC is refused where it has no meaning", {
  data <- MASS::quine
  given <- tekrin(quine_formula, data = data, family = poisson, chat = 2, threads = 1)
  expect_identical(settings_of(given)$criterion, "QAIC")
  expect_equal(settings_of(given)$chat, 2)
  expect_false(settings_of(given)$chat_estimated)
  cases <- list(
    list(args = list(family = quasipoisson, criterion = "AIC"), message = "must be \"QAIC\""),
    list(args = list(family = gaussian, criterion = "QAIC"), message = "not the gaussian family"),
    list(args = list(family = poisson, chat = -1), message = "`chat` must be NULL or a single positive"),
    list(args = list(family = poisson, chat = c(1, 2)), message = "`chat` must be"))
  for (case in cases) {
    expect_error(do.call(tekrin, c(list(quine_formula, data = data, threads = 1), case$args)),
                 case$message, fixed = TRUE, class = "tekrin_error")
  }
  expect_error(models(tekrin(quine_formula, data = data, family = poisson, threads = 1), "QAIC"),
               "has no c-hat", class = "tekrin_bad_input")
  # c-hat needs the model of every candidate to have residual degrees of freedom
  set.seed(3)
  wide <- matrix(rnorm(10 * 12), 10)
  expect_error(tekrin(wide, rpois(10, 3), family = quasipoisson, threads = 1), "give `chat`",
               class = "tekrin_not_fittable")
})
