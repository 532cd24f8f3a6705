#' Print the outcome of a tekrin search
#'
#' Shows what the search was run with (candidate variables, observations and
#' any removed for missing values, family and link, the engine, `alpha`,
#' `p_max`, `seed`), the best kept model of all dimensions with its AIC
#' beside the null model's, and for every searched dimension the models
#' fitted (out of how many candidates, when a random subsample was fitted),
#' the models kept and the best of them.
#'
#' @param x A result of [tekrin()].
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @seealso [models()] for every fitted model, [summary.tekrin()] for the kept
#'   models with their coefficients.
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' print(tekrin(X, y, p_max = 2, alpha = 0.5, threads = 1))
#' @export
print.tekrin <- function(x, ...) {
  table <- models(x)
  writeLines(format_settings(search_settings(x)))
  cat("\n")
  writeLines(format_best(table))
  cat("\n")
  writeLines(format_dimensions(x, table))
  invisible(x)
}

# The best kept model of all dimensions, beside the null model.
format_best <- function(table) {
  criterion <- attr(table, "criterion")
  kept <- table[table$kept, ]
  null <- table[[criterion]][table$dimension == 0]
  null_text <- if (length(null)) sprintf("; the null model's %s", format_aic(null)) else ""
  if (nrow(kept) == 0) return(sprintf("No model was kept%s.", null_text))
  c(fit_line(sprintf("Best model%s: %s", if (criterion == "AIC") "" else paste(" by", criterion),
                     kept$variables[1])),
    sprintf("  dimension %d, %s %s%s", kept$dimension[1], criterion,
            format_aic(kept[[criterion]][1]), null_text))
}

# One line per dimension: models fitted (of how many candidates), kept, best.
format_dimensions <- function(x, table) {
  dims <- seq_along(x$lst_AIC)
  candidates <- attr(x, "candidates")
  fitted <- vapply(x$lst_AIC, nrow, integer(1))
  fitted_text <- ifelse(!is.null(candidates) & candidates > fitted,
                        sprintf("%d of %d, random subsample", fitted, candidates),
                        as.character(fitted))
  if (is.null(candidates)) fitted_text <- as.character(fitted)
  best <- lapply(dims, function(d) {
    kept <- table[table$kept & table$dimension == d, ]
    if (nrow(kept)) kept[1, ] else NULL
  })
  criterion <- attr(table, "criterion")
  best_aic <- vapply(best, function(b) {
    if (is.null(b)) "-" else format_aic(b[[criterion]])
  }, character(1))
  best_model <- vapply(best, function(b) if (is.null(b)) "" else b$variables, character(1))
  columns <- list(
    c("dimension", as.character(dims)),
    c("fitted", fitted_text),
    c("kept", vapply(x$lst_index_selected_models, nrow, integer(1))),
    c(paste("best", criterion), best_aic))
  right <- vapply(columns, function(column) {
    formatC(column, width = max(nchar(column)))
  }, character(length(dims) + 1))
  right[, 2] <- formatC(columns[[2]], width = max(nchar(columns[[2]])), flag = "-")
  lines <- apply(matrix(right, ncol = length(columns)), 1, paste, collapse = "  ")
  fit_line(paste0(lines, "  ", c("best model", best_model)))
}

format_aic <- function(aic) ifelse(is.na(aic), "NA", formatC(aic, format = "f", digits = 2))

# Lines cut to 80 characters, the cut marked.
fit_line <- function(text, width = 80) {
  ifelse(nchar(text) > width, paste0(substr(text, 1, width - 3), "..."), text)
}
