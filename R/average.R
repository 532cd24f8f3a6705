#' Model-averaged coefficients and predictions over a search's models
#'
#' Averages over a set of the models a search ranked, the null model among
#' them, each weighted by its weight under the search's criterion
#' ([models()]'s `weight`, renormalised over the set), as Burnham and
#' Anderson (2002) describe for Akaike weights. Each model is refitted with
#' [get_model()]. Under QAIC every model's variance is scaled by the one
#' c-hat the models were ranked by (as Burnham and Anderson do), not by each
#' model's own dispersion; the result records it (`chat`) and says so.
#'
#' Two averages of a coefficient are given. The *full* average counts it as
#' 0 in the models without it, which shrinks the coefficients of weakly
#' supported variables; the *conditional* average is over the models that
#' hold it, with their weights renormalised. Their standard errors are the
#' unconditional ones, which add the spread of the estimates between models
#' to each model's own variance: `sqrt(sum(w * (se^2 + (b - b_avg)^2)))` (the
#' revised form, Burnham and Anderson 2002, eq. 6.12). Confidence intervals
#' are `b_avg` plus or minus the normal quantile times that standard error.
#' Predictions are averaged the same way, on the scale asked for.
#'
#' @param search A result of [tekrin()].
#' @param subset Which models to average over: a logical expression in the
#'   columns of [models()] (such as `delta <= 4`, or `cumsum(weight) <= 0.95`
#'   for a 95 % confidence set, since the table is sorted best first), or
#'   `NULL` (the default) for the smallest set of best models holding 99.9 %
#'   of the weight of all the models fitted.
#' @inheritParams models
#' @return An object of class `"tekrin_average"`, read by `coef()`,
#'   `confint()`, `summary()`, `predict()` and `print()`. Its element `models`
#'   is the table of the models averaged over, with their weights in the set.
#' @references Burnham, K. P. and Anderson, D. R. (2002). *Model Selection
#'   and Multimodel Inference*, 2nd edition. Springer.
#' @examples
#' births <- MASS::birthwt
#' births$race <- factor(births$race, labels = c("white", "black", "other"))
#' search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = births,
#'                  threads = 1)
#' average <- model_average(search)
#' average
#' coef(average, full = FALSE)
#' confint(average)
#' summary(average)
#' head(predict(average, type = "response", se.fit = TRUE)$se.fit)
#' # the models within 4 AIC units of the best
#' model_average(search, delta <= 4)
#' @export
model_average <- function(search, subset = NULL, criterion = NULL, gamma = NULL) {
  table <- models(search, criterion, gamma)
  candidates <- table[table$weight > 0, ]
  condition <- substitute(subset)
  chosen <- if (is.null(condition)) {
    candidates[cumsum(candidates$weight) - candidates$weight < 0.999, ]
  } else {
    keep <- eval(condition, candidates, parent.frame())
    if (identical(keep, TRUE)) keep <- rep(TRUE, nrow(candidates))
    if (!is.logical(keep) || length(keep) != nrow(candidates)) {
      stop_tekrin("`subset` must be a logical condition on the columns of models(search)")
    }
    candidates[!is.na(keep) & keep, ]
  }
  if (nrow(chosen) == 0) stop_tekrin("`subset` leaves no fitted model to average over")
  held <- sum(chosen$weight)
  chosen$weight <- chosen$weight / held
  rownames(chosen) <- NULL

  fits <- lapply(seq_len(nrow(chosen)), function(i) {
    refit_model(search, chosen$dimension[i], chosen$row[i], chosen$refined[i])
  })
  # Under QAIC and QAICc every model's variance is inflated by the one c-hat
  # the models were ranked by, not by each model's own dispersion.
  chat <- if (attr(table, "criterion") %in% chat_criteria) as.numeric(settings_of(search)$chat)
  tables <- lapply(fits, function(fit) stats::coef(summary(fit, dispersion = chat)))
  terms <- unique(unlist(lapply(tables, rownames)))
  terms <- terms[order(match(terms, coefficient_names(search, seq_along(column_labels(search)))))]
  estimates <- coefficient_matrix(tables, terms, 1)
  variances <- coefficient_matrix(tables, terms, 2)^2
  weights <- chosen$weight
  in_model <- !is.na(estimates)
  full <- averaged(estimates, variances, weights, matrix(TRUE, nrow(estimates), ncol(estimates)))
  conditional <- averaged(estimates, variances, weights, in_model)
  structure(list(coefficients = full$estimate, se = full$se,
                 conditional = conditional$estimate, conditional_se = conditional$se,
                 importance = colSums(weights * in_model), models = chosen, fits = fits,
                 weight_held = held, criterion = attr(table, "criterion"), chat = chat),
            class = "tekrin_average")
}

# Column `part` (1 estimate, 2 standard error) of each model's coefficient
# table as a models x terms matrix, NA where a model lacks the term.
coefficient_matrix <- function(tables, terms, part) {
  matrix(vapply(tables, function(table) table[, part][match(terms, rownames(table))],
                numeric(length(terms))),
         nrow = length(tables), byrow = TRUE, dimnames = list(NULL, terms))
}

# Weighted averages of each column over the models `used` for it, the weights
# renormalised over those models (a term missing from a used model counts 0),
# with the revised unconditional standard errors.
averaged <- function(estimates, variances, weights, used) {
  estimates[is.na(estimates)] <- 0
  variances[is.na(variances)] <- 0
  w <- weights * used
  w <- sweep(w, 2, colSums(w), "/")
  estimate <- colSums(w * estimates)
  spread <- (estimates - rep(estimate, each = nrow(estimates)))^2
  list(estimate = estimate, se = sqrt(colSums(w * (variances + spread))))
}

#' @rdname model_average
#' @param object,x A result of `model_average()`.
#' @param full `TRUE` (the default) for the full average, `FALSE` for the
#'   conditional one.
#' @param ... Ignored, or for `predict()` passed on to [stats::predict.glm()].
#' @export
coef.tekrin_average <- function(object, full = TRUE, ...) {
  if (full) object$coefficients else object$conditional
}

#' @rdname model_average
#' @param parm The coefficients to give limits for, by name or number; all by
#'   default.
#' @param level The confidence level.
#' @export
confint.tekrin_average <- function(object, parm, level = 0.95, full = TRUE, ...) {
  estimate <- coef(object, full = full)
  se <- if (full) object$se else object$conditional_se
  if (!missing(parm)) {
    estimate <- estimate[parm]
    se <- se[names(estimate)]
  }
  tail <- (1 - level) / 2
  limits <- estimate + outer(se, stats::qnorm(c(tail, 1 - tail)))
  colnames(limits) <- sprintf("%s %%", format(100 * c(tail, 1 - tail), trim = TRUE,
                                             scientific = FALSE, digits = 3))
  limits
}

#' @rdname model_average
#' @param newdata,type,se.fit As for [stats::predict.glm()]: where to
#'   predict (omitted, the search's observations), on which scale, and
#'   whether to return unconditional standard errors.
#' @export
predict.tekrin_average <- function(object, newdata, type = c("link", "response"),
                                   se.fit = FALSE, ...) {
  type <- match.arg(type)
  own_data <- missing(newdata)
  predictions <- lapply(object$fits, function(fit) {
    if (own_data) return(stats::predict(fit, type = type, se.fit = TRUE, ...))
    stats::predict(fit, newdata = newdata, type = type, se.fit = TRUE, ...)
  })
  fits <- vapply(predictions, function(p) unname(p$fit), numeric(length(predictions[[1]]$fit)))
  ses <- vapply(predictions, function(p) unname(p$se.fit), numeric(length(predictions[[1]]$fit)))
  fits <- matrix(fits, ncol = length(predictions))
  ses <- matrix(ses, ncol = length(predictions))
  weights <- object$models$weight
  fit <- drop(fits %*% weights)
  names(fit) <- names(predictions[[1]]$fit)
  if (!se.fit) return(fit)
  se <- sqrt(drop((ses^2 + (fits - fit)^2) %*% weights))
  names(se) <- names(fit)
  list(fit = fit, se.fit = se)
}

#' @rdname model_average
#' @export
summary.tekrin_average <- function(object, ...) {
  table <- function(estimate, se) {
    z <- estimate / se
    cbind(Estimate = estimate, `Std. Error` = se, `z value` = z,
          `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
  }
  structure(list(full = table(object$coefficients, object$se),
                 conditional = table(object$conditional, object$conditional_se),
                 importance = object$importance, models = object$models,
                 weight_held = object$weight_held, criterion = object$criterion,
                 chat = object$chat),
            class = "summary.tekrin_average")
}

#' @rdname model_average
#' @param digits The significant digits to print.
#' @export
print.summary.tekrin_average <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(average_header(x))
  cat("\nFull average (a coefficient counts 0 in models without it),",
      "unconditional standard errors:\n")
  stats::printCoefmat(x$full, digits = digits, signif.legend = FALSE)
  cat("\nConditional average (over the models holding the coefficient):\n")
  stats::printCoefmat(x$conditional, digits = digits)
  cat(sprintf("\nSum of %s weights of the models holding each coefficient:\n",
              weight_name(x$criterion)))
  print(round(x$importance, 3))
  invisible(x)
}

#' @rdname model_average
#' @export
print.tekrin_average <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(average_header(x))
  cat("\nFull-average coefficients:\n")
  print(x$coefficients, digits = digits)
  invisible(x)
}

average_header <- function(x) {
  models <- nrow(x$models)
  chat <- if (is.null(x$chat)) "" else {
    sprintf("Every model's variance is scaled by the search's c-hat, %s.\n",
            format(signif(x$chat, 4)))
  }
  paste0(sprintf("Model average over %s, weighted by %s (%s of the weight of every model ranked)\n",
                 paste(format_count(models), ngettext(models, "model", "models")), x$criterion,
                 sprintf("%.1f%%", 100 * x$weight_held)), chat)
}

# The full average of every design column's coefficient over the ranked
# models of a models() table, from the estimates the search stored (no
# refit): 0 where a model lacks the column or aliased it. Models of
# negligible weight are skipped: a search may hold millions of them.
averaged_coefficients <- function(search, table) {
  members <- variable_members(search)
  names <- coefficient_names(search, seq_along(column_labels(search)))
  fixed <- 1L + length(forced_columns(search))
  owner <- c(rep(NA_character_, fixed), rep(variable_labels(search), lengths(members))[
    order(unlist(members))])
  total <- numeric(length(names))
  weighty <- which(table$weight > 1e-12 * max(table$weight, 0))
  for (i in weighty) {
    d <- table$dimension[i]
    beta <- if (d == 0) null_model_of(search)$coefficients else {
      record_of(search, table$refined[i])$lst_estimated_beta[[d]][table$row[i], ]
    }
    columns <- c(seq_len(fixed), fixed + model_columns(search, d, table$row[i], table$refined[i],
                                                       members))
    estimates <- beta[seq_along(columns)]
    total[columns] <- total[columns] + table$weight[i] * ifelse(is.na(estimates), 0, estimates)
  }
  data.frame(term = names, variable = owner, estimate = total / sum(table$weight[weighty]))
}
