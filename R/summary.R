#' Summarise a tekrin search: kept models, coefficients, variable importance
#'
#' Collects the kept models of every dimension, ranked by AIC, with their
#' coefficients and p-values, and the importance of each variable: the sum
#' of the Akaike weights of the kept models that hold it
#' ([variable_importance()]).
#'
#' @param object A result of [tekrin()].
#' @param top The number of kept models to show per dimension when printed,
#'   best first (`Inf` for all of them).
#' @inheritParams models
#' @param ... Ignored.
#' @return A list of class `"summary.tekrin"` with
#'   \describe{
#'     \item{`settings`}{what the search was run with: `n`, `p`, `family`,
#'       `link`, `alpha`, `p_max`, `seed` (`NULL` when not recorded), the
#'       number of `dimensions` searched, the observations `removed` for
#'       missing values and the `engine`;}
#'     \item{`dimensions`}{a data frame with one row per searched dimension:
#'       `dimension`, the number of `candidates`, of models `fitted` and
#'       `kept`, and the `threshold`, the `alpha`-quantile of the dimension's
#'       AICs at or below which models were kept;}
#'     \item{`models`}{a data frame with one row per kept model, by dimension
#'       and then by AIC: `dimension`, `rank` (1 for the lowest AIC of the
#'       dimension), `variables` (names joined by `" + "`), `AIC` and the
#'       Akaike `weight` among the kept models of all dimensions;}
#'     \item{`coefficients`}{a data frame with one row per coefficient of
#'       every kept model: `dimension`, `rank`, `term` (`"(Intercept)"` or the
#'       design column), the `variable` the column belongs to, `estimate` and
#'       `p_value`;}
#'     \item{`importance`}{[variable_importance()] of the search;}
#'     \item{`top`}{the number of models per dimension `print()` shows.}
#'   }
#' @seealso [models()] for every fitted model, [plot.tekrin()].
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' search <- tekrin(X, y, p_max = 3, alpha = 0.5, threads = 1)
#' summary(search, top = 3)
#' summary(search)$importance
#' @export
summary.tekrin <- function(object, top = 5, criterion = NULL, gamma = NULL, ...) {
  check_top(top)
  labels <- variable_labels(object)
  dims <- seq_along(object$lst_AIC)
  ranked <- lapply(dims, function(d) ranked_kept_rows(object, d))
  table <- models(object, criterion, gamma)

  models <- do.call(rbind, lapply(dims, function(d) {
    rows <- ranked[[d]]
    kept <- table[table$dimension == d & table$kept, ]
    data.frame(dimension = rep(d, length(rows)), rank = seq_along(rows),
               variables = model_labels(object$lst_var_mat[[d]][rows, , drop = FALSE], labels),
               AIC = object$lst_AIC[[d]][rows, 1],
               weight = kept$weight[match(rows, kept$row)])
  }))

  # Coefficient j of a model belongs to its design column j: the intercept,
  # then its variables' columns in the order of its row.
  columns <- column_labels(object)
  members <- variable_members(object)
  owner <- rep(labels, lengths(members))[order(unlist(members))]
  coefficients <- do.call(rbind, c(
    list(data.frame(dimension = integer(), rank = integer(), term = character(),
                    variable = character(), estimate = numeric(), p_value = numeric())),
    lapply(dims, function(d) {
      do.call(rbind, lapply(seq_along(ranked[[d]]), function(rank) {
        row <- ranked[[d]][rank]
        used <- model_columns(object, d, row, members)
        data.frame(dimension = d, rank = rank, term = c("(Intercept)", columns[used]),
                   variable = c(NA, owner[used]),
                   estimate = object$lst_estimated_beta[[d]][row, seq_len(length(used) + 1)],
                   p_value = object$lst_p_value[[d]][row, seq_len(length(used) + 1)])
      }))
    })))

  candidates <- attr(object, "candidates")
  fitted <- vapply(object$lst_AIC, nrow, integer(1))
  structure(list(
    settings = search_settings(object),
    dimensions = data.frame(
      dimension = dims, candidates = if (is.null(candidates)) fitted else as.integer(candidates),
      fitted = fitted, kept = lengths(ranked), threshold = kept_thresholds(object)),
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
#' @return `print()` returns `x` invisibly. It shows the kept models of each
#'   dimension as a table with one row per model: its AIC and the estimate of
#'   each of its coefficients, marked with the usual significance stars of its
#'   p-value; then the importance of each variable.
#' @export
print.summary.tekrin <- function(x, top = x$top, digits = max(3L, getOption("digits") - 3L),
                                 ...) {
  check_top(top)
  writeLines(format_settings(x$settings))
  for (d in x$dimensions$dimension) {
    print_dimension(x, d, top, digits)
  }
  cat("---\nSignif. codes:  0 '***' 0.001 '**' 0.01 '*' 0.05 '.' 0.1 ' ' 1\n")

  cat("\nVariable importance (summed Akaike weights of the kept models holding it)\n")
  importance <- x$importance
  if (nrow(importance) == 0) {
    cat("No variable was kept.\n")
  } else {
    shown <- data.frame(variable = importance$variable,
                        importance = formatC(importance$importance, format = "f", digits = 3),
                        "kept models" = importance$models, check.names = FALSE)
    print(shown, row.names = FALSE, right = FALSE)
  }
  invisible(x)
}

# One dimension's best kept models: a row per model, a column per design
# column found in any of them, the estimate with its stars where the model
# has it.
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
  # Columns in the order of the variables' importance, so they read the same
  # way in every dimension.
  terms <- unique(coefficients[!is.na(coefficients$variable), c("term", "variable")])
  terms <- terms$term[order(match(terms$variable, x$importance$variable))]
  terms <- c("(Intercept)", terms)
  cells <- matrix("", nrow(models), length(terms), dimnames = list(models$rank, terms))
  stars <- as.character(stats::symnum(coefficients$p_value, corr = FALSE, na = FALSE,
                                      cutpoints = c(0, 0.001, 0.01, 0.05, 0.1, 1),
                                      symbols = c("***", "**", "*", ".", " ")))
  cells[cbind(coefficients$rank, match(coefficients$term, terms))] <-
    paste(formatC(coefficients$estimate, digits = digits, format = "g"), stars)
  print(cbind(AIC = formatC(models$AIC, format = "f", digits = 2),
              weight = formatC(models$weight, format = "f", digits = 3), cells),
        quote = FALSE, right = TRUE)
  if (dimension$kept > top) {
    hidden <- dimension$kept - nrow(models)
    cat(sprintf("... and %d more kept %s\n", hidden, ngettext(hidden, "model", "models")))
  }
}
