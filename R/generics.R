#' A search read as its chosen model
#'
#' The generics of a fitted glm, applied to a search, answer for the model it
#' chose: the best by the search's criterion, or the one given by `rank`
#' (and `dimension`, `criterion`, `gamma`, as for [get_model()]). They
#' refit that model with [get_model()] and ask the glm, so that
#' `AIC(search)`, `confint(search)`, `anova(search)`, `drop1(search)` or
#' `residuals(search, "pearson")` give what they give for
#' `get_model(search)`. `AIC()` and `BIC()` read
#' `logLik()` of the best model (they take further arguments as other
#' models): for another, `AIC(get_model(search, rank = 2))`. `nobs()` and
#' `family()` hold for
#' every model of the search alike, and `getCall()` is the search's own
#' call, so that [stats::update()] reruns it with other arguments:
#' `update(search, alpha = 0.2)`.
#'
#' When the generics package is installed, `generics::tidy()` and
#' `generics::glance()` (as broom uses them) give the chosen model's
#' coefficient table and one-row summary as data frames with broom's
#' columns, and `generics::augment()` its data with broom's columns added:
#' `.fitted`, `.resid`, and for the search's own rows `.hat`, `.sigma`,
#' `.cooksd` and `.std.resid` (with `se_fit = TRUE`, `.se.fit`); on
#' `newdata`, `.fitted`, `.se.fit` when asked, and `.resid` (on the response
#' scale) when `newdata` holds the response.
#'
#' @param object,x A result of [tekrin()].
#' @inheritParams get_model
#' @param ... Passed on to the generic's glm method (for example `type` of
#'   [stats::residuals.glm()], `parm` and `level` of `confint()`).
#' @return What the generic returns for the chosen glm.
#' @examples
#' births <- MASS::birthwt
#' search <- tekrin(low ~ age + lwt + smoke + ht + ui, data = births, threads = 1)
#' AIC(search)
#' formula(search)
#' confint(search)
#' head(residuals(search, type = "pearson"))
#' logLik(search, rank = 2)  # the second best model's
#' nobs(search)
#' update(search, criterion = "BIC")
#' # the chosen model's data with .fitted, .resid, .hat, .cooksd, ...
#' head(generics::augment(search))
#' generics::augment(search, newdata = births[1:3, ], type.predict = "response")
#' @name tekrin-glm-generics
NULL

#' @rdname tekrin-glm-generics
#' @export
logLik.tekrin <- function(object, rank = 1, dimension = NULL, criterion = NULL, gamma = NULL,
                          ...) {
  stats::logLik(get_model(object, rank, dimension, criterion, gamma), ...)
}

#' @rdname tekrin-glm-generics
#' @export
deviance.tekrin <- function(object, rank = 1, dimension = NULL, criterion = NULL, gamma = NULL,
                            ...) {
  stats::deviance(get_model(object, rank, dimension, criterion, gamma), ...)
}

#' @rdname tekrin-glm-generics
#' @export
fitted.tekrin <- function(object, rank = 1, dimension = NULL, criterion = NULL, gamma = NULL,
                          ...) {
  stats::fitted(get_model(object, rank, dimension, criterion, gamma), ...)
}

#' @rdname tekrin-glm-generics
#' @export
residuals.tekrin <- function(object, rank = 1, dimension = NULL, criterion = NULL, gamma = NULL,
                             ...) {
  stats::residuals(get_model(object, rank, dimension, criterion, gamma), ...)
}

#' @rdname tekrin-glm-generics
#' @export
vcov.tekrin <- function(object, rank = 1, dimension = NULL, criterion = NULL, gamma = NULL,
                        ...) {
  stats::vcov(get_model(object, rank, dimension, criterion, gamma), ...)
}

#' @rdname tekrin-glm-generics
#' @param parm,level As for [stats::confint()].
#' @export
confint.tekrin <- function(object, parm, level = 0.95, rank = 1, dimension = NULL,
                           criterion = NULL, gamma = NULL, ...) {
  model <- get_model(object, rank, dimension, criterion, gamma)
  if (missing(parm)) return(stats::confint(model, level = level, ...))
  stats::confint(model, parm, level = level, ...)
}

#' @rdname tekrin-glm-generics
#' @export
model.matrix.tekrin <- function(object, rank = 1, dimension = NULL, criterion = NULL,
                                gamma = NULL, ...) {
  stats::model.matrix(get_model(object, rank, dimension, criterion, gamma), ...)
}

#' @rdname tekrin-glm-generics
#' @export
formula.tekrin <- function(x, rank = 1, dimension = NULL, criterion = NULL, gamma = NULL, ...) {
  stats::formula(get_model(x, rank, dimension, criterion, gamma))
}

#' @rdname tekrin-glm-generics
#' @param test As for [stats::anova.glm()] and [stats::drop1()]: the test
#'   statistic to report.
#' @export
anova.tekrin <- function(object, ..., test = NULL, rank = 1, dimension = NULL, criterion = NULL,
                         gamma = NULL) {
  model <- get_model(object, rank, dimension, criterion, gamma)
  if (is.null(test)) return(stats::anova(model, ...))
  stats::anova(model, ..., test = test)
}

#' @rdname tekrin-glm-generics
#' @param scope As for [stats::drop1()]: the terms to consider dropping (all
#'   of the chosen model's by default, as marginality allows).
#' @export
drop1.tekrin <- function(object, scope, test = "none", rank = 1, dimension = NULL,
                         criterion = NULL, gamma = NULL, ...) {
  model <- get_model(object, rank, dimension, criterion, gamma)
  if (missing(scope)) return(stats::drop1(model, test = test, ...))
  stats::drop1(model, scope, test = test, ...)
}

#' @rdname tekrin-glm-generics
#' @export
nobs.tekrin <- function(object, ...) {
  weights <- data_of(object)$weights
  if (is.null(weights)) nrow(object$X) else sum(weights != 0)
}

#' @rdname tekrin-glm-generics
#' @export
family.tekrin <- function(object, ...) default_family(object$family)

#' @rdname tekrin-glm-generics
#' @export
getCall.tekrin <- function(x, ...) x$call

#' @rdname tekrin-glm-generics
#' @param formula. Changes to the search's formula (not the chosen
#'   model's), as in [stats::update()]: `update(search, . ~ . - age)`.
#' @param evaluate If `FALSE`, `update()` returns the new call instead of
#'   running it.
#' @export
update.tekrin <- function(object, formula., ..., evaluate = TRUE) {
  call <- getCall(object)
  if (is.null(call)) stop_tekrin("`object` holds no call of tekrin() to update")
  if (!missing(formula.)) {
    searched <- data_of(object)$formula
    if (is.null(searched)) stop_tekrin("`formula.` updates only a search made from a formula")
    call$formula <- stats::update.formula(searched, formula.)
  }
  changes <- match.call(expand.dots = FALSE)$...
  for (name in names(changes)) call[name] <- list(changes[[name]])
  if (evaluate) eval(call, parent.frame()) else call
}

#' @rdname tekrin-glm-generics
#' @param conf.int,conf.level Whether to add confidence limits to `tidy()`,
#'   and their level, as broom's `tidy()` of a glm takes them.
#' @param exponentiate Whether `tidy()` gives exp() of the estimates (odds
#'   or rate ratios) and of their limits.
#' @exportS3Method generics::tidy
tidy.tekrin <- function(x, conf.int = FALSE, conf.level = 0.95, exponentiate = FALSE,
                        rank = 1, dimension = NULL, criterion = NULL, gamma = NULL, ...) {
  model <- get_model(x, rank, dimension, criterion, gamma)
  result <- coefficient_table(model)
  if (conf.int) {
    limits <- confidence_limits(model, conf.level)[result$term, , drop = FALSE]
    result$conf.low <- limits[, 1]
    result$conf.high <- limits[, 2]
  }
  if (exponentiate) {
    scaled <- intersect(c("estimate", "conf.low", "conf.high"), names(result))
    result[scaled] <- lapply(result[scaled], exp)
  }
  result
}

#' @rdname tekrin-glm-generics
#' @exportS3Method generics::glance
glance.tekrin <- function(x, rank = 1, dimension = NULL, criterion = NULL, gamma = NULL, ...) {
  model <- get_model(x, rank, dimension, criterion, gamma)
  fit <- data.frame(logLik = as.numeric(stats::logLik(model)), AIC = stats::AIC(model),
                    BIC = stats::BIC(model))
  if (inherits(model, "coxph")) {
    return(cbind(fit, nobs = model$n, nevent = model$nevent))
  }
  if (inherits(model, "multinom")) {
    return(cbind(fit, deviance = stats::deviance(model), edf = model$edf, nobs = nrow(model$fitted.values)))
  }
  # a fitting function's fit: what its logLik() tells
  if (!inherits(model, "glm")) return(cbind(fit, nobs = fit_likelihood(model)$nobs))
  cbind(data.frame(null.deviance = model$null.deviance, df.null = model$df.null), fit,
        data.frame(deviance = stats::deviance(model), df.residual = stats::df.residual(model),
                   nobs = stats::nobs(model)))
}

# A fit's confidence limits, a row per coefficient named as
# coefficient_table() names it.
confidence_limits <- function(model, level) {
  limits <- suppressMessages(stats::confint(model, level = level))
  if (inherits(model, "multinom")) {
    # terms x limits x levels
    names <- paste(rep(dimnames(limits)[[3]], each = dim(limits)[1]), dimnames(limits)[[1]],
                   sep = ":")
    return(matrix(c(limits[, 1, ], limits[, 2, ]), ncol = 2, dimnames = list(names, NULL)))
  }
  matrix(limits, ncol = 2, dimnames = list(names(stats::coef(model)), NULL))
}

# A fit's coefficient table with broom's columns: a glm's, a coxph's (its
# `coef` and `se(coef)`), a multinom's (a row per level and term, as
# "level:term").
coefficient_table <- function(model) {
  if (inherits(model, "multinom")) {
    summary <- summary(model)
    estimate <- summary$coefficients
    se <- summary$standard.errors
    terms <- as.vector(outer(rownames(estimate), colnames(estimate), paste, sep = ":"))
    z <- as.vector(estimate) / as.vector(se)
    return(data.frame(term = terms, estimate = as.vector(estimate), std.error = as.vector(se),
                      statistic = z, p.value = 2 * stats::pnorm(-abs(z)), stringsAsFactors = FALSE))
  }
  table <- stats::coef(summary(model))
  columns <- if (inherits(model, "coxph")) c("coef", "se(coef)", "z", "Pr(>|z|)") else 1:4
  data.frame(term = rownames(table), estimate = table[, columns[1]],
             std.error = table[, columns[2]], statistic = table[, columns[3]],
             p.value = table[, columns[4]], row.names = NULL, stringsAsFactors = FALSE)
}

#' @rdname tekrin-glm-generics
#' @param data For `augment()`: the data to add the columns to, one row per
#'   observation the search used; `NULL` (the default) for the rows and
#'   variables the chosen model was refitted on.
#' @param newdata For `augment()`: new rows to predict, instead of the
#'   search's own.
#' @param type.predict,type.residuals For `augment()`: the scale of
#'   `.fitted` (`"link"` or `"response"`) and the kind of `.resid`
#'   (`"deviance"` or `"pearson"`), as broom takes them.
#' @param se_fit For `augment()`: whether to add `.se.fit`.
#' @exportS3Method generics::augment
augment.tekrin <- function(x, data = NULL, newdata = NULL,
                           type.predict = c("link", "response"),
                           type.residuals = c("deviance", "pearson"), se_fit = FALSE,
                           rank = 1, dimension = NULL, criterion = NULL, gamma = NULL, ...) {
  type.predict <- match.arg(type.predict)
  type.residuals <- match.arg(type.residuals)
  if (!is.logical(se_fit) || length(se_fit) != 1 || is.na(se_fit)) {
    stop_tekrin("`se_fit` must be TRUE or FALSE")
  }
  if (!stats_glm_family(family.tekrin(x)) && !is_negbin(family.tekrin(x))) {
    stop_tekrin(sprintf(paste("augment() gives a glm's columns (.hat, .cooksd, ...); for a %s",
                              "search, predict() and residuals() of get_model() give its own"),
                        family.tekrin(x)$family))
  }
  model <- get_model(x, rank, dimension, criterion, gamma)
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
  if (is.null(data)) data <- augment_data(x, model)
  if (nrow(data) != length(model$fitted.values)) {
    stop_tekrin(sprintf("`data` must have one row per observation the search used (%d)",
                        length(model$fitted.values)))
  }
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

# The rows and variables a chosen model was refitted on: the formula's raw
# variables, or the search's columns and response.
augment_data <- function(search, model) {
  refit <- data_of(search)$refit
  data <- if (!is.null(refit)) refit$data else stats::model.frame(model)
  attr(data, "rows") <- NULL
  # the data's own row names, as broom's augment() of a glm keeps them, so
  # that the columns can be joined back to rows that na.action left out
  rows <- rownames(data)
  rownames(data) <- NULL
  if (identical(rows, as.character(seq_len(nrow(data))))) return(data)
  cbind(data.frame(.rownames = rows, stringsAsFactors = FALSE), data)
}
