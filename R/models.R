#' The model-selection table of a search
#'
#' One row per fitted model, best first by the criterion of the final
#' choice, with what a statistician needs to compare them: the number of
#' parameters the criteria count (`df`), the log-likelihood, AIC, BIC and
#' EBIC, the difference from the best kept model and the weight of each kept
#' model among the kept models of all dimensions. The intercept-only model
#' comes as a reference row of dimension 0. `as.data.frame()` gives the same
#' table.
#'
#' The search itself keeps models by AIC in every dimension; the criterion
#' only decides among the kept models. BIC charges `log(n)` per parameter
#' instead of AIC's 2, with `n` the observations of non-zero weight. EBIC,
#' the extended BIC, adds `2 * gamma * log(choose(p, k))` for a model of `k`
#' of the `p` candidate variables: among thousands of candidates some noise
#' variable always lowers the AIC a little, and EBIC charges for having
#' looked at so many. Use AIC for prediction among few candidates, BIC to
#' find the true variables among few candidates, EBIC among many (see the
#' vignette for the figures).
#'
#' Weights are `exp(-delta / 2)` normalised over the kept models (Akaike
#' weights for AIC, their analogue for BIC and EBIC); models that were not
#' kept weigh 0. They read as the relative support for each kept model: a
#' model of weight 0.6 is three times as well supported as one of weight
#' 0.2. Models that were fitted but did not converge, or that reached fitted
#' values on the boundary, are flagged and ranked like the others; a model
#' that could not be fitted has no AIC and comes last.
#'
#' @param search A result of [tekrin()].
#' @param criterion What the final choice ranks by: `"AIC"`, `"BIC"` or
#'   `"EBIC"`. `NULL` (the default) takes the search's own (`criterion` of
#'   [tekrin()], by default AIC).
#' @param gamma The `gamma` of EBIC, a number of at least 0; `NULL` takes the
#'   search's own.
#' @return A data frame with the columns
#'   \describe{
#'     \item{`dimension`}{the number of variables (0 for the null model);}
#'     \item{`variables`}{the model's variables, joined by `" + "`;}
#'     \item{`df`}{the parameters the AIC counts: the rank of the fit, plus
#'       one for the dispersion of the gaussian, Gamma and inverse.gaussian
#'       families;}
#'     \item{`logLik`, `AIC`, `BIC`}{as [stats::logLik()], [stats::AIC()]
#'       and [stats::BIC()] give them for the glm;}
#'     \item{`EBIC`}{BIC plus `2 * gamma * log(choose(p, k))`;}
#'     \item{`delta`}{the criterion minus its lowest value among the kept
#'       models;}
#'     \item{`weight`}{the weight among the kept models (0 for the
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
models <- function(search, criterion = NULL, gamma = NULL) {
  if (!inherits(search, "tekrin")) stop_tekrin("`search` must be a result of tekrin()")
  choice <- choice_of(search, criterion, gamma)
  fitted <- fitted_models(search)
  null <- attr(search, "null_model")
  if (!is.null(null)) {
    fitted <- rbind(fitted, data.frame(
      dimension = 0L, variables = "(intercept only)", df = null$df, AIC = null$AIC, kept = FALSE,
      aliased = FALSE, converged = TRUE, fitted = TRUE, boundary = FALSE, subsampled = FALSE,
      row = NA_integer_))
  }
  fitted$logLik <- fitted$df - fitted$AIC / 2
  fitted$BIC <- fitted$AIC + (log(nobs.tekrin(search)) - 2) * fitted$df
  fitted$EBIC <- fitted$BIC + 2 * choice$gamma *
    lchoose(length(variable_labels(search)), fitted$dimension)
  value <- fitted[[choice$criterion]]
  best <- if (any(fitted$kept)) min(value[fitted$kept]) else NA_real_
  fitted$delta <- value - best
  fitted$weight <- akaike_weights(fitted$delta, fitted$kept)
  columns <- c("dimension", "variables", "df", "logLik", "AIC", "BIC", "EBIC", "delta", "weight",
               "kept", "aliased", "converged", "fitted", "boundary", "subsampled", "row")
  ranked <- fitted[order(value, fitted$dimension, fitted$row, na.last = TRUE), columns]
  rownames(ranked) <- NULL
  attr(ranked, "criterion") <- choice$criterion
  ranked
}

# EBIC's gamma unless told otherwise; bench/recovery.R shows why.
default_gamma <- 1

# The criterion of the final choice, and EBIC's gamma: as given, else the
# search's own, else AIC and the default gamma.
choice_of <- function(search, criterion, gamma) {
  if (is.null(criterion)) criterion <- attr(search, "criterion")
  if (is.null(gamma)) gamma <- attr(search, "gamma")
  check_choice(if (is.null(criterion)) "AIC" else criterion,
               if (is.null(gamma)) default_gamma else gamma)
}

check_choice <- function(criterion, gamma) {
  criteria <- c("AIC", "BIC", "EBIC")
  if (identical(criterion, criteria)) criterion <- "AIC"
  if (!is.character(criterion) || length(criterion) != 1 || !criterion %in% criteria) {
    stop_tekrin('`criterion` must be "AIC", "BIC" or "EBIC"')
  }
  if (!is.numeric(gamma) || length(gamma) != 1 || is.na(gamma) || gamma < 0) {
    stop_tekrin("`gamma` must be a single number of at least 0")
  }
  list(criterion = criterion, gamma = as.double(gamma))
}

#' @rdname models
#' @param x A result of [tekrin()].
#' @param row.names,optional Ignored; present for the generic.
#' @param ... Passed to `models()`: `criterion`, `gamma`.
#' @export
as.data.frame.tekrin <- function(x, row.names = NULL, optional = FALSE, ...) models(x, ...)

#' How much support each variable has among the kept models
#'
#' The importance of a variable is the sum of the weights (Akaike weights,
#' or their analogue for the criterion of the final choice) of the kept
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
variable_importance <- function(search, criterion = NULL, gamma = NULL) {
  importance_from(search, models(search, criterion, gamma))
}

# Each variable's summed weight over the kept models of a models() table.
importance_from <- function(search, table) {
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
  sizes <- lengths(variable_members(search))
  do.call(rbind, lapply(seq_along(search$lst_AIC), function(d) {
    variables <- search$lst_var_mat[[d]]
    beta <- search$lst_estimated_beta[[d]]
    m <- nrow(variables)
    columns <- as.integer(rowSums(matrix(sizes[variables], m))) + 1L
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
