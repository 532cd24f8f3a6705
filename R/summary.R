#' Summarise a tekrin search: kept models and variable frequencies
#'
#' Collects the kept models of every dimension, ranked by AIC, with their
#' coefficients and p-values, and counts how often each variable appears
#' among the kept models: of the highest dimension the search reached, and of
#' all dimensions together. Variables found in many kept models, above all in
#' the highest dimension, are the ones the data keep choosing.
#'
#' @param object A result of [tekrin()].
#' @param ... Ignored.
#' @return A list of class `"summary.tekrin"` with
#'   \describe{
#'     \item{`settings`}{what the search was run with: `n`, `p`, `family`,
#'       `link`, `alpha`, `p_max`, `seed` (`NULL` when not recorded) and the
#'       number of `dimensions` searched;}
#'     \item{`dimensions`}{a data frame with one row per searched dimension:
#'       `dimension`, the number of models `fitted` and `kept`, and the
#'       `threshold`, the `alpha`-quantile of the dimension's AICs at or below
#'       which models were kept;}
#'     \item{`models`}{a data frame with one row per kept model, by dimension
#'       and then by AIC: `dimension`, `rank` (1 for the lowest AIC of the
#'       dimension), `variables` (names joined by `" + "`) and `AIC`;}
#'     \item{`coefficients`}{a data frame with one row per coefficient of
#'       every kept model: `dimension`, `rank`, `term` (`"(Intercept)"` or the
#'       variable), `estimate` and `p_value`;}
#'     \item{`frequency`}{a data frame with one row per variable kept in
#'       dimension 1, most frequent first: `variable`, `highest_dimension`
#'       (the number of kept models of the highest dimension that hold it) and
#'       `all_dimensions` (the number of kept models of any dimension that
#'       hold it);}
#'     \item{`kept_highest`, `kept_all`}{the numbers of kept models those
#'       counts are out of.}
#'   }
#' @seealso [as.data.frame.tekrin()] for every fitted model, [plot.tekrin()].
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' search_summary <- summary(tekrin(X, y, p_max = 3, alpha = 0.5))
#' search_summary
#' search_summary$frequency
#' @export
summary.tekrin <- function(object, ...) {
  labels <- variable_labels(object)
  dims <- seq_along(object$lst_AIC)
  ranked <- lapply(dims, function(d) ranked_kept_rows(object, d))

  models <- do.call(rbind, lapply(dims, function(d) {
    rows <- ranked[[d]]
    data.frame(dimension = rep(d, length(rows)), rank = seq_along(rows),
               variables = model_labels(object$lst_var_mat[[d]][rows, , drop = FALSE], labels),
               AIC = object$lst_AIC[[d]][rows, 1])
  }))

  # Coefficient j of a model belongs to its design column j: the intercept,
  # then its variables' columns in the order of its row.
  columns <- column_labels(object)
  coefficients <- do.call(rbind, lapply(dims, function(d) {
    do.call(rbind, lapply(seq_along(ranked[[d]]), function(rank) {
      row <- ranked[[d]][rank]
      terms <- c("(Intercept)", columns[model_columns(object, d, row)])
      used <- seq_along(terms)
      data.frame(dimension = d, rank = rank, term = terms,
                 estimate = object$lst_estimated_beta[[d]][row, used],
                 p_value = object$lst_p_value[[d]][row, used])
    }))
  }))

  structure(list(
    settings = search_settings(object),
    dimensions = data.frame(
      dimension = dims,
      fitted = vapply(object$lst_AIC, nrow, integer(1)),
      kept = lengths(ranked),
      threshold = kept_thresholds(object)),
    models = models,
    coefficients = coefficients,
    frequency = variable_frequency(object, labels),
    kept_highest = length(ranked[[length(dims)]]),
    kept_all = sum(lengths(ranked))
  ), class = "summary.tekrin")
}

# How many kept models of the highest dimension, and of all dimensions, hold
# each variable kept in dimension 1 (no other variable enters any model).
variable_frequency <- function(x, labels) {
  variables <- as.vector(x$vec_selected_variables_dimension_1)
  count_in <- function(kept) {
    # a variable appears at most once per model, so counting cells counts models
    tabulate(as.vector(kept), nbins = length(labels))[variables]
  }
  in_highest <- count_in(x$lst_selected_models[[length(x$lst_selected_models)]])
  in_all <- Reduce(`+`, lapply(x$lst_selected_models, count_in))
  frequency <- data.frame(variable = labels[variables], highest_dimension = in_highest,
                          all_dimensions = in_all)
  frequency <- frequency[order(-in_highest, -in_all, variables), ]
  rownames(frequency) <- NULL
  frequency
}

#' @rdname summary.tekrin
#' @param x A `"summary.tekrin"` object.
#' @param top The number of kept models to show per dimension, best first
#'   (`Inf` for all of them).
#' @param digits The number of significant digits of the coefficients.
#' @return `print()` returns `x` invisibly. It shows the kept models of each
#'   dimension as a table with one row per model: its AIC and the estimate of
#'   each of its coefficients, marked with the usual significance stars of its
#'   p-value; then the variable frequencies.
#' @export
print.summary.tekrin <- function(x, top = 5, digits = max(3L, getOption("digits") - 3L), ...) {
  if (!is.numeric(top) || length(top) != 1 || is.na(top) || top < 0) {
    stop("`top` must be a single number of at least 0", call. = FALSE)
  }
  writeLines(format_settings(x$settings))
  for (d in x$dimensions$dimension) {
    print_dimension(x, d, top, digits)
  }
  cat("---\nSignif. codes:  0 '***' 0.001 '**' 0.01 '*' 0.05 '.' 0.1 ' ' 1\n")

  cat(sprintf("\nVariables in the kept models: of %d in dimension %d, of %d in all dimensions\n",
              x$kept_highest, x$settings$dimensions, x$kept_all))
  share <- function(count, total) {
    if (total == 0) return(rep("0", length(count)))
    sprintf("%d (%.0f%%)", count, 100 * count / total)
  }
  frequency <- data.frame(variable = x$frequency$variable,
                          share(x$frequency$highest_dimension, x$kept_highest),
                          share(x$frequency$all_dimensions, x$kept_all))
  names(frequency)[2:3] <- c(paste("dimension", x$settings$dimensions), "all dimensions")
  print(frequency, row.names = FALSE, right = FALSE)
  invisible(x)
}

# One dimension's best kept models: a row per model, a column per variable
# found in any of them, the estimate with its stars where the model has it.
print_dimension <- function(x, d, top, digits) {
  dimension <- x$dimensions[x$dimensions$dimension == d, ]
  bound <- if (is.na(dimension$threshold)) {
    "no AIC is a number"
  } else {
    paste("AIC at or below", formatC(dimension$threshold, format = "f", digits = 2))
  }
  cat(sprintf("\nDimension %d: %d of %d models kept (%s)\n", d, dimension$kept,
              dimension$fitted, bound))
  if (dimension$kept == 0 || top < 1) return(invisible())

  models <- x$models[x$models$dimension == d & x$models$rank <= top, ]
  coefficients <- x$coefficients[x$coefficients$dimension == d &
                                   x$coefficients$rank <= top, ]
  # Variables in the order of the frequency table, the most frequent first,
  # so the columns read the same way in every dimension.
  variables <- unique(coefficients$term[coefficients$term != "(Intercept)"])
  terms <- c("(Intercept)", variables[order(match(variables, x$frequency$variable))])
  cells <- matrix("", nrow(models), length(terms), dimnames = list(models$rank, terms))
  stars <- as.character(stats::symnum(coefficients$p_value, corr = FALSE, na = FALSE,
                                      cutpoints = c(0, 0.001, 0.01, 0.05, 0.1, 1),
                                      symbols = c("***", "**", "*", ".", " ")))
  cells[cbind(coefficients$rank, match(coefficients$term, terms))] <-
    paste(formatC(coefficients$estimate, digits = digits, format = "g"), stars)
  print(cbind(AIC = formatC(models$AIC, format = "f", digits = 2), cells),
        quote = FALSE, right = TRUE)
  if (dimension$kept > top) {
    hidden <- dimension$kept - nrow(models)
    cat(sprintf("... and %d more kept %s\n", hidden, ngettext(hidden, "model", "models")))
  }
}
