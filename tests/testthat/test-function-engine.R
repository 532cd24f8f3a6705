# engine = a user's fitting function: every model is the function's own fit,
# ranked by its logLik(); against all-subsets loops with the same function.

# Every subset of `terms`, as the labels models() gives them.
subset_labels <- function(terms) {
  subsets <- unlist(lapply(0:length(terms), function(k) combn(terms, k, simplify = FALSE)),
                    recursive = FALSE)
  lapply(subsets, function(subset) list(terms = subset, label = paste(subset, collapse = " + ")))
}

# The largest gap between each ranked model's AIC and df in `search` and
# those of `fit_one(terms)`, the same model fitted by hand; models() labels
# the null model by `null_label`.
all_subsets_gaps <- function(search, terms, fit_one, null_label = "(intercept only)") {
  table <- models(search)
  gaps <- c(AIC = 0, df = 0, logLik = 0)
  for (subset in subset_labels(terms)) {
    label <- if (length(subset$terms)) subset$label else null_label
    row <- table[table$variables == label, ]
    expect_identical(nrow(row), 1L, label = label)
    fit <- fit_one(subset$terms)
    gaps["AIC"] <- max(gaps["AIC"], abs(row$AIC - stats::AIC(fit)))
    gaps["df"] <- max(gaps["df"], abs(row$df - attr(stats::logLik(fit), "df")))
    gaps["logLik"] <- max(gaps["logLik"], abs(row$logLik - as.numeric(stats::logLik(fit))))
  }
  gaps
}

# Every warning `code` gives, muffled.
warnings_of <- function(code) {
  warned <- character()
  withCallingHandlers(code, warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  warned
}

test_that("a glmer search of grouped data equals an all-subsets loop with glmer", {
  skip_without_lme4()
  plants <- lme4::Arabidopsis
  terms <- c("nutrient", "amd", "status", "rack")
  search <- suppressWarnings(
    tekrin(total.fruits ~ nutrient + amd + status + rack + (1 | popu) + (1 | gen), data = plants,
           family = poisson, engine = lme4::glmer, criterion = "AIC"))
  expect_true(settings_of(search)$exhaustive)
  expect_identical(nrow(models(search)), 16L)
  by_hand <- function(subset) {
    formula <- reformulate(c(subset, "(1 | popu)", "(1 | gen)"), "total.fruits")
    fit <- function() suppressWarnings(lme4::glmer(formula, data = plants, family = poisson))
    # lme4 fails a glmer() now and then ("Downdated VtV is not positive
    # definite") that it fits the next time, as the search retries it
    tryCatch(fit(), error = function(e) fit())
  }
  gaps <- all_subsets_gaps(search, terms, by_hand, "(intercept) + (1 | popu) + (1 | gen)")
  expect_lt(gaps[["AIC"]], 1e-6)
  expect_identical(gaps[["df"]], 0)

  # the chosen model is glmer's, with the call a user would type
  best <- suppressWarnings(get_model(search))
  expect_s4_class(best, "glmerMod")
  expect_equal(stats::AIC(best), models(search)$AIC[1], tolerance = 1e-10)
  expect_identical(getCall(best)$data, quote(plants))
  chosen <- strsplit(models(search)$variables[1], " + ", fixed = TRUE)[[1]]
  smaller <- suppressWarnings(stats::update(best, stats::as.formula(paste(". ~ . -", chosen[1]))))
  expect_equal(stats::AIC(smaller), stats::AIC(by_hand(chosen[-1])), tolerance = 1e-6)
  expect_equal(coef(search), lme4::fixef(best))
  expect_equal(criterion_nobs(search), nrow(plants))
})

test_that("every model of other fitting functions is the function's own fit", {
  skip_without_lme4()
  sleep <- lme4::sleepstudy
  set.seed(2)
  sleep$noise <- stats::rnorm(nrow(sleep))
  quine <- MASS::quine
  housing <- MASS::housing
  # a wrapper that names the weights: they are found by name, as polr() looks them up
  ordered_logit <- function(formula, data, weights) {
    MASS::polr(formula, data = data, weights = weights, Hess = TRUE)
  }
  lung <- stats::na.omit(survival::lung)
  ozone <- stats::na.omit(datasets::airquality)
  cases <- list(
    lmer = list(
      search = function() tekrin(Reaction ~ Days + noise + (Days | Subject), data = sleep,
                                 engine = lme4::lmer, criterion = "AIC"),
      terms = c("Days", "noise"), null = "(intercept) + (Days | Subject)",
      # likelihoods compare across fixed effects only when fitted by ML
      fit = function(s) lme4::lmer(reformulate(c(s, "(Days | Subject)"), "Reaction"), data = sleep,
                                   REML = FALSE)),
    polr = list(
      search = function() tekrin(Sat ~ Infl + Type + Cont, data = housing, weights = Freq,
                                 engine = ordered_logit, criterion = "AIC"),
      terms = c("Infl", "Type", "Cont"),
      fit = function(s) MASS::polr(reformulate(if (length(s)) s else "1", "Sat"), data = housing,
                                   weights = Freq)),
    glm.nb = list(
      search = function() tekrin(Days ~ Eth + Sex + Age + Lrn, data = quine, engine = MASS::glm.nb,
                                 criterion = "AIC"),
      terms = c("Eth", "Sex", "Age", "Lrn"),
      fit = function(s) MASS::glm.nb(reformulate(if (length(s)) s else "1", "Days"), data = quine)),
    coxph = list(
      search = function() tekrin(survival::Surv(time, status) ~ age + sex + ph.karno + wt.loss,
                                 data = lung, engine = survival::coxph, criterion = "AIC"),
      terms = c("age", "sex", "ph.karno", "wt.loss"), null = "(intercept only)",
      fit = function(s) survival::coxph(reformulate(if (length(s)) s else "1",
                                                    "survival::Surv(time, status)"), data = lung)),
    gam = list(
      search = function() tekrin(Days ~ s(Age, k = 4, fx = TRUE) + Eth + Sex, data = transform(
        quine, Age = as.numeric(Age)), family = poisson, engine = mgcv::gam, criterion = "AIC"),
      terms = c("s(Age, k = 4, fx = TRUE)", "Eth", "Sex"),
      fit = function(s) mgcv::gam(reformulate(if (length(s)) s else "1", "Days"),
                                  data = transform(quine, Age = as.numeric(Age)), family = poisson)),
    # penalised smooths: their effective df are not whole, and are counted as they are
    gam_penalised = list(
      search = function() tekrin(log(Ozone) ~ s(Wind) + s(Temp) + Solar.R, data = ozone,
                                 engine = mgcv::gam, criterion = "AIC"),
      terms = c("s(Wind)", "s(Temp)", "Solar.R"),
      fit = function(s) mgcv::gam(reformulate(if (length(s)) s else "1", "log(Ozone)"),
                                  data = ozone)))
  for (name in names(cases)) {
    case <- cases[[name]]
    search <- suppressWarnings(case$search())
    null <- if (is.null(case$null)) "(intercept only)" else case$null
    gaps <- all_subsets_gaps(search, case$terms, function(s) suppressWarnings(case$fit(s)), null)
    expect_lt(gaps[["AIC"]], 1e-6, label = name)
    expect_lt(gaps[["df"]], 1e-8, label = name)
    expect_lt(gaps[["logLik"]], 1e-6, label = name)
  }
})

test_that("a fitting function's BIC counts what its logLik() counts", {
  housing <- MASS::housing
  ordered_logit <- function(formula, data, weights) MASS::polr(formula, data = data, weights = weights)
  search <- tekrin(Sat ~ Infl + Type + Cont, data = housing, weights = Freq, engine = ordered_logit)
  fit <- MASS::polr(Sat ~ Infl + Type + Cont, data = housing, weights = Freq)
  expect_equal(criterion_nobs(search), sum(housing$Freq))
  expect_equal(models(search)$BIC[models(search)$variables == "Infl + Type + Cont"],
               stats::BIC(fit))
  expect_s3_class(get_model(search), "polr")
})

test_that("glm() as the fitting function gives the native search's models and scores", {
  births <- MASS::birthwt
  formula <- low ~ age + lwt + smoke + ptl + ht + ui
  native <- tekrin(formula, data = births, family = binomial, criterion = "AIC", threads = 1)
  by_glm <- tekrin(formula, data = births, family = binomial, engine = stats::glm,
                   criterion = "AIC")
  ours <- models(native)
  theirs <- models(by_glm)
  expect_identical(theirs$variables, ours$variables)
  expect_equal(theirs$AIC, ours$AIC, tolerance = 1e-8)
  expect_equal(cross_validate(by_glm, folds = 5)$deviance, cross_validate(native, folds = 5)$deviance,
               tolerance = 1e-6)
  average <- model_average(by_glm)
  expect_equal(coef(average), coef(model_average(native))[names(coef(average))], tolerance = 1e-6)
})

test_that("cross-validation of class probabilities is -2 log-likelihood of the held-out rows", {
  births <- MASS::birthwt
  births$level <- cut(births$bwt, c(0, 2500, 3000, Inf), labels = c("low", "mid", "high"),
                      ordered_result = TRUE)
  search <- tekrin(level ~ age + lwt + smoke + ht, data = births, engine = MASS::polr)
  scores <- cross_validate(search, folds = 4, seed = 3)
  set.seed(3)
  fold_of <- sample(rep_len(1:4, nrow(births)))
  for (i in seq_len(nrow(scores))) {
    terms <- if (scores$size[i] == 0) "1" else strsplit(scores$variables[i], " + ", fixed = TRUE)[[1]]
    by_hand <- sum(vapply(1:4, function(k) {
      fit <- MASS::polr(reformulate(terms, "level"), data = births[fold_of != k, ])
      test <- births[fold_of == k, ]
      p <- stats::predict(fit, newdata = test, type = "probs")
      -2 * sum(log(p[cbind(seq_len(nrow(test)), as.integer(test$level))]))
    }, numeric(1)))
    expect_equal(scores$deviance[i], by_hand, tolerance = 1e-8)
  }
})

test_that("an offset argument counts in predictions on new rows and in held-out scores", {
  counts <- lme4::cbpp
  counts$y <- counts$incidence + as.integer(counts$herd) %% 4
  counts$x <- stats::qnorm(seq(0.05, 0.95, length.out = nrow(counts)))[c(seq(1, 56, 2), seq(2, 56, 2))]
  for (engine in list(quote(lme4::glmer), quote(mgcv::gam))) {
    formula <- if (identical(engine, quote(mgcv::gam))) y ~ period + x else y ~ period + x + (1 | herd)
    search <- suppressWarnings(eval(bquote(tekrin(.(formula), data = counts, family = poisson,
                                                  offset = log(size), engine = .(engine),
                                                  criterion = "AIC"))))
    scores <- suppressWarnings(cross_validate(search, folds = 3))
    folds <- attr(scores, "foldid")
    # the function's own fits with the offset in their formula, by hand
    own <- function(terms, data) {
      f <- reformulate(c(terms, "offset(log(size))", if (!identical(engine, quote(mgcv::gam))) "(1 | herd)"),
                       "y")
      fit <- function() suppressWarnings(eval(engine)(f, data = data, family = poisson))
      # (lme4 fails now and then on a fit it makes the next time, or the time after)
      tryCatch(fit(), error = function(e) tryCatch(fit(), error = function(e) {
        skip(paste("lme4 could not fit the reference model:", conditionMessage(e)))
      }))
    }
    for (i in seq_len(nrow(scores))) {
      terms <- if (scores$size[i] == 0) "1" else strsplit(scores$variables[i], " + ", fixed = TRUE)[[1]]
      by_hand <- sum(vapply(1:3, function(k) {
        test <- counts[folds == k, ]
        fit <- own(terms, counts[folds != k, ])
        mu <- if (isS4(fit)) predict(fit, test, type = "response", allow.new.levels = TRUE) else
          predict(fit, test, type = "response")
        sum(poisson()$dev.resids(test$y, as.vector(mu), 1))
      }, numeric(1)))
      expect_equal(scores$deviance[i], by_hand, tolerance = 1e-6)
    }
    best <- table_variables(models(search))[[1]]
    expect_equal(as.vector(predict(search, counts[1:5, ], type = "response")),
                 unname(as.vector(predict(own(best, counts), counts[1:5, ], type = "response"))),
                 tolerance = 1e-6)
  }
})

test_that("fits that fail or warn are counted and marked, not lost", {
  births <- MASS::birthwt
  fussy <- function(formula, data, family) {
    terms <- attr(stats::terms(formula), "term.labels")
    if ("ptl" %in% terms) stop("ptl cannot be fitted")
    fit <- stats::glm(formula, data = data, family = family)
    if ("ht" %in% terms) warning("the fit failed to converge")
    fit
  }
  said <- testthat::capture_warnings(
    search <- tekrin(low ~ age + lwt + ptl + ht, data = births, family = binomial, engine = fussy,
                     criterion = "AIC"))
  # every model holding ptl is tried, and fails: 8 of the 15; 4 with ht but
  # not ptl warn
  expect_setequal(said, c("8 of 15 models could not be fitted: ptl cannot be fitted; the first: ptl (dimension 1)",
                          '4 of 15 models warned "the fit failed to converge"; the first: ht (dimension 1)',
                          "4 of 15 models did not converge; the first: ht (dimension 1)"))
  table <- models(search)
  with_ptl <- grepl("ptl", table$variables)
  expect_true(all(is.na(table$delta[with_ptl])))
  expect_false(any(table$fitted[with_ptl]))
  with_ht <- grepl("ht", table$variables) & !with_ptl
  expect_false(any(table$converged[with_ht]))
  expect_true(all(table$converged[!with_ht & !with_ptl]))
  # the models that were fitted are glm()'s
  ranked <- table[!is.na(table$delta) & table$dimension > 0, ]
  for (i in seq_len(nrow(ranked))) {
    fit <- stats::glm(reformulate(strsplit(ranked$variables[i], " + ", fixed = TRUE)[[1]], "low"),
                      data = births, family = binomial)
    expect_equal(ranked$AIC[i], stats::AIC(fit), tolerance = 1e-8)
  }
})

test_that("an exhaustive search fits a model whose smaller models all failed", {
  births <- MASS::birthwt
  # age alone and lwt alone fail, every other model fits
  picky <- function(formula, data, family) {
    terms <- attr(stats::terms(formula), "term.labels")
    if (length(terms) == 1 && terms %in% c("age", "lwt")) stop("not alone")
    stats::glm(formula, data = data, family = family)
  }
  search <- suppressWarnings(tekrin(low ~ age + lwt + smoke, data = births, family = binomial,
                                    engine = picky, criterion = "AIC"))
  table <- models(search)
  expect_identical(sort(table$variables[!table$fitted]), c("age", "lwt"))
  for (terms in list(c("age", "lwt"), c("age", "lwt", "smoke"))) {
    label <- paste(terms, collapse = " + ")
    expect_equal(table$AIC[table$variables == label],
                 AIC(glm(reformulate(terms, "low"), binomial, births)), tolerance = 1e-8, label = label)
  }
})

test_that("a fit that fails once is fitted again, and one that returns NULL is a failed model", {
  births <- MASS::birthwt
  tried <- new.env()
  # fails the first time it meets each model, as a flaky fitter does
  flaky <- function(formula, data, family) {
    key <- deparse1(formula)
    if (is.null(tried[[key]])) {
      tried[[key]] <- TRUE
      stop("Downdated VtV is not positive definite")
    }
    stats::glm(formula, data = data, family = family)
  }
  search <- tekrin(low ~ age + lwt + ptl + ht, data = births, family = binomial, engine = flaky,
                   criterion = "AIC")
  table <- models(search)
  expect_identical(nrow(table), 16L)
  expect_true(all(table$fitted))
  native <- models(tekrin(low ~ age + lwt + ptl + ht, data = births, criterion = "AIC", threads = 1))
  expect_equal(table$AIC, native$AIC[match(table$variables, native$variables)], tolerance = 1e-8)

  # NULL for the models holding ptl and ht together
  returns_null <- function(formula, data, family) {
    terms <- attr(stats::terms(formula), "term.labels")
    if (all(c("ptl", "ht") %in% terms)) return(NULL)
    stats::glm(formula, data = data, family = family)
  }
  said <- testthat::capture_warnings(
    search <- tekrin(low ~ age + lwt + ptl + ht, data = births, family = binomial,
                     engine = returns_null, criterion = "AIC", alpha = 0.9))
  expect_match(said, "could not be fitted: the fitting function returned NULL", all = FALSE)
  table <- models(search)
  both <- grepl("ptl", table$variables) & grepl("ht", table$variables)
  expect_gt(sum(both), 0)
  expect_false(any(table$fitted[both]))
  expect_true(all(table$fitted[!both]))
  expect_output(print(search), sprintf("(%d models could not be fitted and are not ranked)", sum(both)),
                fixed = TRUE)
})

test_that("a fitting function's search refuses what it cannot do", {
  births <- MASS::birthwt
  no_likelihood <- function(formula, data) structure(list(), class = "no_likelihood")
  failing <- function(formula, data) stop("nothing fits")
  cases <- list(
    list(call = function() tekrin(low ~ age + lwt, data = births, engine = failing),
         class = "tekrin_not_fittable", message = "cannot fit the null model"),
    list(call = function() tekrin(low ~ age + lwt, data = births, engine = no_likelihood),
         class = "tekrin_not_fittable", message = "no logLik"),
    list(call = function() tekrin(low ~ age + lwt, data = births, family = binomial,
                                  engine = stats::glm, criterion = "QAIC"),
         class = "tekrin_bad_input", message = "c-hat"),
    list(call = function() tekrin(low ~ age + lwt + (1 | race), data = births, family = binomial),
         class = "tekrin_bad_input", message = "random-effects terms"),
    list(call = function() tekrin(low ~ age + lwt + (1 | race), data = births, family = binomial,
                                  engine = stats::glm, exclude = "1 | race"),
         class = "tekrin_bad_input", message = "exclude"),
    list(call = function() tekrin(low ~ age + lwt, data = births, family = binomial,
                                  engine = "lme4::glmer"),
         class = "tekrin_bad_input", message = "`engine` must be"),
    # a wrapper that leaves lmer() at its REML default
    list(call = function() tekrin(Reaction ~ Days + (1 | Subject), data = lme4::sleepstudy,
                                  engine = function(formula, data) lme4::lmer(formula, data)),
         class = "tekrin_not_fittable", message = "REML fits"))
  for (case in cases) {
    expect_error(case$call(), case$message, class = case$class)
  }
  search <- tekrin(Days ~ Eth + Sex, data = MASS::quine, engine = MASS::glm.nb)
  expect_error(cross_validate(search, folds = 3), "neither", class = "tekrin_not_fittable")
})

test_that("a fitting function's search under a future plan equals the sequential one", {
  births <- MASS::birthwt
  formula <- low ~ age + lwt + smoke + ptl + ht + ui
  sequential <- tekrin(formula, data = births, family = binomial, engine = stats::glm)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  parallel <- tekrin(formula, data = births, family = binomial, engine = stats::glm)
  expect_equal(models(parallel), models(sequential))
  stable <- stability(parallel, B = 4)
  expect_equal(stable, stability(sequential, B = 4))
})

test_that("a singular mixed fit is said to be singular, as lme4 finds it", {
  skip_without_lme4()
  sleep <- lme4::sleepstudy
  set.seed(2)
  sleep$g <- factor(sample(1:4, nrow(sleep), TRUE))
  set.seed(5)
  sleep$noise <- stats::rnorm(nrow(sleep))
  warned <- warnings_of(search <- tekrin(Reaction ~ Days + noise + (1 | Subject) + (1 | g),
                                         data = sleep, engine = lme4::lmer))
  expect_true(any(grepl("have singular fits (a variance estimated at 0)", warned, fixed = TRUE)))
  table <- models(search)
  for (i in which(table$dimension > 0)) {
    terms <- strsplit(table$variables[i], " + ", fixed = TRUE)[[1]]
    fit <- suppressMessages(lme4::lmer(reformulate(c(terms, "(1 | Subject)", "(1 | g)"), "Reaction"),
                                       data = sleep, REML = FALSE))
    expect_identical(table$boundary[i], lme4::isSingular(fit), label = table$variables[i])
  }
  printed <- capture.output(print(search))
  expect_true(any(grepl("Its fit is singular", printed, fixed = TRUE)))
  expect_false(any(grepl("separated", printed, fixed = TRUE)))
})

test_that("fits of other rows, or without a finite likelihood, are failed models, never chosen", {
  births <- MASS::birthwt
  births$lwt[1:30] <- NA
  births$age[31:60] <- NA
  # glm() drops a model's own missing values: its models would be of other rows
  by_rows <- function(formula, data) glm(formula, binomial, data)
  search <- suppressWarnings(tekrin(low ~ age + lwt + smoke + ht, data = births, engine = by_rows,
                                    na.action = na.pass, criterion = "AIC"))
  table <- models(search)
  ranked <- table[!is.na(table$delta), ]
  expect_false(any(grepl("age|lwt", ranked$variables)))
  expect_equal(ranked$AIC, vapply(ranked$variables, function(v) {
    terms <- if (v == "(intercept only)") "1" else strsplit(v, " + ", fixed = TRUE)[[1]]
    AIC(glm(reformulate(terms, "low"), binomial, births))
  }, 1), tolerance = 1e-8, ignore_attr = TRUE)
  expect_true(any(grepl("fitted on 159 observations, the null model on 189", warnings_of(
    tekrin(low ~ age + lwt + smoke + ht, data = births, engine = by_rows, na.action = na.pass)),
    fixed = TRUE)))
  # a logLik() of NA or without df
  pima <- MASS::Pima.tr
  broken <- function(formula, data) {
    fit <- glm(formula, binomial, data)
    if ("skin" %in% all.vars(formula)) class(fit) <- c("broken", class(fit))
    fit
  }
  logLik.broken <- function(object, ...) structure(NA_real_, df = 3, class = "logLik")
  registerS3method("logLik", "broken", logLik.broken)
  ruled <- suppressWarnings(tekrin(type ~ glu + bmi + skin, data = pima, engine = broken))
  table <- models(ruled)
  expect_false(any(grepl("skin", table$variables[!is.na(table$delta)])))
  expect_true(all(!table$fitted[grepl("skin", table$variables)]))
  expect_true(any(grepl("its logLik() is not a finite number",
                        warnings_of(tekrin(type ~ glu + bmi + skin, data = pima, engine = broken)),
                        fixed = TRUE)))
  expect_error(tekrin(type ~ glu + bmi, data = pima, engine = function(formula, data) {
    structure(glm(formula, binomial, data), class = c("broken", "glm", "lm"))
  }), "null model cannot be ranked: its logLik\\(\\) is not a finite number",
  class = "tekrin_not_fittable")
})
