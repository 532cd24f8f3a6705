#' Print the outcome of a tekrin search
#'
#' Shows what the search was run with (candidate variables, observations and
#' any removed for missing values, family and link, the engine, `alpha`,
#' `p_max`, `seed`), the best kept model of all dimensions with its AIC
#' beside the null model's, and for every searched dimension the models
#' fitted (out of how many candidates, when not all were: a random subsample,
#' or those whose score statistics promised),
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
  writeLines(format_settings(header_settings(x)))
  cat("\n")
  writeLines(format_best(table))
  cat("\n")
  writeLines(format_dimensions(x, table))
  invisible(x)
}

# The best model of all (the search's or its refinement's), beside the null
# model, and what the search alone had found when the refinement did better.
format_best <- function(table) {
  criterion <- attr(table, "criterion")
  fitted <- table[!is.na(table$delta), ]
  null <- table[[criterion]][table$dimension == 0]
  null_text <- if (length(null)) sprintf("; the null model's %s", format_aic(null)) else ""
  if (nrow(fitted) == 0) return(sprintf("No model has a value of %s%s.", criterion, null_text))
  best <- fitted[1, ]
  if (best$dimension == 0) null_text <- "; no candidate variable improves on it"
  by <- if (criterion == "AIC") "" else paste(" by", criterion)
  lines <- c(wrapped_line(sprintf("Best model%s: %s%s", by, best$variables, fit_marks(best))),
             sprintf("  dimension %d, %s %s%s", best$dimension, criterion,
                     format_aic(best[[criterion]]), null_text),
             fit_warnings(best, attr(table, "family"), !is.null(attr(table, "fitting"))))
  if (best$refined) {
    searched <- fitted[!fitted$refined & fitted$dimension > 0, ]
    lines <- c(lines, "  found by the refinement; the search alone found",
               wrapped_line(sprintf("  %s, %s %s", searched$variables[1], criterion,
                                    format_aic(searched[[criterion]][1]))))
  }
  lines
}

# One line per dimension: models fitted (of how many candidates), kept, the
# best of the dimension's search; then what the refinement fitted.
format_dimensions <- function(x, table) {
  dims <- seq_along(x$lst_AIC)
  candidates <- dimensions_of(x)$candidates
  fitted <- vapply(x$lst_AIC, nrow, integer(1))
  fitted_text <- if (is.null(candidates)) as.character(fitted) else {
    pruned <- dimensions_of(x)$pruned
    if (is.null(pruned)) pruned <- numeric(length(fitted))
    subsample <- candidates > fitted + pruned
    how <- ifelse(pruned > 0, ifelse(subsample, "screened subsample", "screened by score"),
                  "random subsample")
    ifelse(candidates > fitted, sprintf("%d of %s, %s", fitted,
                                        formatC(candidates, format = "d", big.mark = ","), how),
           as.character(fitted))
  }
  criterion <- attr(table, "criterion")
  searched <- table[!table$refined & table$dimension > 0 & !is.na(table$delta), ]
  best <- lapply(dims, function(d) {
    in_d <- searched[searched$dimension == d, ]
    if (nrow(in_d)) in_d[1, ] else NULL
  })
  best_value <- vapply(best, function(b) if (is.null(b)) "-" else format_aic(b[[criterion]]),
                       character(1))
  best_model <- vapply(best, function(b) {
    if (is.null(b)) "" else paste0(b$variables, fit_marks(b))
  }, character(1))
  columns <- list(
    c("dimension", as.character(dims)),
    c("fitted", fitted_text),
    c("kept", vapply(x$lst_index_selected_models, nrow, integer(1))),
    c(paste("best", criterion), best_value))
  lines <- fit_line(paste0(aligned_lines(columns), "  ", c("best model", best_model)))
  refined <- sum(table$refined)
  if (is.null(refined_of(x))) return(lines)
  ranked <- table[!is.na(table$delta), ]
  better <- nrow(ranked) > 0 && ranked$refined[1]
  sampler <- refined_of(x)$sampler
  c(lines, "", strwrap(sprintf("Refinement%s: %s fitted; %s",
                                if (is.null(sampler)) "" else " and sampler",
                                counted(refined, "more model"),
                                if (better) "it found a better model than the search's" else
                                  "none better than the search's best"), exdent = 2),
    strwrap(sprintf("Weights over %s.", weights_scope(x, nrow(ranked))), exdent = 2))
}

# Columns of text (each its header first) as lines, two spaces apart; each
# column right-aligned, or left-aligned where `left` says so.
aligned_lines <- function(columns, left = rep(FALSE, length(columns))) {
  cells <- mapply(function(column, to_left) {
    formatC(column, width = max(nchar(column)), flag = if (to_left) "-" else " ")
  }, columns, left, SIMPLIFY = FALSE)
  sub(" +$", "", do.call(paste, c(unname(cells), sep = "  ")))
}

# A mark after the name of a model whose fit is not to be trusted as it
# stands; fit_warnings() says in words what it means.
fit_marks <- function(rows) {
  marks <- ifelse(!rows$converged, "not converged", "")
  marks <- ifelse(rows$boundary, ifelse(nzchar(marks), paste0(marks, ", boundary"), "boundary"),
                  marks)
  ifelse(nzchar(marks), sprintf(" [%s]", marks), "")
}

fit_warnings <- function(best, family, fitting_function = FALSE) {
  c(if (!best$converged) "  Its fit did not converge: its estimates and criterion are not final.",
    if (best$boundary) {
      if (fitting_function) {
        c("  Its fit is singular (a variance estimated at 0, or a correlation at +-1):",
          "  its random effects may be more than the data can tell apart.")
      } else if (identical(family, "cox")) {
        c("  A coefficient may be infinite: the partial likelihood converged before it",
          "  (a group without events, say).")
      } else if (identical(family, "poisson")) {
        "  Some of its fitted rates are numerically 0: estimates may be infinite."
      } else {
        c("  Some of its fitted probabilities are numerically 0 or 1: the data may be",
          "  separated and its estimates infinite.")
      }
    })
}

format_aic <- function(aic) ifelse(is.na(aic), "NA", formatC(aic, format = "f", digits = 2))

# A line too long for 80 characters (a model's name, which must be read
# whole) broken at its spaces, the rest indented.
wrapped_line <- function(text, width = 80) {
  indent <- nchar(sub("^( *).*", "\\1", text))
  strwrap(text, width = width, indent = indent, exdent = indent + 4L)
}

# Lines cut to 80 characters, the cut marked.
fit_line <- function(text, width = 80) {
  ifelse(nchar(text) > width, paste0(substr(text, 1, width - 3), "..."), text)
}
