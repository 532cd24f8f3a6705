# Posterior model and inclusion probabilities under BIC with a prior over
# model sizes, against every model fitted by glm() and the prior's mass
# worked out by hand.

# The birthwt search of seven candidates, beside every one of its 128 models
# fitted by glm(), with their BIC and size.
every_births_model <- function() {
  data <- MASS::birthwt
  data$race <- factor(data$race, labels = c("white", "black", "other"))
  terms <- c("age", "lwt", "race", "smoke", "ptl", "ht", "ui")
  subsets <- unlist(lapply(0:7, function(k) combn(terms, k, simplify = FALSE)), recursive = FALSE)
  fits <- lapply(subsets, function(s) {
    glm(reformulate(if (length(s)) s else "1", "low"), binomial, data)
  })
  list(data = data, terms = terms, subsets = subsets, fits = fits,
       search = tekrin(reformulate(terms, "low"), data = data, threads = 1),
       bic = vapply(fits, BIC, 1), size = lengths(subsets))
}

test_that("posterior probabilities are BIC's with the prior's mass, as by hand", {
  # data, terms, search, subsets, fits, bic and size
  list2env(every_births_model(), environment())
  label <- vapply(subsets, function(s) if (length(s)) paste(s, collapse = " + ") else
    "(intercept only)", "")
  priors <- list(
    list(prior = beta_binomial(), mass = 1 / (8 * choose(7, size))),
    list(prior = beta_binomial(2, 3), mass = beta(size + 2, 7 - size + 3) / beta(2, 3)),
    list(prior = bernoulli_prior(0.3), mass = 0.3^size * 0.7^(7 - size)),
    list(prior = uniform_prior(), mass = rep(1, length(size))))
  for (case in priors) {
    posterior <- exp(-(bic - min(bic)) / 2) * case$mass
    posterior <- posterior / sum(posterior)
    table <- models(search, criterion = "BIC", prior = case$prior)
    at <- match(table$variables, label)
    expect_false(anyNA(at))
    expect_equal(table$weight, posterior[at], tolerance = 1e-8)
    expect_equal(table$prior, (case$mass / sum(case$mass))[at], tolerance = 1e-8)
    expect_false(is.unsorted(-table$weight))
    # posterior inclusion probabilities
    importance <- variable_importance(search, criterion = "BIC", prior = case$prior)
    for (v in terms) {
      held <- vapply(subsets, function(s) v %in% s, TRUE)
      expect_equal(importance$importance[importance$variable == v], sum(posterior[held]),
                   tolerance = 1e-8, label = v)
    }
  }
  # the uniform prior changes nothing
  plain <- models(search, criterion = "BIC")
  uniform <- models(search, criterion = "BIC", prior = uniform_prior())
  expect_equal(uniform$weight, plain$weight)

  # posterior means and standard deviations: within-model variance plus the
  # spread between models, a coefficient 0 where a model lacks it
  average <- model_average(search, subset = TRUE, criterion = "BIC", prior = beta_binomial())
  posterior <- exp(-(bic - min(bic)) / 2) / (8 * choose(7, size))
  posterior <- posterior / sum(posterior)
  for (term in c("lwt", "smoke", "raceblack")) {
    b <- vapply(fits, function(f) if (term %in% names(coef(f))) coef(f)[[term]] else 0, 1)
    v <- vapply(fits, function(f) if (term %in% names(coef(f))) vcov(f)[term, term] else 0, 1)
    mean <- sum(posterior * b)
    expect_equal(coef(average)[[term]], mean, tolerance = 1e-6)
    expect_equal(average$se[[term]], sqrt(sum(posterior * (v + (b - mean)^2))), tolerance = 1e-5)
  }
  expect_output(print(average), "weighted by BIC and the beta-binomial(1, 1) prior", fixed = TRUE)
})

test_that("the median and highest probability models and the mixture's intervals are BAS's", {
  # data, terms, search, subsets, fits, bic and size
  list2env(every_births_model(), environment())
  for (prior in list(NULL, beta_binomial())) {
    mass <- if (is.null(prior)) 1 else 1 / (8 * choose(7, size))
    posterior <- exp(-(bic - min(bic)) / 2) * mass
    posterior <- posterior / sum(posterior)
    # the highest probability model
    best <- get_model(search, criterion = "BIC", prior = prior)
    expect_equal(coef(best), coef(fits[[which.max(posterior)]]), tolerance = 1e-8)
    # the median probability model: every variable of inclusion probability >= 1/2
    included <- vapply(terms, function(v) sum(posterior[vapply(subsets, `%in%`, TRUE, x = v)]), 1)
    # (under the beta-binomial prior no variable reaches 1/2: the null model)
    median_terms <- if (any(included >= 0.5)) terms[included >= 0.5] else "1"
    expected <- glm(reformulate(median_terms, "low"), binomial, data)
    median <- get_model(search, criterion = "BIC", which = "median", prior = prior)
    expect_equal(coef(median), coef(expected), tolerance = 1e-8)
    expect_equal(predict(search, data[1:4, ], criterion = "BIC", which = "median", prior = prior),
                 predict(expected, data[1:4, ]), tolerance = 1e-8)
  }
  # the average, by get_model() and predict()
  average <- model_average(search)
  expect_equal(coef(get_model(search, which = "average")), coef(average))
  expect_equal(predict(search, data[1:4, ], type = "response", which = "average"),
               predict(average, data[1:4, ], type = "response"))

  # credible intervals: quantiles of the weighted mixture of each model's
  # normal approximation, a point mass at 0 where a model lacks the term
  all_models <- model_average(search, subset = TRUE)
  posterior <- exp(-(bic - min(bic)) / 2)
  posterior <- posterior / sum(posterior)
  limits <- confint(all_models, method = "mixture", level = 0.9)
  for (term in c("lwt", "smoke", "age")) {
    held <- vapply(fits, function(f) term %in% names(coef(f)), TRUE)
    b <- vapply(fits[held], function(f) coef(f)[[term]], 1)
    s <- vapply(fits[held], function(f) sqrt(vcov(f)[term, term]), 1)
    cdf <- function(x) sum(posterior[held] * pnorm(x, b, s)) + sum(posterior[!held]) * (x >= 0)
    for (side in 1:2) {
      p <- c(0.05, 0.95)[side]
      at <- limits[term, side]
      if (at == 0) {
        # the point mass holds the quantile
        expect_true(cdf(-1e-12) < p && cdf(0) >= p)
      } else {
        expect_equal(cdf(at), p, tolerance = 1e-6)
      }
    }
  }
  # age is in a sixth of the weight, with negative estimates: its upper
  # limit is the point mass at 0
  expect_identical(limits["age", 2], 0)
  expect_equal(confint(all_models, level = 0.9),
               cbind(coef(all_models) - qnorm(0.95) * all_models$se,
                     coef(all_models) + qnorm(0.95) * all_models$se), ignore_attr = TRUE)
  # a median model the rules forbid is refused by name: by AIC, ui and ptl
  # each in more than half the weight, age in less, and the rule wants age
  # with both
  ruled <- tekrin(reformulate(terms, "low"), data = data, rule = !(ui & ptl) | age,
                  criterion = "AIC", threads = 1)
  importance <- variable_importance(ruled)
  held <- setNames(importance$importance, importance$variable)
  expect_true(all(held[c("ui", "ptl")] >= 0.5) && held[["age"]] < 0.5)
  expect_error(get_model(ruled, which = "median"),
               "lwt + race + smoke + ptl + ht + ui, is not one the rules allow", fixed = TRUE)
})

test_that("Occam's window and the confidence set keep the best models", {
  search <- tekrin(type ~ npreg + glu + bp + skin + bmi + ped + age, data = MASS::Pima.tr,
                   threads = 1)
  table <- models(search)
  window <- models(search, occam = 20)
  inside <- table[table$weight >= max(table$weight) / 20, ]
  expect_identical(window$variables, inside$variables)
  expect_equal(window$weight, inside$weight / sum(inside$weight))
  set <- models(search, set = 0.95)
  expect_identical(set$variables, table$variables[seq_len(nrow(set))])
  expect_gte(sum(set$weight), 0.95)
  expect_lt(sum(set$weight[-nrow(set)]), 0.95)
  # the same set where weights are shown: the average and the summary
  average <- model_average(search, set = 0.95)
  expect_identical(average$models$variables, set$variables)
  expect_equal(average$models$weight, set$weight / sum(set$weight))
  shown <- summary(search, top = Inf, set = 0.95)$models
  expect_setequal(shown$variables, set$variables[set$dimension > 0])
  expect_output(print(summary(search, set = 0.95)),
                sprintf("the %d models in the 95 %% confidence set", nrow(set)), fixed = TRUE)
})

test_that("priors, windows and sets that make no sense are refused by class", {
  search <- tekrin(type ~ npreg + glu + bp, data = MASS::Pima.tr, threads = 1)
  cases <- list(
    list(quote(beta_binomial(0, 1)), "`a` must be a single positive number"),
    list(quote(beta_binomial(1, -2)), "`b` must be a single positive number"),
    list(quote(bernoulli_prior(1)), "`p` must be a single number in (0, 1)"),
    list(quote(bernoulli_prior(-0.1)), "`p` must be a single number in (0, 1)"),
    list(quote(models(search, prior = "beta")), "`prior` must be NULL or a prior over models"),
    list(quote(models(search, prior = list(name = "x"))), "`prior` must be NULL or a prior"),
    list(quote(models(search, occam = 0.5)), "`occam` must be NULL or a single number of at least 1"),
    list(quote(models(search, set = 1.5)), "`set` must be NULL or a single number in (0, 1]"),
    list(quote(summary(search, set = 0)), "`set` must be NULL or a single number in (0, 1]"),
    list(quote(model_average(search, delta <= 2, set = 0.9)), "give `subset` or `set`, not both"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "tekrin_bad_input")
  }
})
