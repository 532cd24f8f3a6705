#' The model-selection table of a search
#'
#' One row per fitted model, lowest AIC first, with what a statistician
#' needs to compare them: the number of parameters the AIC counts (`df`),
#' the log-likelihood, the AIC, its difference from the best kept model and
#' the Akaike weight of each kept model among the kept models of all
#' dimensions. The intercept-only model comes as a reference row of
#' dimension 0. `as.data.frame()` gives the same table.
#'
#' Akaike weights are `exp(-delta / 2)` normalised over the kept models;
#' models that were not kept weigh 0. They read as the relative support for
#' each kept model: a model of weight 0.6 is three times as well supported
#' as one of weight 0.2. Models that were fitted but did not converge, or
#' that reached fitted values on the boundary, are flagged and ranked like
#' the others; a model that could not be fitted has no AIC and comes last.
#'
#' @param search A result of [tekrin()].
#' @return A data frame with the columns
#'   \describe{
#'     \item{`dimension`}{the number of variables (0 for the null model);}
#'     \item{`variables`}{the model's variables, joined by `" + "`;}
#'     \item{`df`}{the parameters the AIC counts: the rank of the fit, plus
#'       one for the dispersion of the gaussian, Gamma and inverse.gaussian
#'       families;}
#'     \item{`logLik`, `AIC`}{as [stats::logLik()] and [stats::AIC()] give
#'       them for the glm;}
#'     \item{`delta`}{AIC minus the lowest AIC of the kept models;}
#'     \item{`weight`}{the Akaike weight among the kept models (0 for the
#'       others);}
#'     \item{`kept`}{whether the search kept the model in its dimension;}
#'     \item{`aliased`}{whether some of its columns were aliased (`NA`
#'       coefficients);}
#'     \item{`converged`, `fitted`}{whether its fit converged, and whether it
#'       could be fitted at all;}
#'     \item{`boundary`}{whether fitted probabilities (binomial) or rates
#'       (poisson) reached 0 or 1;}
#'     \item{`subsampled`}{whether its dimension fitted a random subsample of
#'       its candidates;}
#'     \item{`row`}{its row in the dimension's matrices of the result.}
#'   }
#' @seealso [variable_importance()], [get_model()] to refit one of them.
#' @examples
#' births <- MASS::birthwt
#' births$race <- factor(births$race, labels = c("white", "black", "other"))
#' search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = births,
#'                  p_max = 3, alpha = 0.5, threads = 1)
#' head(models(search))
#' # the kept models with most of the support
#' kept <- models(search)[models(search)$kept, ]
#' kept[cumsum(kept$weight) <= 0.95, c("variables", "AIC", "delta", "weight")]
#' @export
models <- function(search) {
  if (!inherits(search, "tekrin")) stop("`search` must be a result of tekrin()", call. = FALSE)
  fitted <- fitted_models(search)
  null <- attr(search, "null_model")
  if (!is.null(null)) {
    fitted <- rbind(fitted, data.frame(
      dimension = 0L, variables = "(intercept only)", df = null$df, AIC = null$AIC, kept = FALSE,
      aliased = FALSE, converged = TRUE, fitted = TRUE, boundary = FALSE, subsampled = FALSE,
      row = NA_integer_))
  }
  best <- if (any(fitted$kept)) min(fitted$AIC[fitted$kept]) else NA_real_
  fitted$logLik <- fitted$df - fitted$AIC / 2
  fitted$delta <- fitted$AIC - best
  fitted$weight <- akaike_weights(fitted$delta, fitted$kept)
  columns <- c("dimension", "variables", "df", "logLik", "AIC", "delta", "weight", "kept",
               "aliased", "converged", "fitted", "boundary", "subsampled", "row")
  ranked <- fitted[order(fitted$AIC, fitted$dimension, fitted$row, na.last = TRUE), columns]
  rownames(ranked) <- NULL
  ranked
}

#' @rdname models
#' @param x A result of [tekrin()].
#' @param row.names,optional Ignored; present for the generic.
#' @param ... Ignored.
#' @export
as.data.frame.tekrin <- function(x, row.names = NULL, optional = FALSE, ...) models(x)

#' How much support each variable has among the kept models
#'
#' The importance of a variable is the sum of the Akaike weights of the kept
#' models that hold it: 1 when every kept model with any support holds it,
#' near 0 when only poorly supported models do. Unlike a count of models, it
#' does not depend on how many models a dimension happened to keep.
#'
#' @inheritParams models
#' @return A data frame with one row per variable kept in dimension 1 (no
#'   other variable enters any model), most important first: `variable`, its
#'   `importance` (from 0 to 1) and the number of kept `models` that hold it.
#' @seealso [models()] for the weights, `plot(search, which = "importance")`.
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' variable_importance(tekrin(X, y, p_max = 3, alpha = 0.5, threads = 1))
#' @export
variable_importance <- function(search) {
  table <- models(search)
  kept <- table[table$kept, ]
  candidates <- as.vector(search$vec_selected_variables_dimension_1)
  holds <- matrix(FALSE, nrow(kept), length(candidates))
  for (i in seq_len(nrow(kept))) {
    holds[i, ] <- candidates %in% search$lst_var_mat[[kept$dimension[i]]][kept$row[i], ]
  }
  importance <- data.frame(variable = variable_labels(search)[candidates],
                           importance = as.vector(crossprod(holds, kept$weight)),
                           models = as.integer(colSums(holds)))
  importance <- importance[order(-importance$importance, -importance$models), ]
  rownames(importance) <- NULL
  importance
}

# Every fitted model of every dimension, in the order the search fitted them.
fitted_models <- function(search) {
  labels <- variable_labels(search)
  flags <- attr(search, "flags")
  candidates <- attr(search, "candidates")
  extra <- dispersion_parameters(family.tekrin(search))
  do.call(rbind, lapply(seq_along(search$lst_AIC), function(d) {
    variables <- search$lst_var_mat[[d]]
    beta <- search$lst_estimated_beta[[d]]
    m <- nrow(variables)
    columns <- vapply(seq_len(m), function(i) length(model_columns(search, d, i)), integer(1)) + 1L
    # a result of the registered routine has no flags: read them off its numbers
    rank <- if (is.null(flags)) rowSums(!is.na(beta)) else flags[[d]][, "rank"]
    fitted <- if (is.null(flags)) !is.nan(search$lst_AIC[[d]][, 1]) else flags[[d]][, "fitted"] == 1L
    data.frame(
      dimension = rep(d, m), variables = model_labels(variables, labels),
      df = ifelse(fitted, as.numeric(rank + extra), NA_real_), AIC = search$lst_AIC[[d]][, 1],
      kept = is_kept(search, d), aliased = fitted & rank < columns,
      converged = if (is.null(flags)) fitted else flags[[d]][, "converged"] == 1L,
      fitted = fitted,
      boundary = if (is.null(flags)) rep(FALSE, m) else flags[[d]][, "boundary"] == 1L,
      subsampled = rep(!is.null(candidates) && candidates[d] > m, m),
      row = seq_len(m))
  }))
}

# exp(-delta / 2) over the kept models, normalised to sum to 1.
akaike_weights <- function(delta, kept) {
  support <- ifelse(kept & is.finite(delta), exp(-delta / 2), 0)
  if (sum(support) == 0) return(support)
  support / sum(support)
}
