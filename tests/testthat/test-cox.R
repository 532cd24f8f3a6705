# Cox searches against survival::coxph(): every model's log partial
# likelihood and coefficients, ties of both kinds, strata, weights,
# counting-process data, and the readers of the result.

# coxph() stratifies by strata() terms, by that name: as a user's formula
# finds it after library(survival).
strata <- survival::strata

lung_data <- function() {
  lung <- stats::na.omit(survival::lung)
  lung$status <- lung$status - 1
  lung$ecog <- factor(lung$ph.ecog)
  lung
}

# Every ranked model of `search` refitted by coxph() with `extra` terms
# and arguments: the largest gaps in log partial likelihood and coefficients.
coxph_gaps <- function(search, response, data, extra = "", ...) {
  table <- models(search)
  gaps <- c(loglik = 0, coef = 0)
  for (i in which(table$dimension > 0)) {
    formula <- stats::as.formula(paste(response, "~", table$variables[i], extra))
    fit <- survival::coxph(formula, data = data, ...)
    gaps["loglik"] <- max(gaps["loglik"], abs(table$logLik[i] - fit$loglik[2]))
    ours <- coef(search, rank = i)
    gaps["coef"] <- max(gaps["coef"], max(abs(ours - stats::coef(fit)[names(ours)])))
  }
  gaps
}

test_that("every model of an exhaustive search is coxph()'s, factors, strata and both ties", {
  lung <- lung_data()
  cases <- list(
    list(family = cox(), extra = "", ties = "efron"),
    list(family = cox("breslow"), extra = "", ties = "breslow"),
    list(family = cox(), extra = "+ strata(sex)", ties = "efron"),
    # an interaction's margins beside strata(): 8 models without it, 2 with
    list(family = cox(), extra = "+ strata(sex)", ties = "efron",
         terms = "age * wt.loss + ph.karno", models = 10L))
  for (case in cases) {
    terms <- if (is.null(case$terms)) "age + ecog + ph.karno + pat.karno + wt.loss" else case$terms
    formula <- stats::as.formula(paste("survival::Surv(time, status) ~", terms, case$extra))
    search <- tekrin(formula, data = lung, family = case$family, criterion = "AIC")
    expect_true(settings_of(search)$exhaustive)
    # all 31 subsets and the null model
    expect_identical(nrow(models(search)), if (is.null(case$models)) 32L else case$models)
    gaps <- coxph_gaps(search, "survival::Surv(time, status)", lung, case$extra, ties = case$ties)
    expect_lt(gaps[["loglik"]], 1e-8)
    expect_lt(gaps[["coef"]], 1e-6)
  }
})

test_that("times that differ by rounding alone tie in every model, as coxph() ties them", {
  lung <- lung_data()
  # the same months computed two ways: 0.1 * k and k / 10 differ in the last bit
  months <- round(lung$time / 30)
  lung$months <- ifelse(seq_len(nrow(lung)) %% 2 == 0, months * 0.1, months / 10)
  expect_gt(sum(lung$months != months / 10), 0)
  search <- tekrin(survival::Surv(months, status) ~ age + sex + ph.karno, data = lung,
                   criterion = "AIC", threads = 1)
  gaps <- coxph_gaps(search, "survival::Surv(months, status)", lung)
  expect_lt(gaps[["loglik"]], 1e-8)
  null <- survival::coxph(survival::Surv(months, status) ~ 1, data = lung)
  expect_equal(models(search)$logLik[models(search)$dimension == 0], as.numeric(logLik(null)))
})

test_that("weights, offsets and counting-process data fit as coxph() fits them", {
  lung <- lung_data()
  set.seed(3)
  lung$w <- stats::runif(nrow(lung), 0.5, 2)
  weighted <- tekrin(survival::Surv(time, status) ~ age + sex + ph.karno + wt.loss +
                       offset(0.01 * meal.cal / 100), data = lung, weights = w, criterion = "AIC")
  gaps <- coxph_gaps(weighted, "survival::Surv(time, status)", lung,
                     "+ offset(0.01 * meal.cal / 100)", weights = lung$w)
  expect_lt(gaps[["loglik"]], 1e-8)
  expect_lt(gaps[["coef"]], 1e-6)

  cgd <- survival::cgd
  counting <- tekrin(survival::Surv(tstart, tstop, status) ~ treat + sex + age + inherit + steroids +
                       hos.cat, data = cgd, criterion = "AIC")
  gaps <- coxph_gaps(counting, "survival::Surv(tstart, tstop, status)", cgd)
  expect_lt(gaps[["loglik"]], 1e-8)
  expect_lt(gaps[["coef"]], 1e-6)
})

test_that("the chosen model is a coxph; BIC counts events; predictions and limits follow", {
  lung <- lung_data()
  search <- tekrin(survival::Surv(time, status) ~ age + sex + ecog + ph.karno + wt.loss, data = lung)
  fit <- get_model(search)
  expect_s3_class(fit, "coxph")
  table <- models(search)
  expect_equal(table$BIC[1], stats::BIC(fit), tolerance = 1e-10)
  expect_equal(table$AIC[1], stats::AIC(fit), tolerance = 1e-10)
  expect_equal(criterion_nobs(search), sum(lung$status))
  expect_equal(predict(search, newdata = lung[1:4, ], type = "lp"),
               stats::predict(fit, newdata = lung[1:4, ], type = "lp"))
  expect_equal(predict(search, type = "response"), stats::predict(fit, type = "risk"))
  expect_equal(confint(search), stats::confint(fit))
  expect_identical(models(search)$variables[models(search)$dimension == 0], "(no covariates)")
  tidy <- generics::tidy(search)
  expect_equal(tidy$std.error, unname(sqrt(diag(stats::vcov(fit)))))
  expect_identical(generics::glance(search)$nevent, fit$nevent)
  expect_error(generics::augment(search), class = "tekrin_bad_input")
})

test_that("model averages are the weighted coefficients, with coxph()'s variances", {
  lung <- lung_data()
  search <- tekrin(survival::Surv(time, status) ~ age + sex + ph.ecog + ph.karno + wt.loss,
                   data = lung, criterion = "AIC")
  average <- model_average(search, set = 1)
  chosen <- average$models
  estimates <- sapply(seq_len(nrow(chosen)), function(i) {
    b <- stats::setNames(numeric(5), c("age", "sex", "ph.ecog", "ph.karno", "wt.loss"))
    if (chosen$dimension[i] > 0) {
      fit <- survival::coxph(stats::as.formula(paste("survival::Surv(time, status) ~",
                                                     chosen$variables[i])), data = lung)
      b[names(stats::coef(fit))] <- stats::coef(fit)
    }
    b
  })
  expect_equal(coef(average)[rownames(estimates)], drop(estimates %*% chosen$weight),
               tolerance = 1e-6)
  best <- average_covariances(average, 1)[[1]]
  fit <- survival::coxph(stats::as.formula(paste("survival::Surv(time, status) ~",
                                                 chosen$variables[1])), data = lung)
  expect_equal(unname(best), unname(stats::vcov(fit)), tolerance = 1e-6)
})

test_that("cross-validation scores the partial likelihood as Verweij and van Houwelingen do", {
  lung <- lung_data()
  search <- tekrin(survival::Surv(time, status) ~ age + sex + ph.ecog, data = lung,
                   criterion = "BIC")
  cv <- cross_validate(search, folds = 4, seed = 2)
  expect_identical(attr(cv, "score"), "partial-likelihood deviance")
  # by hand for the best model of size 1, on the same folds
  set.seed(2)
  fold_of <- sample(rep_len(1:4, nrow(lung)))
  one <- models(search)
  one <- one[one$dimension == 1, ][1, ]
  formula <- stats::as.formula(paste("survival::Surv(time, status) ~", one$variables))
  per_fold <- vapply(1:4, function(k) {
    train <- survival::coxph(formula, data = lung[fold_of != k, ])
    all_rows <- survival::coxph(formula, data = lung, init = stats::coef(train),
                                control = survival::coxph.control(iter.max = 0))
    -2 * (all_rows$loglik[2] - train$loglik[2])
  }, numeric(1))
  expect_equal(cv$deviance[cv$size == 1], sum(per_fold), tolerance = 1e-8)
  # its standard error per event, as the cross-validated partial likelihood
  # is compared: the folds' deviance per event, spread over the folds,
  # scaled to every event
  events <- vapply(1:4, function(k) sum(lung$status[fold_of == k]), numeric(1))
  expect_equal(cv$se[cv$size == 1], sd(per_fold / events) * sum(events) / 2, tolerance = 1e-8)
})

test_that("among many candidates the score statistics prune, and the truth is found", {
  set.seed(11)
  n <- 400
  p <- 300
  X <- matrix(stats::rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", 1:p)))
  hazard <- exp(0.7 * X[, 1] - 0.7 * X[, 2] + 0.6 * X[, 3])
  time <- stats::rexp(n, hazard)
  censor <- stats::rexp(n, 0.3)
  y <- survival::Surv(pmin(time, censor), as.numeric(time <= censor))
  search <- tekrin(X, y)
  expect_gt(sum(dimensions_of(search)$pruned), 0)
  best <- models(search)[1, ]
  expect_identical(best$variables, "x1 + x2 + x3")
})

test_that("uncentred interactions fit as coxph() fits them, and a shift of a covariate changes nothing", {
  columns <- c("futime", "death", "age", "sex", "sample.yr", "kappa", "lambda", "creatinine", "mgus")
  chains <- survival::flchain[complete.cases(survival::flchain[columns]), columns]
  shifted <- transform(chains, age = age - 60, sample.yr = sample.yr - 1995)
  formula <- survival::Surv(futime, death) ~ (age + sex + sample.yr + kappa + lambda + creatinine +
                                                mgus)^2
  searches <- lapply(list(chains, shifted), function(data) {
    tekrin(formula, data = data, criterion = "AIC", threads = 1)
  })
  tables <- lapply(searches, models)
  # a neighbour's coefficients overflowed exp() here: every model is fitted
  expect_true(all(tables[[1]]$fitted))
  common <- match(tables[[1]]$variables, tables[[2]]$variables)
  expect_gt(sum(!is.na(common)), 100)
  expect_equal(tables[[1]]$AIC[!is.na(common)], tables[[2]]$AIC[common[!is.na(common)]],
               tolerance = 1e-10)
  expect_identical(tables[[1]]$variables[1], tables[[2]]$variables[1])
  # each of the best, and of a few more, is coxph()'s, its df among them
  # (a column of small values beside an uncentred interaction is no alias)
  set.seed(2)
  for (i in c(1:3, sample(4:nrow(tables[[1]]), 4))) {
    terms <- strsplit(tables[[1]]$variables[i], " + ", fixed = TRUE)[[1]]
    fit <- survival::coxph(reformulate(terms, "survival::Surv(futime, death)"), data = chains)
    expect_equal(tables[[1]]$AIC[i], AIC(fit), tolerance = 1e-8)
    expect_identical(tables[[1]]$df[i], as.numeric(attr(logLik(fit), "df")))
  }
})

test_that("a Surv() response refuses another family, and cox() refuses other responses", {
  lung <- lung_data()
  expect_error(tekrin(survival::Surv(time, status) ~ age + sex, data = lung, family = poisson()),
               "a Surv\\(\\) response is modelled by a Cox search", class = "tekrin_bad_input")
  expect_error(tekrin(status ~ age + sex, data = lung, family = cox()),
               "family = cox\\(\\) needs a Surv\\(\\) response", class = "tekrin_bad_input")
  expect_error(tekrin(status ~ age + strata(sex), data = lung),
               "strata\\(\\) terms", class = "tekrin_bad_input")
  expect_error(tekrin(survival::Surv(time, status) ~ age + sex, data = lung,
                      weights = rep(c(0, 1), length.out = nrow(lung))),
               "must be positive", class = "tekrin_bad_input")
  expect_error(cox("exact"), "`ties` must be", class = "tekrin_bad_input")
})

test_that("coxph()'s terms that are no covariates are refused by name, not searched", {
  kidney <- survival::kidney
  cases <- list(list(term = "pspline(age)", says = "only coxph() fits: give engine = survival::coxph"),
                list(term = "frailty(id)", says = "only coxph() fits"),
                list(term = "tt(age)", says = "only coxph() fits"),
                list(term = "survival::strata(sex)", says = "reads as a covariate, not as strata"))
  for (case in cases) {
    formula <- stats::as.formula(paste("survival::Surv(time, status) ~ age + sex +", case$term))
    expect_error(tekrin(formula, data = kidney), sprintf("`formula` holds %s", case$term),
                 fixed = TRUE, class = "tekrin_bad_input")
    expect_error(tekrin(formula, data = kidney), case$says, fixed = TRUE)
  }
  # a column that happens to be called cluster is a covariate like any other
  kidney$cluster <- kidney$id %% 3
  expect_s3_class(tekrin(survival::Surv(time, status) ~ age + sex + cluster, data = kidney,
                         threads = 1), "tekrin")
})

test_that("cluster() is in every model, never a candidate: coxph()'s robust variance throughout", {
  kidney <- survival::kidney
  cluster <- survival::cluster
  search <- tekrin(survival::Surv(time, status) ~ age + sex + disease + cluster(id), data = kidney,
                   criterion = "AIC", threads = 1)
  expect_identical(variable_labels(search), c("age", "sex", "disease"))
  table <- models(search)
  expect_identical(nrow(table), 8L)
  own <- lapply(table_variables(table), function(variables) {
    survival::coxph(reformulate(c(variables, if (length(variables)) "cluster(id)", "1"),
                                "survival::Surv(time, status)"), data = kidney)
  })
  expect_equal(table$logLik, vapply(own, function(fit) as.numeric(logLik(fit)), numeric(1)),
               tolerance = 1e-8)
  best <- own[[1]]
  expect_equal(vcov(search), vcov(best), tolerance = 1e-6)
  expect_equal(generics::tidy(search)$std.error, unname(sqrt(diag(vcov(best)))), tolerance = 1e-6)
  # the average's unconditional standard errors from the robust variances
  average <- model_average(search, subset = TRUE)
  w <- table$weight
  for (term in names(coef(best))) {
    b <- vapply(own, function(fit) if (term %in% names(coef(fit))) coef(fit)[[term]] else 0, 0)
    v <- vapply(own, function(fit) if (term %in% names(coef(fit))) vcov(fit)[term, term] else 0, 0)
    expect_equal(average$se[[term]], sqrt(sum(w * (v + (b - sum(w * b))^2))), tolerance = 1e-6)
  }
  # folds and resamples keep a patient's rows together
  folds <- attr(cross_validate(search, folds = 4), "foldid")
  expect_true(all(tapply(folds, kidney$id, function(f) length(unique(f))) == 1))
  expect_identical(stability(search, B = 4)$clusters, length(unique(kidney$id)))
  expect_error(tekrin(survival::Surv(time, status) ~ age + cluster(id) + cluster(sex), data = kidney),
               "at most one cluster", class = "tekrin_bad_input")
})

test_that("a stratified model refitted on the search's columns keeps its strata", {
  lung <- lung_data()
  # ecog:sex without its margin ecog is refitted on the search's own columns
  search <- tekrin(survival::Surv(time, status) ~ ecog * sex + strata(inst > 10), data = lung,
                   marginality = FALSE, criterion = "AIC", threads = 1)
  table <- models(search)
  refitted <- vapply(seq_len(nrow(table)), function(r) {
    as.numeric(logLik(get_model(search, rank = r)))
  }, numeric(1))
  expect_equal(refitted, table$logLik, tolerance = 1e-8)
})

test_that("a Cox average predicts the relative risk as predict.coxph() centres it, strata too", {
  lung <- stats::na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "wt.loss")])
  # strata() as coxph() reads it, by that name
  with_strata <- function(text) {
    stats::as.formula(text, env = list2env(list(strata = survival::strata)))
  }
  for (stratified in c(FALSE, TRUE)) {
    rhs <- if (stratified) "age + ph.ecog + wt.loss + strata(sex)" else
      "age + sex + ph.ecog + wt.loss"
    search <- tekrin(with_strata(paste("survival::Surv(time, status) ~", rhs)), data = lung,
                     threads = 1)
    average <- model_average(search, subset = TRUE)
    new <- lung[c(1, 5, 9, 40), ]
    fits <- lapply(seq_len(nrow(average$models)), function(i) {
      terms <- if (average$models$dimension[i] == 0) "1" else average$models$variables[i]
      if (stratified) terms <- paste(terms, "+ strata(sex)")
      survival::coxph(with_strata(paste("survival::Surv(time, status) ~", terms)), data = lung)
    })
    w <- average$models$weight
    own <- Reduce(`+`, Map(function(fit, weight) weight * stats::predict(fit, type = "risk"), fits, w))
    expect_equal(unname(predict(average, type = "response")), unname(own), tolerance = 1e-8)
    on_new <- Reduce(`+`, Map(function(fit, weight) {
      weight * stats::predict(fit, newdata = new, type = "risk")
    }, fits, w))
    expect_equal(unname(predict(average, new, type = "response")), unname(on_new), tolerance = 1e-8)
  }
})

test_that("a coefficient heading for infinity is flagged where coxph() warns of it", {
  lung <- stats::na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  set.seed(1)
  # a group with no events at all: its coefficient runs off to minus infinity
  lung$group <- as.numeric(lung$status == 1 & stats::runif(nrow(lung)) < 0.5)
  expect_warning(search <- tekrin(survival::Surv(time, status) ~ age + sex + ph.ecog + group,
                                  data = lung, threads = 1),
                 "have a coefficient that may be infinite, as coxph\\(\\) warns")
  table <- models(search)
  for (i in which(table$dimension > 0)) {
    warned <- FALSE
    withCallingHandlers(
      survival::coxph(stats::as.formula(paste("survival::Surv(time, status) ~", table$variables[i])),
                      data = lung),
      warning = function(w) {
        warned <<- grepl("may be infinite", conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_identical(table$boundary[i], warned, label = table$variables[i])
  }
  expect_true(any(table$boundary))
  expect_true(any(grepl("A coefficient may be infinite", capture.output(print(search)), fixed = TRUE)))
})
