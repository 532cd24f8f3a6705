#' All fitted models of a tekrin search as a data frame
#'
#' One row per model fitted in any dimension, in the order the search fitted
#' them, ready for dplyr, ggplot2 or a spreadsheet.
#'
#' @param x A result of [tekrin()].
#' @param row.names,optional Ignored; present for the generic.
#' @param ... Ignored.
#' @return A data frame with the columns `dimension` (the number of variables
#'   in the model), `variables` (their names joined by `" + "`, in the order
#'   of the model's coefficients), `AIC`, and `kept` (`TRUE` for the models
#'   kept in their dimension).
#' @seealso [summary.tekrin()] for the kept models with their coefficients.
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' models <- as.data.frame(tekrin(X, y, p_max = 3, alpha = 0.5))
#' head(models)
#' # The kept models, best first within each dimension
#' kept <- models[models$kept, ]
#' kept[order(kept$dimension, kept$AIC), ]
#' @export
as.data.frame.tekrin <- function(x, row.names = NULL, optional = FALSE, ...) {
  labels <- variable_labels(x)
  per_dimension <- lapply(seq_along(x$lst_AIC), function(d) {
    fitted <- nrow(x$lst_var_mat[[d]])
    data.frame(dimension = rep(d, fitted),
               variables = model_labels(x$lst_var_mat[[d]], labels),
               AIC = x$lst_AIC[[d]][, 1],
               kept = is_kept(x, d))
  })
  do.call(rbind, per_dimension)
}
