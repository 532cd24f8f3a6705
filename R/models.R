#' The model-selection table of a search
#'
#' One row per fitted model, best first by the criterion of the final
#' choice, with what a statistician needs to compare them: the number of
#' parameters the criteria count (`df`), the log-likelihood, AIC, BIC and
#' EBIC, the difference from the best model and the weight of each model
#' among all the models ranked. The models of the search come with those of
#' its refinement (`refined`) and the null model (dimension 0: the intercept
#' and any forced terms), which is ranked, weighted and chosen like any
#' other. Where the search was exhaustive the table holds every subset of
#' the candidates, `2^p` models with the null model. `as.data.frame()` gives
#' the same table.
#'
#' The search keeps models by AIC in every dimension; the criterion decides
#' the final choice among every model fitted. BIC charges `log(n)` per
#' parameter instead of AIC's 2, with `n` the observations [stats::logLik()]
#' counts for the glm: every row the search used, rows of zero weight
#' included, so that the table's BIC is `BIC(get_model(search))`. EBIC, AICc
#' and QAICc take the same `n`. EBIC, the extended BIC, adds `2 * gamma * log(choose(p, k))` for a
#' model of `k` of the `p` candidate variables: among thousands of
#' candidates some noise variable always lowers the AIC a little, and EBIC
#' charges for having looked at so many. Use AIC for prediction among few
#' candidates, BIC to find the true variables among few candidates, EBIC
#' among many (see the vignette for the figures). QAIC, for overdispersed
#' binomial and poisson responses, divides -2 log-likelihood by the variance
#' inflation c-hat and counts c-hat as a parameter: `-2 logLik / chat + 2
#' (df + 1)`; its column is there when the search ranked by it.
#'
#' AICc corrects AIC for small samples: `AIC + 2 K (K + 1) / (n - K - 1)`,
#' with `K` the parameters `logLik()` counts (`df`: the rank, and the
#' dispersion of the gaussian, Gamma and inverse.gaussian families), and
#' QAICc does the same to QAIC with `K = df + 1` (c-hat counted). Prefer them
#' to AIC when `n / K` is small (below about 40). Where `n - K - 1 <= 0`
#' they are undefined: such a model gets `NA`, is not ranked, and one
#' message says how many there are. The search never chooses AICc by itself; ask
#' for it with `criterion = "AICc"`.
#'
#' Weights are `exp(-delta / 2)` normalised over every ranked model (Akaike
#' weights for AIC, their analogue for the other criteria): the relative
#' support for each model, so that a model of weight 0.6 is three times as
#' well supported as one of weight 0.2. Every `delta` is at least 0 and the
#' weights sum to 1; the models holding 95 % of the support are
#' `models(search, set = 0.95)`. When the search did not fit every model
#' (a guided search: it kept only some models to grow, or fitted a random
#' subsample of a dimension), a sampler over the model space runs after its
#' refinement: four seeded Markov chains whose stationary distribution is
#' each model's weight (Metropolis moves that add, remove or swap one
#' variable, within the rules and `p_max`), until every variable's
#' importance has a Monte Carlo error (by batch means over the chains)
#' under 0.01, or its work is spent (half the search's, and at least 500
#' small fits), or no chain has moved in 2,048 steps (R's random numbers are
#' left as they were). The models it fits
#' join the table, so that the weights, normalised over the distinct models
#' fitted, estimate those over the whole model space, as BAS's sampler
#' does; `print()`, `summary()`, [variable_importance()] and
#' [model_average()] say over what their weights are.
#' `options(tekrin.sampler = FALSE)` leaves the sampler out (the weights are
#' then those of the models the search fitted). Models that did not converge, or
#' that reached fitted values on the boundary, are flagged and ranked like
#' the others; a model that could not be fitted has no AIC and comes last.
#'
#' A model whose design is rank-deficient (`aliased`: some of its columns
#' are linear combinations of the others, as a factor interaction with empty
#' cells has) is fitted, ranked and weighted as [stats::glm()] fits it: the
#' aliased coefficients are `NA` and `df` counts the rank, so its AIC is that
#' of its independent columns. Candidates that are constant or copies of
#' another add nothing to any model and are left out before the search (a
#' message names them).
#'
#' @param search A result of [tekrin()].
#' @param criterion What the final choice ranks by: `"AIC"`, `"AICc"`,
#'   `"BIC"`, `"EBIC"`, or `"QAIC"` and `"QAICc"` for a search that ranked by
#'   one of them. `NULL` (the default) takes the search's own (`criterion` of
#'   [tekrin()]).
#' @param gamma The `gamma` of EBIC, a number of at least 0; `NULL` takes the
#'   search's own.
#' @param prior `NULL` (the default) for weights without a prior, or a prior
#'   over models ([uniform_prior()], [bernoulli_prior()], [beta_binomial()]):
#'   each weight is then multiplied by its model's prior mass before they
#'   are normalised (under BIC, posterior model probabilities), the table is
#'   sorted by weight and gains a `prior` column.
#' @param occam `NULL`, or Occam's window: only the models whose weight is
#'   at least `1 / occam` of the best's (20 is usual), their weights
#'   normalised again among themselves.
#' @param set `NULL`, or a confidence set: only the best models that carry
#'   this share of the weight (as 0.95), the one that reaches it included.
#' @param extra `NULL`, or more columns, as MuMIn's `dredge(extra = )`:
#'   `"R2"`, the likelihood-ratio R^2 against the null model, `1 -
#'   exp(-2 (logLik - logLik0) / n)`, and `"adjR2"`, Nagelkerke's rescaling of
#'   it to a maximum of 1 (both from the table, no refit); or a function of
#'   a fitted model (as [get_model()] returns it) giving a number or a named
#'   vector of numbers, applied to each model of the table, refitted (at
#'   most 2,000 of them: narrow the table with `set` or `occam`); or a named
#'   list of these. A column per name.
#' @return A data frame with the columns
#'   \describe{
#'     \item{`dimension`}{the number of variables (0 for the null model);}
#'     \item{`variables`}{the model's variables, joined by `" + "`;}
#'     \item{`df`}{the parameters the AIC counts: the rank of the fit, plus
#'       one for the dispersion of the gaussian, Gamma and inverse.gaussian
#'       families;}
#'     \item{`logLik`, `AIC`, `BIC`}{as [stats::logLik()], [stats::AIC()]
#'       and [stats::BIC()] give them for the glm;}
#'     \item{`AICc`}{AIC corrected for small samples (`NA` where `n - K - 1
#'       <= 0`);}
#'     \item{`EBIC`}{BIC plus `2 * gamma * log(choose(p, k))`;}
#'     \item{`QAIC`, `QAICc`}{with its c-hat, for a search that ranked by
#'       QAIC or QAICc;}
#'     \item{`delta`}{the criterion minus its lowest value (`NA` for a
#'       model without a value of the criterion, which is not ranked);}
#'     \item{`prior`}{with a prior, each model's prior probability among
#'       the ranked models;}
#'     \item{`weight`}{the weight among all the ranked models (with a prior,
#'       the posterior probability under BIC);}
#'     \item{`kept`}{whether the search kept the model in its dimension (to
#'       grow it further);}
#'     \item{`refined`}{whether the refinement after the search fitted it;}
#'     \item{`aliased`}{whether some of its columns were aliased (`NA`
#'       coefficients);}
#'     \item{`converged`, `fitted`}{whether its fit converged, and whether it
#'       could be fitted at all;}
#'     \item{`boundary`}{whether fitted probabilities (binomial) or rates
#'       (poisson) reached 0 or 1;}
#'     \item{`subsampled`}{whether its dimension fitted a random subsample of
#'       its candidates (candidates screened out by their scores aside);}
#'     \item{`row`}{its row in the dimension's matrices of the result (of
#'       the refinement's, for a refined model);}
#'     \item{...}{and a column per statistic `extra` asks for.}
#'   }
#' @seealso [variable_importance()], [get_model()] to refit one of them.
#' @examples
#' births <- MASS::birthwt
#' births$race <- factor(births$race, labels = c("white", "black", "other"))
#' search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = births,
#'                  threads = 1)
#' head(models(search))
#' # the 95 % confidence set of models
#' models(search, set = 0.95)
#' # posterior model probabilities under BIC and a beta-binomial prior, in
#' # Occam's window
#' models(search, criterion = "BIC", prior = beta_binomial(), occam = 20)
#' # more columns: the likelihood-ratio R^2, and the deviance of each glm
#' models(search, set = 0.5, extra = list("R2", deviance = deviance))
#' @export
models <- function(search, criterion = NULL, gamma = NULL, prior = NULL, occam = NULL,
                   set = NULL, extra = NULL) {
  if (!inherits(search, "tekrin")) stop_tekrin("`search` must be a result of tekrin()")
  choice <- choice_of(search, criterion, gamma)
  prior <- check_prior(prior)
  check_occam(occam)
  check_set(set)
  # Columns until the end: a data frame built and indexed row-wise costs
  # most of models()' time on small searches.
  null <- null_model_of(search)
  # the null model is the baseline every model is weighed against: a rule
  # (rule = dis: dis in every model) is asked of the models that hold
  # candidates only
  null_row <- if (!is.null(null)) {
    list(dimension = 0L, variables = null_label(search), rank = null$df -
           dispersion_parameters(family.tekrin(search)), df = null$df, AIC = null$AIC,
         kept = FALSE, refined = FALSE, aliased = FALSE, converged = TRUE, fitted = TRUE,
         boundary = FALSE, subsampled = FALSE, row = NA_integer_)
  }
  fitted <- fitted_models(search, null_row)
  fitted$logLik <- fitted$df - fitted$AIC / 2
  kinds <- c("AICc", "BIC", "EBIC", if (!is.null(settings_of(search)$chat)) c("QAIC", "QAICc"))
  for (kind in kinds) fitted[[kind]] <- criterion_column(search, fitted, kind, choice$gamma)
  value <- fitted[[choice$criterion]]
  undefined <- sum(fitted$fitted & !is.na(fitted$AIC) & is.na(value))
  if (undefined > 0 && choice$criterion %in% small_sample_criteria) {
    message(sprintf(paste("tekrin: %s is undefined for %d %s with n - K - 1 <= 0 (n = %d",
                          "observations, K parameters); they are not ranked"),
                    choice$criterion, undefined, ngettext(undefined, "model", "models"),
                    as.integer(criterion_nobs(search))))
  }
  # A rank-deficient model is ranked as glm() fits it: by its rank. Models
  # smaller than p_min were fitted, for the search to grow from, not ranked.
  ranked <- is.finite(value) & fitted$dimension >= smallest_ranked(search)
  best <- if (any(ranked)) min(value[ranked]) else NA_real_
  fitted$delta <- ifelse(ranked, value - best, NA_real_)
  # A prior's mass multiplies each weight (on the log scale, so that a
  # search of thousands of candidates does not underflow).
  log_prior <- if (is.null(prior)) 0 else {
    prior$log_mass(fitted$dimension, length(variable_labels(search)))
  }
  log_weight <- ifelse(ranked, -fitted$delta / 2 + log_prior, -Inf)
  fitted$weight <- if (any(ranked)) exp(log_weight - max(log_weight)) else rep(0, length(value))
  if (any(ranked)) fitted$weight <- fitted$weight / sum(fitted$weight)
  if (!is.null(prior)) {
    mass <- ifelse(ranked, exp(log_prior - max(log_prior[ranked])), 0)
    fitted$prior <- if (any(ranked)) mass / sum(mass) else mass
  }
  columns <- c("dimension", "variables", "df", "logLik", "AIC", kinds, "delta",
               if (!is.null(prior)) "prior", "weight", "kept", "refined", "aliased", "converged",
               "fitted", "boundary", "subsampled", "row")
  # with a prior, the most probable first
  ranks <- order(!ranked, if (is.null(prior)) value else -fitted$weight, value, fitted$dimension,
                 fitted$refined, fitted$row, na.last = TRUE)
  table <- list2DF(lapply(fitted[columns], `[`, ranks))
  table <- with_extra(search, within_window(table, occam, set), extra)
  attr(table, "criterion") <- choice$criterion
  attr(table, "family") <- family.tekrin(search)$family
  attr(table, "fitting") <- family.tekrin(search)$fitting
  attr(table, "prior") <- prior$name
  table
}

# The ranked models in Occam's window (those whose weight is at least 1 /
# `occam` of the best's, their weights normalised again among themselves),
# then the confidence set: the best models carrying `set` of the weight (the
# one that reaches it included). Neither: the table as it is.
within_window <- function(table, occam, set) {
  if (!is.null(occam)) {
    inside <- table$weight > 0 & table$weight >= max(table$weight) / occam
    table <- table[inside, , drop = FALSE]
    table$weight <- table$weight / sum(table$weight)
  }
  if (!is.null(set)) table <- table[in_confidence_set(table$weight, set), , drop = FALSE]
  rownames(table) <- NULL
  table
}

# Which models of a table (sorted best first) are in the confidence set:
# the best carrying `set` of the weight, the one that reaches it included.
in_confidence_set <- function(weight, set) {
  weight > 0 & cumsum(weight) - weight < set
}

check_occam <- function(occam) {
  if (is.null(occam)) return(invisible())
  if (!is.numeric(occam) || length(occam) != 1 || is.na(occam) || occam < 1) {
    stop_tekrin("`occam` must be NULL or a single number of at least 1, as 20")
  }
}

check_set <- function(set) {
  if (is.null(set)) return(invisible())
  if (!is.numeric(set) || length(set) != 1 || is.na(set) || set <= 0 || set > 1) {
    stop_tekrin("`set` must be NULL or a single number in (0, 1], as 0.95")
  }
}

# The smallest model of a search: the intercept, and any forced terms.
null_label <- function(search) {
  forced <- forced_labels(search)
  if (!has_intercept(family.tekrin(search))) {
    return(if (length(forced)) paste(forced, collapse = " + ") else "(no covariates)")
  }
  if (length(forced)) paste(c("(intercept)", forced), collapse = " + ") else "(intercept only)"
}

# A criterion of every row of a fitted-models table, as the search computes it.
criterion_column <- function(search, table, kind, gamma) {
  family <- family.tekrin(search)
  chat <- settings_of(search)$chat
  parts <- criterion_parts(kind, gamma, family, criterion_nobs(search),
                           length(variable_labels(search)), if (is.null(chat)) 1 else chat)
  values <- .criterion_values(table$AIC, table$df - parts$extra, as.double(table$dimension), parts)
  values[is.nan(values)] <- NA_real_
  values
}

# The n of BIC, EBIC, AICc and QAICc: the observations logLik() counts for
# the glm, every row used (rows of zero weight too), as BIC(glm) has it; a
# Cox model's events, as BIC(coxph) has it; what a fitting function's
# logLik() counts.
criterion_nobs <- function(search) {
  if (!is.null(data_of(search)$nobs)) return(data_of(search)$nobs)
  response <- data_of(search)$response
  if (is.null(response)) return(nrow(search$X))
  criterion_rows(family.tekrin(search), response, data_of(search)$weights)
}

# The criterion of the final choice, and EBIC's gamma: as given, else the
# search's own, else AIC and the gamma a search would choose.
choice_of <- function(search, criterion, gamma) {
  if (is.null(criterion)) criterion <- settings_of(search)$criterion
  if (is.null(gamma)) gamma <- settings_of(search)$gamma
  if (is.null(gamma)) gamma <- chosen_gamma(criterion_nobs(search), length(variable_labels(search)))
  choice <- check_choice(if (is.null(criterion)) "AIC" else criterion, gamma)
  if (choice$criterion %in% chat_criteria && is.null(settings_of(search)$chat)) {
    stop_tekrin(sprintf('this search has no c-hat: search with criterion = "%s" to rank by %s',
                        choice$criterion, choice$criterion))
  }
  choice
}

# The criteria that scale the likelihood by c-hat, and those that correct
# AIC for small samples.
chat_criteria <- c("QAIC", "QAICc")
small_sample_criteria <- c("AICc", "QAICc")

check_choice <- function(criterion, gamma) {
  criteria <- c("AIC", "AICc", "BIC", "EBIC", "QAIC", "QAICc")
  if (!is.character(criterion) || length(criterion) != 1 || !criterion %in% criteria) {
    stop_tekrin(sprintf("`criterion` must be %s", quoted_choices(criteria)))
  }
  if (is.null(gamma)) return(list(criterion = criterion, gamma = NULL))
  if (!is.numeric(gamma) || length(gamma) != 1 || !is.finite(gamma) || gamma < 0) {
    stop_tekrin("`gamma` must be NULL or a single finite number of at least 0")
  }
  list(criterion = criterion, gamma = as.double(gamma))
}

#' @rdname models
#' @param x A result of [tekrin()].
#' @param row.names,optional Ignored; present for the generic.
#' @param ... Passed to `models()`: `criterion`, `gamma`.
#' @export
as.data.frame.tekrin <- function(x, row.names = NULL, optional = FALSE, ...) models(x, ...)

#' How much support each variable has among the fitted models
#'
#' The importance of a variable is the sum of the weights (Akaike weights,
#' or their analogue for the criterion of the final choice) of the fitted
#' models that hold it: near 1 when every well supported model holds it,
#' near 0 when only poorly supported models do, and 0 when no fitted model
#' holds it. Unlike a count of models, it does not depend on how many models
#' a dimension happened to fit.
#'
#' The weights are those of the models fitted. When the search did not fit
#' every model of up to `p_max` variables (it kept only some models to grow,
#' or fitted a random subsample of a dimension), the sampler over the model
#' space (see [models()]) fitted the models its chains visited, and the
#' importance estimates that over every model, with each variable's Monte
#' Carlo error (`mc_error`); the result says so. Without the sampler
#' (`refine = FALSE`) it is computed over an incomplete set, which favours
#' the variables the search kept.
#'
#' @inheritParams models
#' @return A data frame with one row per candidate variable, most important
#'   first: `variable`, its `importance` (from 0 to 1) and the number of
#'   fitted `models` that hold it; after the sampler, the Monte Carlo error
#'   of each importance (`mc_error`). Its attribute `"complete"` is `TRUE`
#'   when every model up to `p_max` variables was fitted; printing it says
#'   when not, and over what the weights are.
#' @seealso [models()] for the weights, `plot(search, which = "importance")`.
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' variable_importance(tekrin(X, y, threads = 1))
#' @export
variable_importance <- function(search, criterion = NULL, gamma = NULL, prior = NULL) {
  importance_from(search, models(search, criterion, gamma, prior))
}

# Each variable's summed weight over the models of a models() table.
importance_from <- function(search, table) {
  ranked <- sum(!is.na(table$delta))
  table <- table[table$dimension > 0, ]
  labels <- variable_labels(search)
  weights <- numeric(length(labels))
  models <- integer(length(labels))
  # a block of models at a time (one dimension of the search or of its
  # refinement): a search may hold millions of them
  for (block in split(seq_len(nrow(table)), list(table$dimension, table$refined), drop = TRUE)) {
    d <- table$dimension[block[1]]
    record <- record_of(search, table$refined[block[1]])
    held <- as.vector(record$lst_var_mat[[d]][table$row[block], , drop = FALSE])
    sums <- tapply(rep(table$weight[block], d), factor(held, levels = seq_along(labels)), sum)
    weights <- weights + ifelse(is.na(sums), 0, sums)
    models <- models + tabulate(held, nbins = length(labels))
  }
  importance <- data.frame(variable = labels, importance = as.vector(weights), models = models)
  complete <- every_model_fitted(search) || space_covered(search, ranked)
  # each importance's Monte Carlo error, where the sampler estimated it
  sampler <- refined_of(search)$sampler
  if (!complete && !is.null(sampler)) importance$mc_error <- sampler$error
  importance <- importance[order(-importance$importance, -importance$models), ]
  rownames(importance) <- NULL
  structure(importance, complete = complete,
            scope = if (!complete) weights_scope(search, ranked),
            criterion = attr(table, "criterion"), prior = attr(table, "prior"),
            class = c("tekrin_importance", "data.frame"))
}

#' @export
print.tekrin_importance <- function(x, ...) {
  if (!is.null(attr(x, "prior"))) {
    cat(sprintf("Inclusion probabilities under the %s prior, by %s:\n", attr(x, "prior"),
                attr(x, "criterion")))
  }
  print(structure(x, class = "data.frame", complete = NULL, criterion = NULL, prior = NULL,
                  scope = NULL), ...)
  if (isFALSE(attr(x, "complete"))) {
    cat(strwrap(sprintf(paste("Note: the search did not fit every model of up to p_max",
                              "variables; these weights are over %s."), attr(x, "scope"))),
        sep = "\n")
  }
  invisible(x)
}

# What a search's weights are over, in words, for `models` ranked models:
# every model the rules allow; the model space, as the sampler over it
# estimated it (renormalised over the distinct models fitted, its chains'
# visit frequencies the check of their Monte Carlo error); or only the
# models fitted, where no sampler ran.
weights_scope <- function(search, models) {
  counted_models <- paste(format_count(models), ngettext(models, "model", "models"))
  if (every_model_fitted(search)) return(sprintf("every one of the %s", counted_models))
  if (space_covered(search, models)) {
    return(sprintf("every one of the %s (the sampler over the model space fitted them all)",
                   counted_models))
  }
  sampler <- refined_of(search)$sampler
  if (is.null(sampler)) {
    return(sprintf("only the %s the search fitted, which favours the variables it kept",
                   counted_models))
  }
  if (anyNA(sampler$error)) {
    return(sprintf(paste("the %s fitted: %d chains of %s steps of a sampler over the model space",
                         "never moved from the best model, so its Monte Carlo error is not known"),
                   counted_models, sampler$chains, format_count(sampler$steps)))
  }
  error <- max(sampler$error)
  said <- if (!is.finite(error)) "too few steps to tell its Monte Carlo error" else {
    sprintf("Monte Carlo error <= %.3f%s", error, if (sampler$reached_tolerance) "" else
      sprintf(", short of the %s aimed at: its work was spent", format(sampler_settings$tolerance)))
  }
  sprintf(paste("the model space, estimated from the %s fitted, with %d chains of %s steps of",
                "a sampler (%s)"), counted_models, sampler$chains, format_count(sampler$steps), said)
}

# Whether the `models` ranked are every model of up to p_max variables, as
# a sampler may fit them all (counted where no rule makes the space
# smaller than its subsets).
space_covered <- function(search, models) {
  variables <- variables_of(search)
  if (!is.null(variables$margins) || !is.null(variables$exclusions) || !is.null(variables$rule)) {
    return(FALSE)
  }
  p <- length(variable_labels(search))
  models == sum(choose(p, 0:min(p, search$p_max)))
}

# TRUE when the search fitted every model of up to its p_max variables that
# its rules allow: every dimension fitted all its candidates and kept every
# model it fitted to grow (so the next dimension held every extension), and
# the search ended at p_max or where no candidate was left (the last
# dimension kept everything too), not by its stopping rule. (Under marginality or exclusions there are fewer models
# than choose(p, d), so they are not counted.)
every_model_fitted <- function(search) {
  candidates <- dimensions_of(search)$candidates
  if (is.null(candidates)) return(FALSE)
  fitted <- vapply(search$lst_AIC, nrow, integer(1))
  kept <- vapply(search$lst_index_selected_models, nrow, integer(1))
  dims <- length(fitted)
  stopped_early <- isTRUE(settings_of(search)$patience > 0) && dims < search$p_max
  grown <- kept == fitted
  all(candidates == fitted) && all(grown[-dims]) && (dims >= search$p_max || grown[dims]) &&
    !stopped_early
}

# Every fitted model, the search's (in the order it fitted them) and then
# its refinement's: what models() ranks.
fitted_models <- function(search, null_row = NULL) {
  refined <- refined_of(search)
  parts <- c(record_models(search, search, dimensions_of(search)$flags, FALSE,
                           dimensions_of(search)$df),
             if (!is.null(refined)) record_models(search, refined, refined$flags, TRUE, refined$df),
             list(null_row))
  # Columns joined once: a data frame per dimension bound by rbind() took
  # most of models()' time on searches of a thousand models.
  lapply(stats::setNames(nm = names(parts[[1]])),
         function(name) unlist(lapply(parts, `[[`, name), use.names = FALSE))
}

# A list per dimension of the record's models, each a list of columns; a
# model's df is its fit's own where the fitter gave one (`df`, per dimension:
# a fitting function's logLik() df), else its rank and dispersion.
record_models <- function(search, record, flags, refined, df = NULL) {
  labels <- variable_labels(search)
  candidates <- dimensions_of(search)$candidates
  pruned <- dimensions_of(search)$pruned
  extra <- dispersion_parameters(family.tekrin(search))
  sizes <- tabulate(variables_of(search)$groups, nbins = length(labels))
  forced <- length(forced_columns(search))
  # the parameters a model of so many columns has, aliased ones aside
  family <- family.tekrin(search)
  intercept <- as.integer(has_intercept(family))
  blocks <- parameter_blocks(search)
  dims <- Filter(function(d) NROW(record$lst_var_mat[[d]]) > 0, seq_along(record$lst_AIC))
  lapply(dims, function(d) {
    variables <- record$lst_var_mat[[d]]
    beta <- record$lst_estimated_beta[[d]]
    m <- nrow(variables)
    columns <- (as.integer(rowSums(matrix(sizes[variables], m))) + intercept + forced) * blocks
    # a result of the registered routine has no flags: read them off its numbers
    rank <- if (is.null(flags)) rowSums(!is.na(beta)) else flags[[d]][, "rank"]
    fitted <- if (is.null(flags)) !is.nan(record$lst_AIC[[d]][, 1]) else flags[[d]][, "fitted"] == 1L
    # candidates neither fitted nor pruned were left out of a subsample
    unfitted <- if (is.null(candidates)) 0 else
      candidates[d] - m - (if (is.null(pruned)) 0 else pruned[d])
    list(
      dimension = rep(d, m), variables = model_labels(variables, labels), rank = rank,
      df = ifelse(fitted, if (length(df[[d]]) == m) df[[d]] else as.numeric(rank + extra),
                  NA_real_),
      AIC = record$lst_AIC[[d]][, 1],
      kept = if (refined) rep(FALSE, m) else is_kept(search, d), refined = rep(refined, m),
      aliased = fitted & rank < columns,
      converged = if (is.null(flags)) fitted else flags[[d]][, "converged"] == 1L,
      fitted = fitted,
      boundary = if (is.null(flags)) rep(FALSE, m) else flags[[d]][, "boundary"] == 1L,
      subsampled = rep(!refined && unfitted > 0, m),
      row = seq_len(m))
  })
}

# The record a model lives in: the search's lists, or its refinement's.
record_of <- function(search, refined) if (isTRUE(refined)) refined_of(search) else search

# The variables (1-based) of one fitted model.
model_variables <- function(search, d, row, refined = FALSE) {
  if (d == 0) return(integer())
  record_of(search, refined)$lst_var_mat[[d]][row, ]
}

# The smallest model size a search ranks: its p_min (0, the null model, for
# a search saved before there was one).
smallest_ranked <- function(search) {
  p_min <- settings_of(search)$p_min
  if (is.null(p_min)) 0L else p_min
}

# The likelihood-ratio R^2 of each model against the null model (Magee
# 1990), from its log-likelihood `ll`, the null model's `null` and the
# observations `n`; and Nagelkerke's (1991) rescaling of it to a maximum of 1.
likelihood_r2 <- list(
  R2 = function(ll, null, n) 1 - exp(-2 * (ll - null) / n),
  adjR2 = function(ll, null, n) (1 - exp(-2 * (ll - null) / n)) / (1 - exp(2 * null / n))
)

# `table` with the columns `extra` asks for (see models()).
with_extra <- function(search, table, extra) {
  if (is.null(extra)) return(table)
  if (is.function(extra)) extra <- list(extra = extra)
  if (is.character(extra)) extra <- as.list(extra)
  if (!is.list(extra) || length(extra) == 0) {
    stop_tekrin('`extra` must be "R2", "adjR2", a function of a fitted model, or a list of them')
  }
  labels <- names(extra)
  if (is.null(labels)) labels <- rep("", length(extra))
  for (i in seq_along(extra)) {
    item <- extra[[i]]
    if (is.character(item) && length(item) == 1 && item %in% names(likelihood_r2)) {
      null <- null_model_of(search)
      weights <- data_of(search)$weights
      n <- if (is.null(weights)) nrow(search$X) else sum(weights > 0)
      table[[item]] <- likelihood_r2[[item]](table$logLik, null$df - null$AIC / 2, n)
    } else if (is.function(item)) {
      values <- statistics_of_fits(search, table, item, if (nzchar(labels[i])) labels[i] else "extra")
      for (column in colnames(values)) table[[column]] <- values[, column]
    } else {
      stop_tekrin(sprintf('`extra` holds %s: each must be "R2", "adjR2" or a function of a fitted model',
                          deparse1(item)))
    }
  }
  table
}

# A function's statistics of each fitted model of `table`, refitted: a row
# per model (NA for a model that could not be fitted), a column per value,
# named by the function's values or else `label`.
statistics_of_fits <- function(search, table, statistic, label) {
  if (nrow(table) > 2000) {
    stop_tekrin(sprintf(paste("`extra` functions refit each model of the table, %s of them: narrow",
                              "it with `set` or `occam`"), format_count(nrow(table))))
  }
  values <- lapply(seq_len(nrow(table)), function(i) {
    if (!table$fitted[i]) return(NULL)
    fit <- refit_variables(search, model_variables(search, table$dimension[i], table$row[i],
                                                   table$refined[i]))
    value <- statistic(fit)
    if (!is.numeric(value) || length(value) == 0) {
      stop_tekrin(sprintf("an `extra` function must give numbers of a fitted model; it gave %s",
                          class(value)[1]))
    }
    value
  })
  given <- Filter(Negate(is.null), values)
  if (length(given) == 0) return(matrix(NA_real_, nrow(table), 1, dimnames = list(NULL, label)))
  columns <- names(given[[1]])
  if (is.null(columns) || length(columns) != length(given[[1]])) {
    columns <- if (length(given[[1]]) == 1) label else paste0(label, seq_along(given[[1]]))
  }
  cells <- lapply(values, function(value) {
    if (is.null(value)) return(rep(NA_real_, length(columns)))
    if (length(value) != length(columns)) {
      stop_tekrin("an `extra` function must give as many numbers for every model")
    }
    as.numeric(value)
  })
  matrix(unlist(cells), nrow(table), length(columns), byrow = TRUE, dimnames = list(NULL, columns))
}
