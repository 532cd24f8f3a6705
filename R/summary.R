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
#' @param set `NULL`, or a confidence set: show only models among the best
#'   that carry this share of the weight (as 0.95; see [models()]).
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
#' # only the models of the 95 % confidence set
#' summary(search, set = 0.95)
#' @export
summary.tekrin <- function(object, top = 5, criterion = NULL, gamma = NULL, prior = NULL,
                           set = NULL, ...) {
  check_top(top)
  check_set(set)
  table <- models(object, criterion, gamma, prior)
  chosen <- attr(table, "criterion")
  shown_set <- if (is.null(set)) rep(TRUE, nrow(table)) else in_confidence_set(table$weight, set)
  fitted <- table[table$dimension > 0, ]
  ranked <- fitted[!is.na(fitted$delta) & shown_set[table$dimension > 0], ]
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
  owner <- rep(labels, lengths(members))[order(as.integer(unlist(members)))]
  # (a fitting function's models keep their coefficients in their own fits)
  stored <- !is_function_model(family.tekrin(object))
  if (!stored) shown <- shown[0, ]
  coefficients <- do.call(rbind, c(
    list(data.frame(dimension = integer(), rank = integer(), term = character(),
                    variable = character(), estimate = numeric(), p_value = numeric())),
    lapply(seq_len(nrow(shown)), function(i) {
      d <- shown$dimension[i]
      record <- record_of(object, shown$refined[i])
      used <- model_columns(object, d, shown$row[i], shown$refined[i], members)
      slots <- model_slots(object, used)
      fixed <- length(record_names(object, used)) - length(used)
      data.frame(dimension = d, rank = shown$rank[i], term = slots$names,
                 variable = rep(c(rep(NA, fixed), owner[used]), parameter_blocks(object))[slots$slots],
                 estimate = record$lst_estimated_beta[[d]][shown$row[i], slots$slots],
                 p_value = record$lst_p_value[[d]][shown$row[i], slots$slots])
    })))

  dims <- seq_len(max(fitted$dimension, length(object$lst_AIC)))
  searched <- vapply(dims, function(d) {
    if (d <= length(object$lst_AIC)) nrow(object$lst_AIC[[d]]) else 0L
  }, integer(1))
  candidates <- dimensions_of(object)$candidates
  structure(list(
    settings = header_settings(object),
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
    best = utils::head(table[!is.na(table$delta) & shown_set,
                             c("dimension", "variables", chosen, "delta", "weight", "refined")], 50),
    ranked = sum(!is.na(table$delta)),
    set = set,
    in_set = sum(!is.na(table$delta) & shown_set),
    importance = importance_from(object, table),
    averaged = if (stored) averaged_coefficients(object, table),
    chat = settings_of(object)$chat,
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
#' @param models,variables How many of the best models, and of the most
#'   important variables (and their averaged coefficients), `print()` shows.
#' @param digits The number of significant digits of the coefficients.
#' @return `print()` returns `x` invisibly. It shows what the search was run
#'   with, a line per dimension, the best models of every size by the
#'   criterion, the most important variables, and the model-averaged
#'   coefficients of their columns: a few screens at most, whatever the
#'   number of candidates. [models()], [variable_importance()] and
#'   [model_average()] give the full tables.
#' @export
print.summary.tekrin <- function(x, models = 10, variables = 15,
                                 digits = max(3L, getOption("digits") - 3L), ...) {
  check_count(models, "models")
  check_count(variables, "variables")
  writeLines(format_settings(x$settings))
  cat("\n")
  dims <- x$dimensions
  # dimensions past the search's only the refinement reached (stepping back
  # from the model of every candidate): one line for them all
  beyond <- dims$candidates == 0 & dims$fitted == 0 & dims$kept == 0 &
    dims$dimension > max(c(0, dims$dimension[dims$fitted > 0]))
  refined_beyond <- dims[beyond & dims$refined > 0, ]
  dims <- dims[!beyond, ]
  # a search that fitted every model kept all of them: its thresholds chose
  # nothing
  threshold <- if (!isTRUE(x$settings$exhaustive)) {
    c(sprintf("kept at %s <=", x$kept_by), ifelse(is.finite(dims$threshold),
                                                   format_aic(dims$threshold), "-"))
  }
  writeLines(aligned_lines(Filter(Negate(is.null), list(
    c("dimension", dims$dimension), c("candidates", format_counts(dims$candidates)),
    c("fitted", format_counts(dims$fitted)), c("kept", format_counts(dims$kept)),
    threshold, c("refined", format_counts(dims$refined))))))
  if (nrow(refined_beyond)) {
    cat(sprintf("  (and the refinement's %s of %d to %d variables)\n",
                counted(sum(refined_beyond$refined), "model"), min(refined_beyond$dimension),
                max(refined_beyond$dimension)))
  }

  best <- utils::head(x$best, models)
  among <- if (is.null(x$set)) sprintf("%s ranked models", format_count(x$ranked)) else
    sprintf("the %s models in the %s %% confidence set, of %s ranked", format_count(x$in_set),
            format(100 * x$set), format_count(x$ranked))
  cat(sprintf("\nThe %d best of %s by %s (models() lists them all):\n", nrow(best), among,
              x$criterion))
  # (what the weights are over, past an exhaustive search)
  if (isFALSE(attr(x$importance, "complete"))) {
    cat(strwrap(sprintf("Weights over %s.", attr(x$importance, "scope")), indent = 2, exdent = 2),
        sep = "\n")
  }
  if (nrow(best)) {
    lines <- aligned_lines(list(c("size", best$dimension), c(x$criterion, format_aic(best[[x$criterion]])),
                                c("delta", formatC(best$delta, format = "f", digits = 2)),
                                c("weight", formatC(best$weight, format = "f", digits = 3)),
                                c("variables", best$variables)),
                           left = c(FALSE, FALSE, FALSE, FALSE, TRUE))
    writeLines(fit_line(lines, 100))
  }

  importance <- utils::head(x$importance, variables)
  prior <- attr(x$importance, "prior")
  summed <- if (is.null(prior)) sprintf("summed %s weights", weight_name(x$criterion)) else
    sprintf("inclusion probabilities under the %s prior", prior)
  cat(sprintf("\nVariable importance, %s (the %d most important of %d):\n", summed,
              nrow(importance), nrow(x$importance)))
  writeLines(fit_line(aligned_lines(list(
    c("variable", importance$variable),
    c("importance", formatC(importance$importance, format = "f", digits = 3)),
    c("models", format_counts(importance$models))), left = c(TRUE, FALSE, FALSE)), 100))

  if (is.null(x$averaged)) {
    cat("\nmodel_average() refits the models of a fitting function to average their coefficients.\n")
    return(invisible(x))
  }
  averaged <- x$averaged[x$averaged$variable %in% c(NA, importance$variable), ]
  averaged <- averaged[order(match(averaged$variable, importance$variable, nomatch = 0)), ]
  chat <- if (is.null(x$chat)) "" else sprintf("; every model's variance scaled by c-hat %s",
                                               format(signif(x$chat, 4)))
  cat(sprintf("\nTheir model-averaged coefficients (full average by %s weight, 0 in a model without\nthe term%s; model_average() gives standard errors):\n",
              x$criterion, chat))
  writeLines(fit_line(aligned_lines(list(
    c("term", averaged$term), c("estimate", formatC(averaged$estimate, digits = digits, format = "g"))),
    left = c(TRUE, FALSE)), 100))
  invisible(x)
}

check_count <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || value < 0) {
    stop_tekrin(sprintf("`%s` must be a single number of at least 0", name))
  }
}

# "Akaike" for AIC; the other criteria's weights go by their own name.
weight_name <- function(criterion) if (criterion == "AIC") "Akaike" else criterion
