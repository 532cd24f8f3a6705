#' Model-averaged coefficients and predictions over a search's models
#'
#' Averages over a set of the models a search ranked, the null model among
#' them, each weighted by its weight under the search's criterion
#' ([models()]'s `weight`, renormalised over the set), as Burnham and
#' Anderson (2002) describe for Akaike weights. No model is fitted again:
#' each model's coefficients are those the search estimated, and their
#' covariance is the one its fit gives at them, as [stats::vcov()] of its glm
#' gives it (for the native engine's families; other engines' models are
#' refitted by [stats::glm()]). Under QAIC every model's variance is scaled
#' by the one c-hat the models were ranked by (as Burnham and Anderson do),
#' not by each model's own dispersion; the result records it (`chat`) and
#' says so.
#'
#' Two averages of a coefficient are given. The *full* average counts it as
#' 0 in the models without it, which shrinks the coefficients of weakly
#' supported variables; the *conditional* average is over the models that
#' hold it, with their weights renormalised. Their standard errors are the
#' unconditional ones, which add the spread of the estimates between models
#' to each model's own variance: `sqrt(sum(w * (se^2 + (b - b_avg)^2)))` (the
#' revised form, Burnham and Anderson 2002, eq. 6.12). Confidence intervals
#' are `b_avg` plus or minus the normal quantile times that standard error.
#' Predictions are averaged the same way, on the scale asked for.
#'
#' With a `prior` (see [priors]) the weights are the prior times each
#' model's weight; under BIC they are posterior model probabilities, and
#' the full average and its standard error are the posterior mean and
#' standard deviation of Bayesian model averaging (each model's variance
#' plus the spread of the estimates between models), over the models the
#' search fitted.
#'
#' @param search A result of [tekrin()].
#' @param subset Which models to average over: a logical expression in the
#'   columns of [models()] (such as `delta <= 4`), or
#'   `NULL` (the default) for the smallest set of best models holding 99.9 %
#'   of the weight of all the models fitted.
#' @param set `NULL`, or the share of the weight the models averaged over
#'   carry: the confidence set of [models()] (`set = 0.95`), instead of
#'   `subset`. `NULL` with no `subset` averages over the 99.9 % set.
#' @param beta `"none"` (the default) to average the coefficients as they
#'   are; `"sd"` or `"partial.sd"` to standardise each model's coefficients
#'   and standard errors first, as MuMIn's `model.avg(beta = )` does (by the
#'   standard deviation of the column over that of the response, or by the
#'   column's partial standard deviation in the model, Cade 2015), for a
#'   GLM search; such an average does not predict.
#' @inheritParams models
#' @return An object of class `"tekrin_average"`, read by `coef()`,
#'   `confint()`, `summary()`, `predict()` and `print()`. Its element `models`
#'   is the table of the models averaged over, with their weights in the set.
#' @references Burnham, K. P. and Anderson, D. R. (2002). *Model Selection
#'   and Multimodel Inference*, 2nd edition. Springer.
#'
#'   Cade, B. S. (2015). Model averaging and muddled multimodel inferences.
#'   *Ecology* 96, 2370-2382.
#' @examples
#' births <- MASS::birthwt
#' births$race <- factor(births$race, labels = c("white", "black", "other"))
#' search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = births,
#'                  threads = 1)
#' average <- model_average(search)
#' average
#' coef(average, full = FALSE)
#' confint(average)
#' confint(average, method = "mixture")
#' summary(average)
#' head(predict(average, type = "response", se.fit = TRUE)$se.fit)
#' # the models within 4 units of the best by the search's criterion (BIC
#' # here), or the 95 % confidence set
#' model_average(search, delta <= 4)
#' model_average(search, set = 0.95)
#' # posterior means and standard deviations, BIC and a beta-binomial prior
#' summary(model_average(search, criterion = "BIC", prior = beta_binomial()))
#' # standardised coefficients, as MuMIn's beta = "partial.sd"
#' coef(model_average(search, beta = "partial.sd"))
#' @export
model_average <- function(search, subset = NULL, criterion = NULL, gamma = NULL, prior = NULL,
                          set = NULL, beta = c("none", "sd", "partial.sd")) {
  check_set(set)
  beta <- match.arg(beta)
  standardise <- standardiser(search, beta)
  table <- models(search, criterion, gamma, prior)
  candidates <- table[table$weight > 0, ]
  condition <- substitute(subset)
  if (!is.null(condition) && !is.null(set)) {
    stop_tekrin("give `subset` or `set`, not both: `set` is the confidence set of models to average over")
  }
  chosen <- if (is.null(condition)) {
    candidates[in_confidence_set(candidates$weight, if (is.null(set)) 0.999 else set), ]
  } else {
    keep <- eval(condition, candidates, parent.frame())
    if (identical(keep, TRUE)) keep <- rep(TRUE, nrow(candidates))
    if (!is.logical(keep) || length(keep) != nrow(candidates)) {
      stop_tekrin("`subset` must be a logical condition on the columns of models(search)")
    }
    candidates[!is.na(keep) & keep, ]
  }
  if (nrow(chosen) == 0) stop_tekrin("`subset` leaves no fitted model to average over")
  held <- sum(chosen$weight)
  chosen$weight <- chosen$weight / held
  rownames(chosen) <- NULL

  # Under QAIC and QAICc every model's variance is inflated by the one c-hat
  # the models were ranked by, not by each model's own dispersion.
  chat <- if (attr(table, "criterion") %in% chat_criteria) as.numeric(settings_of(search)$chat)
  check_average_memory(search, chosen)
  fits <- stored_fits(search, chosen, chat, "variance", standardise)
  terms <- unique(unlist(lapply(fits, function(fit) names(fit$coefficients))))
  terms <- terms[order(match(terms, coefficient_names(search, seq_along(column_labels(search)))))]
  estimates <- coefficient_matrix(fits, terms, function(fit) fit$coefficients)
  variances <- coefficient_matrix(fits, terms, function(fit) fit$variance)
  weights <- chosen$weight
  in_model <- !is.na(estimates)
  full <- averaged(estimates, variances, weights, matrix(TRUE, nrow(estimates), ncol(estimates)))
  conditional <- averaged(estimates, variances, weights, in_model)
  structure(list(coefficients = full$estimate, se = full$se,
                 conditional = conditional$estimate, conditional_se = conditional$se,
                 importance = colSums(weights * in_model), models = chosen,
                 estimates = estimates, variances = variances,
                 # refits cannot be made again cheaply: their covariances are kept
                 covariances = if (average_refits(search) && beta == "none") {
                   lapply(fits, `[[`, "covariance")
                 },
                 search = search, weight_held = held, criterion = attr(table, "criterion"),
                 # what the weights are over, past every model the rules allow
                 scope = average_scope(search, table),
                 prior = attr(table, "prior"), chat = chat, beta = beta),
            class = "tekrin_average")
}

# What a search's weights are over, in words, where they are not over every
# model the rules allow (NULL where they are).
average_scope <- function(search, table) {
  ranked <- sum(!is.na(table$delta))
  if (every_model_fitted(search) || space_covered(search, ranked)) return(NULL)
  weights_scope(search, ranked)
}

# What standardises each model's coefficients and their variances, as
# MuMIn's std.coef() does, before they are averaged: `"sd"` multiplies a
# coefficient by the standard deviation of its column over that of the
# response, `"partial.sd"` by its column's partial standard deviation in the
# model, sd(x) VIF^-1/2 ((n - 1) / (n - p))^1/2 (Cade 2015), from the model's
# own covariance; the intercept's column has none, so it is 0. NULL for
# `"none"`. Columns over the search's rows of non-zero weight, as the
# model's design has them.
standardiser <- function(search, beta) {
  if (beta == "none") return(NULL)
  family <- family.tekrin(search)
  if (is_cox(family) || is_multinomial(family) || is_function_model(family)) {
    stop_tekrin(sprintf(paste('`beta = "%s"` standardises a GLM\'s coefficients by their columns;',
                              "this search's models have none of their own"), beta))
  }
  weights <- data_of(search)$weights
  design <- prediction_design(search, NULL)$X
  if (!is.null(weights)) design <- design[weights > 0, , drop = FALSE]
  column_sd <- apply(design, 2, stats::sd)
  response_sd <- stats::sd(search$y[, 1])
  n <- nrow(design)
  function(coefficients, covariance) {
    terms <- names(coefficients)
    scale <- column_sd[terms]
    if (beta == "sd") {
      scale <- scale / response_sd
    } else {
      slopes <- terms != "(Intercept)"
      vif <- rep(1, length(terms))
      if (sum(slopes) > 1) {
        v <- covariance[slopes, slopes, drop = FALSE]
        d <- sqrt(diag(v))
        vif[slopes] <- diag(solve(v / outer(d, d)))
      }
      scale <- scale * sqrt(1 / vif) * sqrt((n - 1) / (n - sum(slopes)))
    }
    list(coefficients = coefficients * scale, variance = unname(diag(covariance) * scale^2))
  }
}

# Each model of `chosen` (rows of models()) as its coefficients, named by
# its design columns, and their covariance (`part = "covariance"`) or its
# diagonal ("variance"): the coefficients the search stored, and for the
# native engine's families their covariance at those coefficients (no
# model is fitted again: a set may hold millions), made a chunk at a time
# so that only a chunk's covariances are held at once; other engines'
# models are refitted, and keep their covariance whatever `part` asks (a
# refit is too dear to make twice). Under QAIC the covariance is scaled by
# `chat`. An aliased coefficient is NA, and left out.
stored_fits <- function(search, chosen, chat, part, standardise = NULL) {
  family <- family.tekrin(search)
  fitting_family <- likelihood_family(family)
  if (average_refits(search)) {
    return(lapply(seq_len(nrow(chosen)), function(i) {
      fit <- refit_model(search, chosen$dimension[i], chosen$row[i], chosen$refined[i])
      covariance <- if (is.null(chat)) fit_covariance(fit) else stats::vcov(fit, dispersion = chat)
      coefficients <- fit_coefficients(fit)
      used <- !is.na(coefficients)
      covariance <- covariance[used, used, drop = FALSE]
      if (!is.null(standardise)) return(standardise(coefficients[used], covariance))
      list(coefficients = coefficients[used], covariance = covariance, variance = diag(covariance))
    }))
  }
  members <- variable_members(search)
  forced <- variables_of(search)$forced
  p <- length(variable_labels(search))
  blocks <- parameter_blocks(search)
  data <- data_of(search)
  problem <- model_problem(fitting_family, data$response, data$weights, data$offset, search$method,
                           data$strata)
  X <- if (is.null(forced)) search$X else cbind(search$X, forced$X)
  groups <- c(variables_of(search)$groups, rep(p + 1L, length(forced$columns))) - 1L
  scale <- if (is.null(chat)) 1 else chat
  threads <- thread_count()
  # (record_names(), with what every model shares worked out once)
  leading <- c("(Intercept)", forced_columns(search))
  labels <- column_labels(search)
  one_model <- function(i) {
    d <- chosen$dimension[i]
    own <- model_variables(search, d, chosen$row[i], chosen$refined[i])
    columns <- unlist(members[own], use.names = FALSE)
    width <- (1L + length(forced$columns) + length(columns)) * blocks
    beta <- if (d == 0) null_model_of(search)$coefficients[seq_len(width)] else {
      record_of(search, chosen$refined[i])$lst_estimated_beta[[d]][chosen$row[i], seq_len(width)]
    }
    # every cell of the record's row (a Cox model's intercept slot, NA, is dropped below)
    names <- if (blocks > 1) model_slots(search, columns)$names else c(leading, labels[columns])
    list(variables = c(if (!is.null(forced)) p + 1L, own) - 1L, beta = beta, names = names)
  }
  unlist(lapply(model_chunks(nrow(chosen)), function(rows) {
    models <- lapply(rows, one_model)
    covariances <- .native_covariances(X, groups, problem, lapply(models, `[[`, "variables"),
                                       lapply(models, `[[`, "beta"), threads)
    Map(function(model, covariance) {
      used <- !is.na(model$beta)
      names <- model$names[used]
      fit <- list(coefficients = stats::setNames(model$beta[used], names))
      if (is.null(covariance)) covariance <- matrix(NA_real_, length(used), length(used))
      if (part == "variance" && is.null(standardise)) {
        return(c(fit, list(variance = scale * diag(covariance)[used])))
      }
      covariance <- scale * covariance[used, used, drop = FALSE]
      dimnames(covariance) <- list(names, names)
      if (!is.null(standardise)) return(standardise(fit$coefficients, covariance))
      c(fit, list(covariance = covariance))
    }, models, covariances)
  }), recursive = FALSE, use.names = FALSE)
}

# Whether an average's models are refitted: those of another engine than the
# native one, whose record the covariances cannot be made from, and those
# whose covariance is not the likelihood's.
average_refits <- function(search) {
  !identical(settings_of(search)$engine, "native") ||
    !native_fits_family(likelihood_family(family.tekrin(search))) ||
    # a clustered Cox model's variance is coxph()'s robust one
    !is.null(data_of(search)$cluster)
}

# The covariances of the averaged models `rows`, named by their coefficients:
# kept, or made again from the record a chunk at a time.
average_covariances <- function(object, rows) {
  if (!is.null(object$covariances)) return(object$covariances[rows])
  lapply(stored_fits(object$search, object$models[rows, ], object$chat, "covariance"),
         `[[`, "covariance")
}

# Refuses an average the memory left cannot hold, before any of it is made:
# the models x coefficients tables it keeps and builds (about six of them),
# the covariances of a chunk, or of every model where they are refitted,
# and R's lists of the models' coefficients (about a kilobyte a model).
check_average_memory <- function(search, chosen) {
  parameters <- chosen$df
  parameters[is.na(parameters)] <- 1
  terms <- length(coefficient_names(search, seq_along(column_labels(search))))
  covariances <- 8 * if (average_refits(search)) sum(parameters^2) else 4096 * max(parameters)^2
  needed <- 6 * 8 * nrow(chosen) * terms + covariances + 1024 * nrow(chosen)
  available <- .memory_available()
  if (needed <= available) return(invisible())
  stop_tekrin(sprintf(paste("averaging over %s models needs about %.1f GB of memory, more than the",
                            "%.1f GB available: average over fewer, as with `set = 0.95` or a",
                            "`subset`"), format_count(nrow(chosen)), needed / 1e9, available / 1e9),
              "tekrin_too_large")
}

# What `part` gives of each model's coefficients (a named vector), as a
# models x terms matrix, NA where a model lacks the term.
coefficient_matrix <- function(fits, terms, part) {
  matrix(vapply(fits, function(fit) {
    values <- part(fit)
    unname(values[match(terms, names(fit$coefficients))])
  }, numeric(length(terms))), nrow = length(fits), byrow = TRUE, dimnames = list(NULL, terms))
}

# Weighted averages of each column over the models `used` for it, the weights
# renormalised over those models (a term missing from a used model counts 0),
# with the revised unconditional standard errors.
averaged <- function(estimates, variances, weights, used) {
  estimates[is.na(estimates)] <- 0
  variances[is.na(variances)] <- 0
  w <- weights * used
  w <- sweep(w, 2, colSums(w), "/")
  estimate <- colSums(w * estimates)
  spread <- (estimates - rep(estimate, each = nrow(estimates)))^2
  list(estimate = estimate, se = sqrt(colSums(w * (variances + spread))))
}

#' @rdname model_average
#' @param object,x A result of `model_average()`.
#' @param full `TRUE` (the default) for the full average, `FALSE` for the
#'   conditional one.
#' @param ... Ignored, or for `predict()` passed on to [stats::predict.glm()].
#' @export
coef.tekrin_average <- function(object, full = TRUE, ...) {
  if (full) object$coefficients else object$conditional
}

#' @rdname model_average
#' @param parm The coefficients to give limits for, by name or number; all by
#'   default.
#' @param level The confidence level.
#' @param method `"normal"` (the default) for the average plus or minus the
#'   normal quantile times its unconditional standard error; `"mixture"`
#'   for the quantiles of the mixture over models of each model's normal
#'   approximation, weighted by the models' weights (a model without the
#'   coefficient puts its weight at 0 in the full average): the credible
#'   interval of Bayesian model averaging, which can be skewed, or hold 0
#'   at an end.
#' @export
confint.tekrin_average <- function(object, parm, level = 0.95, full = TRUE,
                                   method = c("normal", "mixture"), ...) {
  method <- match.arg(method)
  estimate <- coef(object, full = full)
  se <- if (full) object$se else object$conditional_se
  if (!missing(parm)) {
    estimate <- estimate[parm]
    se <- se[names(estimate)]
  }
  tail <- (1 - level) / 2
  limits <- if (method == "normal") estimate + outer(se, stats::qnorm(c(tail, 1 - tail))) else {
    t(vapply(names(estimate), function(term) {
      mixture_quantiles(object$estimates[, term], object$variances[, term], object$models$weight,
                        c(tail, 1 - tail), full)
    }, numeric(2)))
  }
  colnames(limits) <- sprintf("%s %%", format(100 * c(tail, 1 - tail), trim = TRUE,
                                             scientific = FALSE, digits = 3))
  limits
}

# Quantiles `q` of the mixture over models of each model's normal
# approximation to a coefficient, N(b, v) weighted by `weights`: where a
# model lacks it (b NA), a point mass at 0 in the full average, or no part
# of the conditional one. Found by bisection of the mixture's distribution
# function, which the point mass makes jump at 0.
mixture_quantiles <- function(b, v, weights, q, full) {
  held <- !is.na(b)
  if (!full) weights[!held] <- 0
  weights <- weights / sum(weights)
  at_zero <- sum(weights[!held])
  b <- b[held]
  s <- sqrt(pmax(v[held], 0))
  w <- weights[held]
  cdf <- function(x) sum(w * stats::pnorm(x, b, s)) + at_zero * (x >= 0)
  spread <- max(c(s, abs(b), 1))
  below_zero <- sum(w * stats::pnorm(0, b, s))
  vapply(q, function(p) {
    if (at_zero > 0 && below_zero < p && p <= below_zero + at_zero) return(0)
    low <- min(c(b - 40 * s, 0)) - spread
    high <- max(c(b + 40 * s, 0)) + spread
    for (step in 1:80) {
      middle <- (low + high) / 2
      if (cdf(middle) >= p) high <- middle else low <- middle
    }
    high
  }, numeric(1))
}

#' @rdname model_average
#' @param newdata,type,se.fit As for [stats::predict.glm()]: where to
#'   predict (omitted, the search's observations), on which scale, and
#'   whether to return unconditional standard errors. A fitting function's
#'   models each predict by their own `predict()` (their random effects,
#'   smooths and thresholds are not in the averaged coefficients): the
#'   average is their weighted average, refitted one at a time, and for an
#'   ordinal model each level's averaged probability; standard errors are
#'   given where that `predict()` gives them (`se.fit`), and refused with an
#'   error of class `"tekrin_unsupported"` where it does not.
#' @export
predict.tekrin_average <- function(object, newdata, type = c("link", "response"),
                                   se.fit = FALSE, ...) {
  if (!identical(object$beta, "none") && !is.null(object$beta)) {
    stop_tekrin(sprintf(paste('an average of standardised coefficients (`beta = "%s"`) does not',
                              "predict: average with `beta = \"none\"`"), object$beta))
  }
  if (missing(type)) type <- NULL
  if (missing(newdata)) newdata <- NULL
  family <- likelihood_family(family.tekrin(object$search))
  # a fitting function's models hold more than their fixed effects (random
  # effects, smooths, thresholds): each predicts by its own class's predict()
  if (is_function_model(family)) return(averaged_fit_predictions(object, newdata, type, se.fit))
  design <- prediction_design(object$search, newdata)
  if (is_multinomial(family)) {
    if (is.null(type)) type <- "response"
    if (!identical(type, "response") && !identical(type[1], "probs")) {
      stop_unsupported('a multinomial average predicts each level\'s probability: `type = "response"`')
    }
    if (se.fit) stop_unsupported("a multinomial average gives no standard errors of its probabilities")
    return(average_probabilities(object, design))
  }
  type <- match.arg(type, c("link", "response"))
  # a Cox model's linear predictor is centred as predict.coxph() centres it
  if (is_cox(family)) design$X <- design$X - cox_centres(object$search, design$X, newdata)
  weights <- object$models$weight
  chunks <- model_chunks(length(weights))
  # each model's predictions on the scale asked for, a column per model of `rows`
  link_of <- function(rows) {
    coefficients <- object$estimates[rows, , drop = FALSE]
    coefficients[is.na(coefficients)] <- 0
    design$X[, colnames(coefficients), drop = FALSE] %*% t(coefficients) + design$offset
  }
  on_scale <- function(link) if (type == "link") link else family$linkinv(link)
  fit <- Reduce(`+`, lapply(chunks, function(rows) drop(on_scale(link_of(rows)) %*% weights[rows])))
  fit <- stats::setNames(fit, rownames(design$X))
  if (!se.fit) return(fit)
  # the unconditional variance: each model's own plus its distance from the average
  variance <- Reduce(`+`, lapply(chunks, function(rows) {
    links <- link_of(rows)
    covariances <- average_covariances(object, rows)
    rowSums(vapply(seq_along(rows), function(j) {
      columns <- design$X[, colnames(covariances[[j]]), drop = FALSE]
      se <- sqrt(rowSums((columns %*% covariances[[j]]) * columns))
      if (type == "response") se <- se * abs(family$mu.eta(links[, j]))
      weights[rows[j]] * (se^2 + (on_scale(links[, j]) - fit)^2)
    }, numeric(length(fit))))
  }))
  list(fit = fit, se.fit = stats::setNames(sqrt(variance), names(fit)))
}

# The weighted average of a fitting function's models' predictions at
# `newdata` (NULL: the search's rows), each model refitted and predicting by
# its class's own predict() (class_prediction()), one at a time, so that no
# more than one fit and running sums are held. Of a categorical response,
# the average of each level's probabilities. With `se.fit`, the
# unconditional standard errors: each model's own and its distance from the
# average, as for the native models.
averaged_fit_predictions <- function(object, newdata, type, se.fit) {
  search <- object$search
  if (is.null(newdata)) newdata <- data_of(search)$response
  models <- object$models
  total <- squares <- first <- NULL
  for (i in seq_len(nrow(models))) {
    fit <- refit_model(search, models$dimension[i], models$row[i], models$refined[i])
    predicted <- if (se.fit) predictions_with_se(fit, newdata, type) else {
      class_prediction(fit, newdata, type)
    }
    estimate <- as.matrix(if (se.fit) predicted$fit else predicted)
    # (variances about the first model's predictions: the spread is small
    # beside the predictions themselves)
    if (is.null(total)) {
      first <- estimate
      total <- squares <- 0 * estimate
    }
    total <- total + models$weight[i] * estimate
    if (se.fit) {
      squares <- squares + models$weight[i] * (as.vector(predicted$se.fit)^2 + (estimate - first)^2)
    }
  }
  rows <- rownames(as.data.frame(newdata))
  fit <- if (ncol(total) == 1) stats::setNames(as.vector(total), rows) else {
    dimnames(total) <- list(rows, colnames(total))
    total
  }
  if (!se.fit) return(fit)
  list(fit = fit, se.fit = stats::setNames(sqrt(as.vector(squares - (total - first)^2)), rows))
}

# What predict.coxph() subtracts from each row of the design `X` before its
# linear predictor (reference = "strata"): the means of the search's rows,
# of their stratum's rows in a stratified search (a row of `newdata` in a
# stratum the search had none of gets the means of every row).
cox_centres <- function(search, X, newdata) {
  # (columns the models do not use, as newdata's strata, stay as they are)
  own <- prediction_design(search, NULL)$X
  own <- own[, colnames(own) %in% colnames(X), drop = FALSE]
  centred <- match(colnames(own), colnames(X))
  strata <- data_of(search)$strata
  overall <- matrix(0, nrow(X), ncol(X))
  overall[, centred] <- matrix(colMeans(own), nrow(X), ncol(own), byrow = TRUE)
  if (is.null(strata)) return(overall)
  means <- rowsum(own, strata) / as.vector(table(strata))
  rows <- if (missing(newdata) || is.null(newdata)) as.character(strata) else {
    terms <- data_of(search)$strata_terms
    # (strata() is found where the search's formula was written)
    formula <- stats::reformulate(terms)
    environment(formula) <- environment(data_of(search)$terms)
    frame <- stats::model.frame(formula, newdata, na.action = stats::na.pass)
    as.character(interaction(frame[terms], drop = TRUE, lex.order = TRUE))
  }
  at <- match(rows, rownames(means))
  centres <- overall
  centres[!is.na(at), centred] <- means[at[!is.na(at)], , drop = FALSE]
  centres
}

# The models of an average in chunks of rows, so that no more than a chunk's
# predictions and covariances are held at once.
model_chunks <- function(models) split(seq_len(models), (seq_len(models) - 1L) %/% 4096L)

# The weighted average of the models' predicted probabilities of each level
# of a multinomial response: each model's coefficients are named
# "level:term", a block per level past the first.
average_probabilities <- function(object, design) {
  levels <- data_of(object$search)$levels
  each <- lapply(seq_len(nrow(object$estimates)), function(m) {
    coefficients <- object$estimates[m, ]
    coefficients <- coefficients[!is.na(coefficients)]
    eta <- vapply(levels[-1], function(level) {
      prefix <- paste0(level, ":")
      own <- startsWith(names(coefficients), prefix)
      terms <- substring(names(coefficients)[own], nchar(prefix) + 1)
      drop(design$X[, terms, drop = FALSE] %*% coefficients[own])
    }, numeric(nrow(design$X)))
    eta <- cbind(0, matrix(eta, nrow = nrow(design$X)))
    eta <- eta - apply(eta, 1, max)
    exp(eta) / rowSums(exp(eta))
  })
  probabilities <- Reduce(`+`, Map(`*`, each, object$models$weight))
  dimnames(probabilities) <- list(rownames(design$X), levels)
  probabilities
}

# The design of every coefficient a search's models can have (the
# intercept, forced columns and candidate columns, named as coef() names
# them) and the offset: of the search's own rows, or of `newdata`, built
# from the search's terms (its factor levels and contrasts) or, for a
# search on a matrix, the columns of `newdata` of the same names.
prediction_design <- function(search, newdata) {
  forced <- variables_of(search)$forced
  data <- data_of(search)
  if (is.null(newdata)) {
    X <- cbind(1, forced$X, search$X)
    offset <- if (is.null(data$offset)) 0 else data$offset
  } else if (!is.null(data$terms)) {
    terms <- stats::delete.response(data$terms)
    frame <- stats::model.frame(terms, newdata, na.action = stats::na.pass, xlev = data$xlevels)
    X <- stats::model.matrix(terms, frame, contrasts.arg = data$contrasts)
    offset <- stats::model.offset(frame)
    if (is.null(offset)) offset <- 0
    if (!is.null(search$call$offset)) {
      offset <- offset + eval(search$call$offset, newdata, environment(data$terms))
    }
  } else {
    needed <- c(forced$columns, column_labels(search))
    missing_columns <- setdiff(needed, colnames(as.data.frame(newdata)))
    if (length(missing_columns)) {
      stop_tekrin(sprintf("`newdata` must hold the columns the search's models use; it lacks %s",
                          paste0("`", utils::head(missing_columns, 5), "`", collapse = ", ")))
    }
    if (!is.null(data$offset)) {
      stop_tekrin("the search was given an `offset`: predict on its own rows, omitting `newdata`")
    }
    X <- cbind(1, as.matrix(as.data.frame(newdata)[needed]))
    offset <- 0
  }
  colnames(X)[1] <- "(Intercept)"
  if (is.null(newdata)) colnames(X) <- record_names(search, seq_along(column_labels(search)))
  list(X = X, offset = offset)
}

#' @rdname model_average
#' @export
summary.tekrin_average <- function(object, ...) {
  table <- function(estimate, se) {
    z <- estimate / se
    cbind(Estimate = estimate, `Std. Error` = se, `z value` = z,
          `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
  }
  structure(list(full = table(object$coefficients, object$se),
                 conditional = table(object$conditional, object$conditional_se),
                 importance = object$importance, models = object$models,
                 weight_held = object$weight_held, criterion = object$criterion,
                 prior = object$prior, chat = object$chat, beta = object$beta,
                 scope = object$scope),
            class = "summary.tekrin_average")
}

#' @rdname model_average
#' @param digits The significant digits to print.
#' @export
print.summary.tekrin_average <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(average_header(x))
  cat("\nFull average (a coefficient counts 0 in models without it),",
      "unconditional standard errors:\n")
  stats::printCoefmat(x$full, digits = digits, signif.legend = FALSE)
  cat("\nConditional average (over the models holding the coefficient):\n")
  stats::printCoefmat(x$conditional, digits = digits)
  cat(sprintf("\nSum of %s weights of the models holding each coefficient:\n",
              weight_name(x$criterion)))
  print(round(x$importance, 3))
  invisible(x)
}

#' @rdname model_average
#' @export
print.tekrin_average <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(average_header(x))
  cat("\nFull-average coefficients:\n")
  print(x$coefficients, digits = digits)
  invisible(x)
}

average_header <- function(x) {
  models <- nrow(x$models)
  chat <- if (is.null(x$chat)) "" else {
    sprintf("Every model's variance is scaled by the search's c-hat, %s.\n",
            format(signif(x$chat, 4)))
  }
  weighted <- if (is.null(x$prior)) x$criterion else {
    sprintf("%s and the %s prior", x$criterion, x$prior)
  }
  standardised <- if (is.null(x$beta) || x$beta == "none") "" else {
    sprintf("Coefficients standardised (beta = \"%s\") in each model before averaging.\n", x$beta)
  }
  scope <- if (is.null(x$scope)) "" else {
    paste0(paste(strwrap(sprintf("The weights are over %s.", x$scope)), collapse = "\n"), "\n")
  }
  paste0(sprintf("Model average over %s, weighted by %s (%s of the weight of every model ranked)\n",
                 paste(format_count(models), ngettext(models, "model", "models")), weighted,
                 sprintf("%.1f%%", 100 * x$weight_held)), scope, chat, standardised)
}

# The full average of every design column's coefficient over the ranked
# models of a models() table, from the estimates the search stored (no
# refit): 0 where a model lacks the column or aliased it. Models of
# negligible weight are skipped: a search may hold millions of them.
averaged_coefficients <- function(search, table) {
  members <- variable_members(search)
  every <- seq_along(column_labels(search))
  full <- model_slots(search, every)
  width <- length(record_names(search, every))
  fixed <- 1L + length(forced_columns(search))
  owner <- c(rep(NA_character_, fixed), rep(variable_labels(search), lengths(members))[
    order(unlist(members))])
  blocks <- parameter_blocks(search)
  total <- numeric(width * blocks)
  weighty <- which(table$weight > 1e-12 * max(table$weight, 0))
  for (i in weighty) {
    d <- table$dimension[i]
    beta <- if (d == 0) null_model_of(search)$coefficients else {
      record_of(search, table$refined[i])$lst_estimated_beta[[d]][table$row[i], ]
    }
    columns <- c(seq_len(fixed), fixed + model_columns(search, d, table$row[i], table$refined[i],
                                                       members))
    # each block of the model's row (one per level of a multinomial model)
    for (b in seq_len(blocks)) {
      estimates <- beta[(b - 1) * length(columns) + seq_along(columns)]
      cells <- (b - 1) * width + columns
      total[cells] <- total[cells] + table$weight[i] * ifelse(is.na(estimates), 0, estimates)
    }
  }
  data.frame(term = full$names, variable = rep(owner, blocks)[full$slots],
             estimate = (total / sum(table$weight[weighty]))[full$slots])
}

#' @rdname model_average
#' @param conf.int,conf.level For `tidy()`: whether to add the limits of
#'   [confint()] (by `method`), and their level, as broom's `tidy()` takes
#'   them.
#' @details `generics::tidy()` of an average (broom's convention) gives a
#'   row per coefficient: its average (`full` or conditional), unconditional
#'   standard error, their z statistic and normal p-value, and its
#'   importance; `generics::glance()` one row: the models averaged over,
#'   the weight they hold, the criterion, prior and the observations.
#' @exportS3Method generics::tidy
tidy.tekrin_average <- function(x, full = TRUE, conf.int = FALSE, conf.level = 0.95,
                                method = c("normal", "mixture"), ...) {
  estimate <- coef(x, full = full)
  se <- if (full) x$se else x$conditional_se
  z <- estimate / se
  result <- data.frame(term = names(estimate), estimate = unname(estimate),
                       std.error = unname(se), statistic = unname(z),
                       p.value = unname(2 * stats::pnorm(-abs(z))),
                       importance = unname(x$importance[names(estimate)]),
                       stringsAsFactors = FALSE)
  if (conf.int) {
    limits <- stats::confint(x, level = conf.level, full = full, method = method)
    result$conf.low <- unname(limits[, 1])
    result$conf.high <- unname(limits[, 2])
  }
  result
}

#' @rdname model_average
#' @exportS3Method generics::glance
glance.tekrin_average <- function(x, ...) {
  data.frame(models = nrow(x$models), weight_held = x$weight_held, criterion = x$criterion,
             prior = if (is.null(x$prior)) NA_character_ else x$prior,
             beta = if (is.null(x$beta)) "none" else x$beta,
             nobs = stats::nobs(x$search), stringsAsFactors = FALSE)
}
