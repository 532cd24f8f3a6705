#' Summarise a tekrin search: the best models, coefficients, variable importance
#'
#' Collects the best fitted models of every dimension (the search's and its
#' refinement's), ranked by the criterion of the final choice, with their
#' coefficients and p-values, and the importance of each variable: the sum
#' of the weights of the fitted models that hold it
#' ([variable_importance()]).
#'
#' @param object A result of [tekrin()].
#' @param top The number of models to keep and show per dimension, best
#'   first (`Inf` for all of them).
#' @inheritParams models
#' @param ... Ignored.
#' @return A list of class `"summary.tekrin"` with
#'   \describe{
#'     \item{`settings`}{what the search was run with: `n`, `p`, `family`,
#'       `link`, `alpha`, `p_max`, `seed` (`NULL` when not recorded), the
#'       number of `dimensions` searched, the observations `removed` for
#'       missing values, the `engine`, which settings the search `chosen`
#'       itself and whether it fitted every model (`exhaustive`);}
#'     \item{`criterion`}{the criterion the models are ranked by;}
#'     \item{`kept_by`}{what the search kept models by (`"AIC"`, or `"QAIC"`
#'       for a search under QAIC), the scale of the thresholds;}
#'     \item{`dimensions`}{a data frame with one row per dimension:
#'       `dimension`, the number of `candidates`, of models `fitted` and
#'       `kept` by the search, the `threshold` (the `alpha`-quantile of the
#'       dimension's AICs at or below which models were kept) and the models
#'       the refinement fitted there (`refined`);}
#'     \item{`models`}{a data frame with one row per model shown, by
#'       dimension and then by the criterion: `dimension`, `rank` (1 for the
#'       best of the dimension), `variables` (names joined by `" + "`), the
#'       `value` of the criterion, the model's `weight` among all fitted
#'       models, and whether the refinement fitted it (`refined`);}
#'     \item{`coefficients`}{a data frame with one row per coefficient of
#'       each model shown: `dimension`, `rank`, `term` (`"(Intercept)"` or
#'       the design column), the `variable` the column belongs to, `estimate`
#'       and `p_value`;}
#'     \item{`importance`}{[variable_importance()] of the search;}
#'     \item{`top`}{the number of models per dimension `print()` shows.}
#'   }
#' @seealso [models()] for every fitted model, [plot.tekrin()].
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' search <- tekrin(X, y, threads = 1)
#' summary(search, top = 3)
#' summary(search)$importance
#' @export
summary.tekrin <- function(object, top = 5, criterion = NULL, gamma = NULL, ...) {
  check_top(top)
  table <- models(object, criterion, gamma)
  chosen <- attr(table, "criterion")
  fitted <- table[table$dimension > 0, ]
  ranked <- fitted[is.finite(fitted[[chosen]]), ]
  shown <- do.call(rbind, lapply(split(ranked, ranked$dimension), function(in_d) {
    in_d <- utils::head(in_d, top)
    if (nrow(in_d)) in_d$rank <- seq_len(nrow(in_d))
    in_d
  }))
  models <- data.frame(dimension = shown$dimension, rank = shown$rank, variables = shown$variables,
                       value = shown[[chosen]], weight = shown$weight, refined = shown$refined)

  # Coefficient j of a model belongs to its design column j: the intercept,
  # then its variables' columns in the order of its row.
  labels <- variable_labels(object)
  members <- variable_members(object)
  owner <- rep(labels, lengths(members))[order(unlist(members))]
  coefficients <- do.call(rbind, c(
    list(data.frame(dimension = integer(), rank = integer(), term = character(),
                    variable = character(), estimate = numeric(), p_value = numeric())),
    lapply(seq_len(nrow(shown)), function(i) {
      d <- shown$dimension[i]
      record <- record_of(object, shown$refined[i])
      used <- model_columns(object, d, shown$row[i], shown$refined[i], members)
      terms <- coefficient_names(object, used)
      data.frame(dimension = d, rank = shown$rank[i], term = terms,
                 variable = c(rep(NA, length(terms) - length(used)), owner[used]),
                 estimate = record$lst_estimated_beta[[d]][shown$row[i], seq_along(terms)],
                 p_value = record$lst_p_value[[d]][shown$row[i], seq_along(terms)])
    })))

  dims <- seq_len(max(fitted$dimension, length(object$lst_AIC)))
  searched <- vapply(dims, function(d) {
    if (d <= length(object$lst_AIC)) nrow(object$lst_AIC[[d]]) else 0L
  }, integer(1))
  candidates <- attr(object, "candidates")
  structure(list(
    settings = search_settings(object),
    criterion = chosen,
    kept_by = kept_by(object),
    dimensions = data.frame(
      dimension = dims,
      candidates = if (is.null(candidates)) searched else
        c(as.integer(candidates), integer(length(dims) - length(candidates))),
      fitted = searched,
      kept = vapply(dims, function(d) length(if (d <= length(object$lst_AIC)) kept_rows_of(object, d)),
                    integer(1)),
      threshold = c(kept_thresholds(object), rep(NA_real_, length(dims) - length(object$lst_AIC))),
      refined = vapply(dims, function(d) sum(fitted$refined & fitted$dimension == d), integer(1))),
    models = models,
    coefficients = coefficients,
    importance = importance_from(object, table),
    top = top
  ), class = "summary.tekrin")
}

check_top <- function(top) {
  if (!is.numeric(top) || length(top) != 1 || is.na(top) || top < 0) {
    stop_tekrin("`top` must be a single number of at least 0")
  }
}

#' @rdname summary.tekrin
#' @param x A `"summary.tekrin"` object.
#' @param digits The number of significant digits of the coefficients.
#' @return `print()` returns `x` invisibly. It shows the best models of each
#'   dimension as a table with one row per model: its criterion, weight and
#'   the estimate of each of its coefficients, marked with the usual
#'   significance stars of its p-value; then the importance of each variable.
#' @export
print.summary.tekrin <- function(x, top = x$top, digits = max(3L, getOption("digits") - 3L),
                                 ...) {
  check_top(top)
  writeLines(format_settings(x$settings))
  for (d in x$dimensions$dimension) {
    print_dimension(x, d, top, digits)
  }
  cat("---\nSignif. codes:  0 '***' 0.001 '**' 0.01 '*' 0.05 '.' 0.1 ' ' 1\n")

  cat(sprintf("\nVariable importance (summed %s weights of the fitted models holding it)\n",
              weight_name(x$criterion)))
  print(x$importance, row.names = FALSE, right = FALSE)
  invisible(x)
}

# "Akaike" for AIC; the other criteria's weights go by their own name.
weight_name <- function(criterion) if (criterion == "AIC") "Akaike" else criterion

# One dimension's best models: a row per model, a column per design column
# found in any of them, the estimate with its stars where the model has it.
print_dimension <- function(x, d, top, digits) {
  dimension <- x$dimensions[x$dimensions$dimension == d, ]
  bound <- if (is.na(dimension$threshold)) {
    if (dimension$fitted > 0) sprintf("no %s is a number", x$kept_by) else "none searched"
  } else {
    paste(x$kept_by, "at or below", formatC(dimension$threshold, format = "f", digits = 2))
  }
  refined <- if (dimension$refined > 0) sprintf("; %d more fitted by the refinement",
                                                dimension$refined) else ""
  cat(sprintf("\nDimension %d: %d of %d %s kept (%s)%s\n", d, dimension$kept,
              dimension$fitted, ngettext(dimension$fitted, "model", "models"), bound, refined))
  models <- x$models[x$models$dimension == d & x$models$rank <= top, ]
  if (nrow(models) == 0) return(invisible())
  coefficients <- x$coefficients[x$coefficients$dimension == d &
                                   x$coefficients$rank <= top, ]
  # Columns in the order of the variables' importance, so they read the same
  # way in every dimension.
  terms <- unique(coefficients[!is.na(coefficients$variable), c("term", "variable")])
  terms <- terms$term[order(match(terms$variable, x$importance$variable))]
  # the intercept and the forced columns first, as in every model
  terms <- c(unique(coefficients$term[is.na(coefficients$variable)]), terms)
  cells <- matrix("", nrow(models), length(terms), dimnames = list(models$rank, terms))
  stars <- as.character(stats::symnum(coefficients$p_value, corr = FALSE, na = FALSE,
                                      cutpoints = c(0, 0.001, 0.01, 0.05, 0.1, 1),
                                      symbols = c("***", "**", "*", ".", " ")))
  cells[cbind(coefficients$rank, match(coefficients$term, terms))] <-
    paste(formatC(coefficients$estimate, digits = digits, format = "g"), stars)
  values <- cbind(formatC(models$value, format = "f", digits = 2),
                  formatC(models$weight, format = "f", digits = 3))
  colnames(values) <- c(x$criterion, "weight")
  print(cbind(values, cells), quote = FALSE, right = TRUE)
  total <- dimension$fitted + dimension$refined
  if (total > nrow(models)) {
    hidden <- total - nrow(models)
    cat(sprintf("... and %d more fitted %s\n", hidden, ngettext(hidden, "model", "models")))
  }
}
