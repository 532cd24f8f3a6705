# What the readers ask of one fitted model, whatever its class: a glm, a
# coxph, a multinom, or a fitting function's own fit (merMod, glmmTMB, gam,
# polr, clm, ...). Each operation is a generic with a method for each class
# whose own software names the thing differently, so that a reader is
# written once and every class's numbers are that class's.

# A fit's fixed-effect coefficients, named, as its own coef() or fixef()
# gives them; an ordinal model's thresholds are parameters as its slopes are.
fit_coefficients <- function(fit) UseMethod("fit_coefficients")
fit_coefficients.default <- function(fit) stats::coef(fit)
fit_coefficients.merMod <- function(fit) lme4::fixef(fit)
fit_coefficients.glmmTMB <- function(fit) glmmTMB::fixef(fit)$cond
fit_coefficients.polr <- function(fit) c(stats::coef(fit), fit$zeta)
# (a coxph without covariates has NULL for its coefficients)
fit_coefficients.coxph <- function(fit) c(numeric(), stats::coef(fit))

# The covariance of fit_coefficients(), in their order.
fit_covariance <- function(fit) UseMethod("fit_covariance")
fit_covariance.default <- function(fit) as.matrix(stats::vcov(fit))
fit_covariance.glmmTMB <- function(fit) as.matrix(stats::vcov(fit)$cond)
# (vcov() of a coxph without covariates fails)
fit_covariance.coxph <- function(fit) {
  if (length(stats::coef(fit)) == 0) return(matrix(numeric(), 0, 0))
  as.matrix(stats::vcov(fit))
}

# Whether a fit maximised the restricted likelihood (REML), whose values do
# not compare across models of other fixed effects.
fits_by_reml <- function(fit) UseMethod("fits_by_reml")
fits_by_reml.default <- function(fit) FALSE
fits_by_reml.merMod <- function(fit) lme4::isREML(fit)
fits_by_reml.lme <- function(fit) identical(fit$method, "REML")
fits_by_reml.gls <- fits_by_reml.lme
fits_by_reml.glmmTMB <- function(fit) isTRUE(fit$modelInfo$REML)

# A fit's coefficient table with broom's columns (term, estimate,
# std.error, statistic, p.value) from its own summary(); p.value is NA
# where the class's summary gives none (lmer's, polr's).
coefficient_table <- function(model) UseMethod("coefficient_table")
coefficient_table.default <- function(model) wald_table(stats::coef(summary(model)))
# (a clustered fit's standard error is the robust one, as its z and p are)
coefficient_table.coxph <- function(model) {
  table <- stats::coef(summary(model))
  se <- if ("robust se" %in% colnames(table)) "robust se" else "se(coef)"
  wald_table(table[, c("coef", se, "z", "Pr(>|z|)"), drop = FALSE])
}
coefficient_table.glmmTMB <- function(model) wald_table(stats::coef(summary(model))$cond)
# the parametric terms' coefficients, then each smooth as one row: its
# effective degrees of freedom and its test, as summary.gam() gives them
coefficient_table.gam <- function(model) {
  summary <- summary(model)
  parametric <- cbind(wald_table(summary$p.table), edf = 1)
  smooths <- summary$s.table
  if (is.null(smooths) || nrow(smooths) == 0) return(parametric)
  rbind(parametric, data.frame(term = rownames(smooths), estimate = NA_real_,
                               std.error = NA_real_, statistic = smooths[, 3],
                               p.value = smooths[, 4], edf = smooths[, 1], row.names = NULL,
                               stringsAsFactors = FALSE))
}
coefficient_table.multinom <- function(model) {
  summary <- summary(model)
  estimate <- summary$coefficients
  se <- summary$standard.errors
  terms <- as.vector(outer(rownames(estimate), colnames(estimate), paste, sep = ":"))
  z <- as.vector(estimate) / as.vector(se)
  data.frame(term = terms, estimate = as.vector(estimate), std.error = as.vector(se),
             statistic = z, p.value = 2 * stats::pnorm(-abs(z)), stringsAsFactors = FALSE)
}

# A summary's table of estimate, standard error, statistic and (when it has
# one) p-value, as broom's columns.
wald_table <- function(table) {
  data.frame(term = rownames(table), estimate = table[, 1], std.error = table[, 2],
             statistic = table[, 3], p.value = if (ncol(table) >= 4) table[, 4] else NA_real_,
             row.names = NULL, stringsAsFactors = FALSE)
}

# A fit's confidence limits as its own confint() gives them; a gam has no
# confint() of its own (glm's would profile it as a glm), and mgcv's users
# take Wald limits from its coefficients and their Bayesian covariance.
fit_confint <- function(model, parm, level, ...) UseMethod("fit_confint")
fit_confint.default <- function(model, parm, level, ...) {
  if (missing(parm)) return(stats::confint(model, level = level, ...))
  stats::confint(model, parm, level = level, ...)
}
fit_confint.gam <- function(model, parm, level, ...) {
  if (missing(parm)) return(stats::confint.default(model, level = level))
  stats::confint.default(model, parm, level = level)
}
fit_confint.glmmTMB <- function(model, parm, level, ...) {
  if (missing(parm)) parm <- "beta_"
  stats::confint(model, parm, level = level, ...)[, 1:2, drop = FALSE]
}

# A fit's confidence limits, a row per coefficient of its coefficient_table()
# `terms` (NA where its confint() gives none, as clm's for its thresholds).
confidence_limits <- function(model, level, terms) UseMethod("confidence_limits")
confidence_limits.default <- function(model, level, terms) {
  limits <- suppressMessages(fit_confint(model, level = level))
  at <- match(terms, rownames(limits))
  # glmmTMB names its conditional model's rows "cond.(Intercept)"
  if (anyNA(at)) at[is.na(at)] <- match(paste0("cond.", terms[is.na(at)]), rownames(limits))
  matrix(limits[at, 1:2], ncol = 2, dimnames = list(terms, NULL))
}
confidence_limits.multinom <- function(model, level, terms) {
  # terms x limits x levels
  limits <- stats::confint(model, level = level)
  names <- paste(rep(dimnames(limits)[[3]], each = dim(limits)[1]), dimnames(limits)[[1]],
                 sep = ":")
  limits <- matrix(c(limits[, 1, ], limits[, 2, ]), ncol = 2, dimnames = list(names, NULL))
  limits[terms, , drop = FALSE]
}

# A fit's predictions at `newdata` (NULL: its own rows) on the scale `type`:
# "link" and "response" as a glm's, and the class's own types as they are.
# `type = NULL` is the class's usual scale: the link, or for a model of a
# categorical response each level's probability. A model of a categorical
# response gives a matrix of rows x levels for "response".
class_prediction <- function(fit, newdata, type, ...) UseMethod("class_prediction")
class_prediction.default <- function(fit, newdata, type, ...) {
  predict_at(fit, newdata, if (is.null(type)) "link" else type, ...)
}
class_prediction.glm <- function(fit, newdata, type, ...) {
  predict_at(fit, newdata, if (is.null(type)) "link" else
    match.arg(type, c("link", "response", "terms")), ...)
}
# (a gam is a glm to R's classes, with types of its own)
class_prediction.gam <- class_prediction.default
# a coxph's "link" is its linear predictor ("lp"), "response" its relative risk
class_prediction.coxph <- function(fit, newdata, type, ...) {
  type <- match.arg(if (is.null(type)) "link" else type,
                    c("link", "response", "lp", "risk", "expected", "survival", "terms"))
  predict_at(fit, newdata, switch(type, link = "lp", response = "risk", type), ...)
}
class_prediction.multinom <- function(fit, newdata, type, ...) {
  predict_at(fit, newdata, categorical_type(type, "multinomial", c(response = "probs",
                                                                   probs = "probs",
                                                                   class = "class")), ...)
}
class_prediction.polr <- function(fit, newdata, type, ...) {
  predict_at(fit, newdata, categorical_type(type, "polr", c(response = "probs", probs = "probs",
                                                            class = "class")), ...)
}
# predict.clm() gives the probability of the observed level where the rows
# hold the response: every level's comes from the rows without it
class_prediction.clm <- function(fit, newdata, type, ...) {
  type <- categorical_type(type, "clm", c(response = "prob", probs = "prob", prob = "prob",
                                          class = "class", link = "linear.predictor",
                                          linear.predictor = "linear.predictor",
                                          cum.prob = "cum.prob"))
  if (is.null(newdata)) newdata <- fit$model
  response <- all.vars(stats::formula(fit)[[2]])
  newdata <- as.data.frame(newdata)[setdiff(names(newdata), response)]
  stats::predict(fit, newdata = newdata, type = type, ...)$fit
}

# predict() of a fit at `newdata`, or on its own rows for NULL.
predict_at <- function(fit, newdata, type, ...) {
  if (is.null(newdata)) return(stats::predict(fit, type = type, ...))
  stats::predict(fit, newdata = newdata, type = type, ...)
}

# The class's own name of the type asked for, from `types` (ours -> its);
# NULL asks for each level's probability.
categorical_type <- function(type, class, types) {
  if (is.null(type)) type <- "response"
  own <- types[type[1]]
  if (is.na(own)) {
    stop_unsupported(sprintf("a %s model predicts `type = %s`", class,
                             paste0('"', unique(names(types)), '"', collapse = ", ")))
  }
  unname(own)
}

# Whether a fit's predictions are probabilities of each level of a
# categorical response, which are averaged level by level.
predicts_levels <- function(fit) inherits(fit, c("multinom", "polr", "clm"))

# A fit's predictions and their standard errors, as its class's predict()
# gives them with `se.fit = TRUE`; refused for a class whose predict() has
# none (lme4's, and every level's probability).
predictions_with_se <- function(fit, newdata, type) {
  if (predicts_levels(fit)) {
    stop_unsupported(sprintf("a %s model gives no standard errors of its probabilities",
                             class(fit)[1]))
  }
  # (lme4's predict() takes no se.fit, and says so)
  predicted <- withCallingHandlers(class_prediction(fit, newdata, type, se.fit = TRUE),
                                   warning = function(w) {
    if (conditionMessage(w) == "unused arguments ignored") invokeRestart("muffleWarning")
  })
  if (!is.list(predicted) || is.null(predicted$se.fit)) {
    stop_unsupported(sprintf("predict() of a %s fit gives no standard errors of its predictions",
                             class(fit)[1]))
  }
  list(fit = as.vector(predicted$fit), se.fit = as.vector(predicted$se.fit))
}

# broom's augment() columns of a fit on the rows it was fitted on (`data`,
# one row each) or on `newdata`: .fitted (and .se.fit) on the scale asked,
# .resid, and for a glm its influence measures. A model with a
# probability per level, or a coxph, has no one fitted value a row.
augment_fit <- function(model, search, data, newdata, type.predict, type.residuals, se_fit) {
  UseMethod("augment_fit")
}
augment_fit.default <- function(model, search, data, newdata, type.predict, type.residuals,
                                se_fit) {
  if (is.null(newdata)) check_augment_rows(data, stats::nobs(model))
  rows <- if (is.null(newdata)) data else as.data.frame(newdata)
  predicted <- if (se_fit) predictions_with_se(model, newdata, type.predict) else {
    list(fit = as.vector(class_prediction(model, newdata, type.predict)))
  }
  rows$.fitted <- predicted$fit
  if (se_fit) rows$.se.fit <- predicted$se.fit
  if (is.null(newdata)) {
    residuals <- function() {
      if (is.null(type.residuals)) stats::residuals(model) else
        stats::residuals(model, type = type.residuals)
    }
    rows$.resid <- unname(tryCatch(as.vector(residuals()), error = function(e) {
      stop_unsupported(sprintf("residuals() of a %s fit gives no %s residuals: %s",
                               class(model)[1], type.residuals, conditionMessage(e)))
    }))
  }
  rows
}
augment_fit.gam <- augment_fit.default
augment_fit.coxph <- function(model, search, ...) refuse_augment(model, "a hazard ratio")
augment_fit.multinom <- function(model, search, ...) refuse_augment(model, "a level's probability")
augment_fit.polr <- augment_fit.multinom
augment_fit.clm <- augment_fit.multinom

refuse_augment <- function(model, what) {
  stop_unsupported(sprintf(paste("augment() gives one fitted value a row; a %s model predicts %s:",
                                 "predict() and residuals() of get_model() give its own"),
                           class(model)[1], what))
}

augment_fit.glm <- function(model, search, data, newdata, type.predict, type.residuals, se_fit) {
  if (is.null(type.residuals)) type.residuals <- "deviance"
  # the rows the model was fitted on, unpadded by na.exclude
  model$na.action <- NULL
  if (!is.null(newdata)) {
    predicted <- stats::predict(model, newdata = newdata, type = type.predict, se.fit = TRUE)
    result <- as.data.frame(newdata)
    result$.fitted <- unname(predicted$fit)
    if (se_fit) result$.se.fit <- unname(predicted$se.fit)
    response <- all.vars(stats::formula(model)[[2]])
    if (length(response) == 1 && response %in% names(result) && is.numeric(result[[response]])) {
      result$.resid <- result[[response]] -
        unname(stats::predict(model, newdata = newdata, type = "response"))
    }
    return(result)
  }
  check_augment_rows(data, length(model$fitted.values))
  predicted <- stats::predict(model, type = type.predict, se.fit = TRUE)
  influence <- stats::influence(model, do.coef = FALSE)
  data$.fitted <- unname(predicted$fit)
  if (se_fit) data$.se.fit <- unname(predicted$se.fit)
  data$.resid <- unname(stats::residuals(model, type = type.residuals))
  data$.hat <- unname(influence$hat)
  data$.sigma <- unname(influence$sigma)
  data$.cooksd <- unname(stats::cooks.distance(model))
  data$.std.resid <- unname(stats::rstandard(model, type = type.residuals))
  data
}

check_augment_rows <- function(data, n) {
  if (nrow(data) == n) return(invisible())
  stop_tekrin(sprintf("`data` must have one row per observation the search used (%d)", n))
}

# A fit's mean response at held-out rows: a mixed model predicts a group
# the training rows did not hold at its population level.
held_out_prediction <- function(fit, test) UseMethod("held_out_prediction")
held_out_prediction.default <- function(fit, test) class_prediction(fit, test, "response")
held_out_prediction.merMod <- function(fit, test) {
  class_prediction(fit, test, "response", allow.new.levels = TRUE)
}
held_out_prediction.glmmTMB <- held_out_prediction.merMod
