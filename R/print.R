#' Print the outcome of a tekrin search
#'
#' For every searched dimension, shows how many models were fitted and kept
#' and the kept model with the lowest AIC.
#'
#' @param x A result of [tekrin()].
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' print(tekrin(X, y, p_max = 2, alpha = 0.5))
#' @export
print.tekrin <- function(x, ...) {
  names_of <- variable_labels(x)
  kept_dim_1 <- names_of[x$vec_selected_variables_dimension_1]
  cat("tekrin search:", nrow(x$X), "observations,", ncol(x$X), "candidate variables,",
      "alpha =", format(x$alpha), "\n")
  cat("Kept in dimension 1:",
      if (length(kept_dim_1)) paste(kept_dim_1, collapse = ", ") else "none", "\n\n")

  dims <- seq_along(x$lst_AIC)
  best <- vapply(dims, function(d) best_kept_row(x, d), integer(1))
  overview <- data.frame(
    dimension = dims,
    fitted = vapply(x$lst_AIC, nrow, integer(1)),
    kept = vapply(x$lst_index_selected_models, nrow, integer(1)),
    # an NA row (nothing kept) reads as an NA AIC
    best_AIC = mapply(function(aic, row) aic[row, 1], x$lst_AIC, best),
    best_model = mapply(function(models, row) {
      if (is.na(row)) "" else paste(names_of[models[row, ]], collapse = " + ")
    }, x$lst_var_mat, best)
  )
  print(overview, row.names = FALSE, right = FALSE)
  invisible(x)
}

variable_labels <- function(x) {
  labels <- attr(x, "variable_names")
  if (is.null(labels)) labels <- paste0("X", seq_len(ncol(x$X)))
  labels
}

best_kept_row <- function(x, d) {
  kept <- x$lst_index_selected_models[[d]]
  if (length(kept) == 0) return(NA_integer_)
  kept[which.min(x$lst_AIC[[d]][kept, 1])]
}
