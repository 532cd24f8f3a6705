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
#' scale) when `newdata` holds the response. Each class's numbers are its own
#' software's: a fitting function's fit gives `.fitted` by its `predict()`
#' and `.resid` by its `residuals()` (of the type asked, else its default),
#' `tidy()` its `summary()`'s table (a gam's parametric terms, then a row per
#' smooth with its `edf` and test; `p.value` is `NA` where the summary gives
#' none, as lmer's), and `confint()` its own `confint()` (Wald limits for a
#' gam, whose own would profile it as a glm). A Cox, multinomial or ordinal
#' model has no one fitted value a row: `augment()` refuses it with an error
#' of class `"tekrin_unsupported"`, as `predict()` refuses a standard error
#' its class's `predict()` does not give.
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
  if (missing(parm)) return(fit_confint(model, level = level, ...))
  fit_confint(model, parm, level = level, ...)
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
    limits <- confidence_limits(model, conf.level, result$term)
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
  # (unasked, a fitting function's fit gives its residuals() by default)
  type.residuals <- if (missing(type.residuals)) NULL else match.arg(type.residuals)
  if (!is.logical(se_fit) || length(se_fit) != 1 || is.na(se_fit)) {
    stop_tekrin("`se_fit` must be TRUE or FALSE")
  }
  model <- get_model(x, rank, dimension, criterion, gamma)
  if (is.null(newdata) && is.null(data)) data <- augment_data(x, model)
  augment_fit(model, x, data, newdata, type.predict, type.residuals, se_fit)
}

# The rows and variables a chosen model was refitted on: the formula's raw
# variables, or the search's columns and response.
augment_data <- function(search, model) {
  refit <- data_of(search)$refit
  # (a fitting function's models read the formula's raw variables, as kept)
  data <- if (!is.null(refit)) refit$data else if (is_function_model(family.tekrin(search))) {
    data_of(search)$response
  } else stats::model.frame(model)
  attr(data, "rows") <- NULL
  # the data's own row names, as broom's augment() of a glm keeps them, so
  # that the columns can be joined back to rows that na.action left out
  rows <- rownames(data)
  rownames(data) <- NULL
  if (identical(rows, as.character(seq_len(nrow(data))))) return(data)
  cbind(data.frame(.rownames = rows, stringsAsFactors = FALSE), data)
}
