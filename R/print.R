#' Print the outcome of a tekrin search
#'
#' Shows what the search was run with (observations, candidate variables,
#' family and link, `alpha`, `p_max`, `seed`), the variables kept in
#' dimension 1, and for every searched dimension how many models were fitted
#' and kept and the kept model with the lowest AIC. Variables are shown by
#' the column names of `X`, or as `X1`, `X2`, ... when it had none.
#'
#' @param x A result of [tekrin()].
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @seealso [summary.tekrin()] for every kept model with its coefficients.
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' print(tekrin(X, y, p_max = 2, alpha = 0.5))
#' @export
print.tekrin <- function(x, ...) {
  labels <- variable_labels(x)
  kept_dim_1 <- labels[x$vec_selected_variables_dimension_1]
  writeLines(format_settings(search_settings(x)))
  writeLines(strwrap(paste("Kept in dimension 1:",
                           if (length(kept_dim_1)) paste(kept_dim_1, collapse = ", ") else "none"),
                     exdent = 2))
  cat("\n")

  dims <- seq_along(x$lst_AIC)
  best <- vapply(dims, function(d) ranked_kept_rows(x, d)[1], integer(1))
  overview <- data.frame(
    dimension = dims,
    fitted = vapply(x$lst_AIC, nrow, integer(1)),
    kept = vapply(x$lst_index_selected_models, nrow, integer(1)),
    # an NA row (nothing kept) reads as an NA AIC and an empty model
    best_AIC = mapply(function(aic, row) aic[row, 1], x$lst_AIC, best),
    best_model = mapply(function(models, row) {
      if (is.na(row)) "" else model_labels(models[row, , drop = FALSE], labels)
    }, x$lst_var_mat, best)
  )
  print(overview, row.names = FALSE, right = FALSE)
  invisible(x)
}
