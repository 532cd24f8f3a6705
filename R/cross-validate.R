#' Out-of-sample fit of the best model of each size
#'
#' For every size the search ranked (0, the null model, up to its largest),
#' takes the best model of that size by the search's criterion, refits it
#' (with [stats::glm.fit()] for a GLM) on all folds but one and measures its
#' deviance on the fold left out, over `folds` folds. The size with the lowest total
#' deviance is what prediction favours; beside it stands the size the
#' criterion chose, so you see when, say, EBIC's choice and prediction
#' disagree. The models themselves are the search's: only their
#' coefficients are refitted, so the figures judge the chosen sizes, not
#' the whole selection procedure (for that, see [stability()]).
#'
#' The folds are drawn from `seed` in this process; the caller's
#' random-number state is left as it was.
#'
#' @details
#' For the negative binomial (`family = "negbin"`) each fold's refit
#' estimates theta too, and the score is -2 times the out-of-sample
#' log-likelihood: deviances computed at each size's own theta are not on
#' one scale. For the other families the deviance is on one scale for
#' every size. A Cox model is scored by the cross-validated partial
#' likelihood (Verweij and van Houwelingen, 1993): risk sets span the
#' folds, so each fold's share is the log partial likelihood of all the
#' rows less that of the other folds, at the coefficients the other folds
#' give. A multinomial model, and a fitting function's model that predicts
#' class probabilities (`MASS::polr()`), is scored by -2 times the
#' log-likelihood of the held-out categories; other fitting functions'
#' models by the held-out deviance of their `family()` (a mixed model
#' predicts a group that only the held-out fold holds at its population
#' level).
#'
#' @param search A result of [tekrin()].
#' @param folds The number of folds, a whole number from 2 to the number of
#'   observations.
#' @param seed The seed the folds are drawn from.
#' @param cluster `NULL` (the default) to draw the folds row by row, or a
#'   vector of one group per row of the search (site, nest, patient), so
#'   that each group's rows fall in one fold together, as grouped
#'   cross-validation keeps them: held-out rows then share no group with the
#'   rows the models are fitted on. `folds` is then at most the groups. A
#'   Cox search whose formula holds `cluster()` keeps its clusters together
#'   unless given `cluster` or `foldid`.
#' @param foldid `NULL`, or each row's fold, whole numbers from 1 (as
#'   `cv.glmnet()`'s `foldid`), every fold holding a row: the folds as
#'   given, `folds` and `seed` aside.
#'
#' @return A data frame of class `"tekrin_cv"`, one row per size: `size`,
#'   the `variables` of its best model, the out-of-sample `deviance` summed
#'   over the folds (-2 log-likelihood for the negative binomial; its
#'   attribute `"score"` says which) and its standard error across folds
#'   (`se`), and whether it is the size prediction favours (`favoured`), the
#'   smallest size within one standard error of it (`one_se`, as penalised
#'   regression's one-standard-error rule picks), or the size the criterion
#'   chose (`chosen`). Its attribute `"foldid"` holds each row's fold.
#' @seealso [stability()], [models()].
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' cross_validate(tekrin(X, y, threads = 1), folds = 5)
#' @export
cross_validate <- function(search, folds = 10, seed = 1, cluster = NULL, foldid = NULL) {
  if (!inherits(search, "tekrin")) stop_tekrin("`search` must be a result of tekrin()")
  n <- nrow(search$X)
  seed <- check_whole(seed, "seed", lower = -.Machine$integer.max,
                      what = "a whole number in the 32-bit integer range")
  if (!is.null(foldid) && !is.null(cluster)) {
    stop_tekrin("give `cluster` or `foldid`, not both: `foldid` already says each row's fold")
  }
  if (!is.null(foldid)) {
    fold_of <- check_foldid(foldid, n)
    folds <- max(fold_of)
  } else {
    # a Cox formula's cluster() groups the rows unless told otherwise
    if (is.null(cluster)) cluster <- data_of(search)$cluster
    groups <- check_cluster(cluster, n)
    units <- max(groups)
    folds <- check_whole(folds, "folds", lower = 2, upper = units,
                         what = sprintf("a whole number from 2 to the %s (%d)",
                                        if (is.null(cluster)) "observations" else "clusters", units))
    saved <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    set.seed(seed)
    # whole clusters to a fold: held-out rows share no group with the rest
    fold_of <- sample(rep_len(seq_len(folds), units))[groups]
    restore_random_seed(saved)
  }

  table <- models(search)
  ranked <- table[!is.na(table$delta), ]
  best <- ranked[!duplicated(ranked$dimension), ]
  best <- best[order(best$dimension), ]
  family <- family.tekrin(search)
  negbin <- is_negbin(family)
  losses <- t(vapply(seq_len(nrow(best)), function(i) {
    if (is_function_model(family)) {
      return(function_fold_deviances(search, best$dimension[i], best$row[i], best$refined[i],
                                     fold_of, folds))
    }
    if (is_cox(family) || is_multinomial(family)) {
      arguments <- refit_arguments(search, model_variables(search, best$dimension[i], best$row[i],
                                                      best$refined[i]))$arguments
      scores <- if (is_cox(family)) cox_fold_deviances else multinomial_fold_deviances
      return(scores(family, arguments, fold_of, folds))
    }
    fit <- refit_model(search, best$dimension[i], best$row[i], best$refined[i])
    if (negbin) fold_log_likelihoods(fit, fold_of, folds) else fold_deviances(fit, fold_of, folds)
  }, numeric(folds)))
  losses <- matrix(losses, nrow = nrow(best))
  deviance <- rowSums(losses)
  se <- fold_total_se(losses, if (is_cox(family)) fold_events(search, fold_of, folds))
  lowest <- which.min(deviance)
  result <- data.frame(size = best$dimension, variables = best$variables, deviance = deviance,
                       se = se, favoured = deviance == min(deviance),
                       # the smallest size within one standard error of the lowest
                       one_se = seq_along(deviance) == which(deviance <= deviance[lowest] +
                                                              se[lowest])[1],
                       # the best model overall is the best of its size
                       chosen = best$dimension == ranked$dimension[1])
  structure(result, class = c("tekrin_cv", "data.frame"), criterion = attr(table, "criterion"),
            folds = folds, foldid = fold_of, score = if (negbin) "-2 log-likelihood" else if (is_cox(family)) {
              "partial-likelihood deviance"
            } else "deviance")
}

# The standard error of each row's total over the folds (columns) of
# `losses`: from the folds' spread, sd * sqrt(folds); or, where the folds
# hold different amounts of information (`sizes`, a Cox fold's events), from
# the spread of each fold's loss per unit of it, scaled to the total, as
# the cross-validated partial likelihood is compared per event: a fold
# total grows with its events whatever the model.
fold_total_se <- function(losses, sizes = NULL) {
  folds <- ncol(losses)
  if (is.null(sizes)) return(apply(losses, 1, stats::sd) * sqrt(folds))
  per_unit <- sweep(losses, 2, sizes, "/")
  apply(per_unit, 1, stats::sd) * sum(sizes) / sqrt(folds)
}

# The events of each fold of a Cox search (their weights' sum).
fold_events <- function(search, fold_of, folds) {
  response <- data_of(search)$response
  weights <- data_of(search)$weights
  events <- response[, ncol(response)] * (if (is.null(weights)) 1 else weights)
  vapply(seq_len(folds), function(k) sum(events[fold_of == k]), numeric(1))
}

# For the negative binomial, -2 times the log-likelihood of each fold under
# `fit`'s model refitted by glm.nb() on the others (theta estimated there
# too): deviances at each size's own theta are on different scales, and
# would favour the null model.
fold_log_likelihoods <- function(fit, fold_of, folds) {
  X <- stats::model.matrix(fit)
  y <- fit$y
  weights <- fit$prior.weights
  offset <- if (is.null(fit$offset)) rep(0, length(y)) else fit$offset
  vapply(seq_len(folds), function(k) {
    train <- fold_of != k
    refit <- suppressWarnings(MASS::glm.nb(y[train] ~ 0 + X[train, , drop = FALSE] +
                                             offset(offset[train]), weights = weights[train]))
    beta <- ifelse(is.na(refit$coefficients), 0, refit$coefficients)
    test <- !train
    mu <- exp(drop(X[test, , drop = FALSE] %*% beta) + offset[test])
    -2 * sum(weights[test] * stats::dnbinom(y[test], size = refit$theta, mu = mu, log = TRUE))
  }, numeric(1))
}

# The refitting `arguments` of a model (see refit_arguments()) on the rows
# `rows` of its data.
on_rows <- function(arguments, rows) {
  arguments$data <- arguments$data[rows, , drop = FALSE]
  if (!is.null(arguments$weights)) arguments$weights <- arguments$weights[rows]
  arguments
}

# For a Cox model, each fold's share of the cross-validated partial
# likelihood (Verweij and van Houwelingen, 1993): -2 times the log partial
# likelihood of all the rows less that of the other folds', both at the
# coefficients the other folds give. Risk sets span folds, which is why a
# fold's rows cannot be scored alone.
cox_fold_deviances <- function(family, arguments, fold_of, folds) {
  vapply(seq_len(folds), function(k) {
    fit <- fit_with(family, on_rows(arguments, fold_of != k))
    beta <- stats::coef(fit)
    at_beta <- arguments
    if (length(beta)) {
      at_beta$init <- ifelse(is.na(beta), 0, beta)
      at_beta$control <- survival::coxph.control(iter.max = 0)
    }
    everyone <- fit_with(family, at_beta)
    -2 * (utils::tail(everyone$loglik, 1) - utils::tail(fit$loglik, 1))
  }, numeric(1))
}

# For a multinomial model, -2 times the log-likelihood of each fold under
# the model refitted by multinom() on the others.
multinomial_fold_deviances <- function(family, arguments, fold_of, folds) {
  response <- stats::model.response(stats::model.frame(arguments[[1]], arguments$data))
  weights <- if (is.null(arguments$weights)) rep(1, length(response)) else arguments$weights
  vapply(seq_len(folds), function(k) {
    fit <- fit_with(family, on_rows(arguments, fold_of != k))
    test <- fold_of == k
    probabilities <- stats::predict(fit, newdata = arguments$data[test, , drop = FALSE],
                                    type = "probs")
    probabilities <- matrix(probabilities, nrow = sum(test))
    if (ncol(probabilities) == 1) probabilities <- cbind(1 - probabilities, probabilities)
    observed <- probabilities[cbind(seq_len(sum(test)), as.integer(response[test]))]
    -2 * sum(weights[test] * log(observed))
  }, numeric(1))
}

# For a fitting function's model, its score on each fold refitted by the
# function on the others: -2 times the log-likelihood of the fold's
# observed categories where the fits predict class probabilities (polr(),
# multinom()), otherwise the fold's deviance under the fits' family() (a
# mixed model predicts a group the fold alone holds at its population
# level). Fits of neither kind, or of a family with a parameter each fit
# estimates (glm.nb()'s theta), have no score on one scale across sizes.
function_fold_deviances <- function(search, d, row, refined, fold_of, folds) {
  data <- data_of(search)
  problem <- stored_function_problem(search)
  labels <- variable_labels(search)[model_variables(search, d, row, refined)]
  weights <- if (is.null(data$weights)) rep(1, nrow(data$response)) else data$weights
  vapply(seq_len(folds), function(k) {
    train <- fold_of != k
    # (assigned as lists: a NULL weight stays an element)
    fold <- problem
    fold["data"] <- list(data$response[train, , drop = FALSE])
    fold["prior_weights"] <- list(data$weights[train])
    fitted <- fit_function(fold, labels)
    if (inherits(fitted$value, "error")) {
      stop_tekrin(sprintf("the fitting function cannot fit %s on fold %d of %d: %s",
                          if (length(labels)) paste(labels, collapse = " + ") else "the null model",
                          k, folds, conditionMessage(fitted$value)), "tekrin_not_fittable")
    }
    test <- data$response[!train, , drop = FALSE]
    held_out_deviance(fitted$value, problem, test, weights[!train])
  }, numeric(1))
}

# -2 times the log-likelihood of the rows `test` (of prior weights
# `weights`) under `fit` (see function_fold_deviances()).
held_out_deviance <- function(fit, problem, test, weights) {
  observed <- eval(problem$response, test, problem$environment)
  if (is.factor(observed)) {
    probabilities <- if (predicts_levels(fit)) class_prediction(fit, test, "response") else {
      tryCatch(stats::predict(fit, newdata = test, type = "probs"), error = function(e) NULL)
    }
    if (!is.null(probabilities)) {
      probabilities <- matrix(probabilities, nrow = nrow(test))
      return(-2 * sum(weights * log(probabilities[cbind(seq_len(nrow(test)),
                                                        as.integer(observed))])))
    }
  }
  family <- tryCatch(stats::family(fit), error = function(e) NULL)
  if (is.null(family) || !family$family %in% c("binomial", "poisson", "gaussian", "Gamma",
                                                "inverse.gaussian")) {
    stop_tekrin(paste("cross_validate() scores a fitting function's models by predicted class",
                      "probabilities (predict(type = \"probs\")) or by the deviance of a",
                      "binomial, Poisson, Gaussian, Gamma or inverse Gaussian family(): these",
                      "fits have neither"), "tekrin_not_fittable")
  }
  mu <- held_out_prediction(fit, test)
  # a binomial response as two columns, or a factor: the share of successes
  if (is.matrix(observed)) {
    trials <- rowSums(observed)
    observed <- observed[, 1] / trials
    weights <- weights * trials
  } else if (is.factor(observed)) {
    observed <- as.numeric(observed != levels(observed)[1])
  }
  sum(family$dev.resids(observed, as.vector(mu), weights))
}

# The deviance of `fit`'s model on each fold, refitted on the others.
fold_deviances <- function(fit, fold_of, folds) {
  X <- stats::model.matrix(fit)
  y <- fit$y
  weights <- fit$prior.weights
  offset <- if (is.null(fit$offset)) rep(0, length(y)) else fit$offset
  family <- fit$family
  vapply(seq_len(folds), function(k) {
    train <- fold_of != k
    refit <- suppressWarnings(stats::glm.fit(X[train, , drop = FALSE], y[train],
                                             weights = weights[train], offset = offset[train],
                                             family = family))
    beta <- ifelse(is.na(refit$coefficients), 0, refit$coefficients)
    test <- !train
    mu <- family$linkinv(drop(X[test, , drop = FALSE] %*% beta) + offset[test])
    sum(family$dev.resids(y[test], mu, weights[test]))
  }, numeric(1))
}

#' @export
print.tekrin_cv <- function(x, ...) {
  score <- attr(x, "score")
  if (is.null(score)) score <- "deviance"
  cat(sprintf("Out-of-sample %s of the best model of each size by %s, %d-fold\n\n", score,
              attr(x, "criterion"), attr(x, "folds")))
  one_se <- if (is.null(x$one_se)) rep(FALSE, nrow(x)) else x$one_se
  mark <- mapply(function(...) paste(c("favoured", "one se", "chosen")[c(...)], collapse = ", "),
                 x$favoured, one_se, x$chosen)
  writeLines(fit_line(aligned_lines(list(
    c("size", x$size), c("deviance", formatC(x$deviance, format = "f", digits = 2)),
    c("se", formatC(x$se, format = "f", digits = 2)), c("", mark), c("variables", x$variables)),
    left = c(FALSE, FALSE, FALSE, TRUE, TRUE)), 100))
  if (!any(x$favoured & x$chosen)) {
    cat(sprintf("\nPrediction favours size %d; %s chose size %d.\n", x$size[x$favoured][1],
                attr(x, "criterion"), x$size[x$chosen][1]))
  }
  invisible(x)
}
