# What fits the models of a search: an engine. Every engine has one shape, a
# list with
#   name      as `engine =` takes it;
#   supports  function(family, method): TRUE, or a sentence saying why not;
#   fit       function(X, groups, problem, variables, width, threads, progress,
#             start): the fits of one batch of models (rows of 0-based
#             variable numbers; `groups` the variable of each column of X) as
#             list(aic, beta, p_value, flags, messages), in this process or
#             on a future's worker alike. `progress(done)`, or NULL, hears
#             of models fitted; `start`, or NULL, holds starting
#             coefficients, a row per model, which an engine may use.
# A new engine is a file defining it and a line in engine_registry().

# The engines, in the order engine = "auto" tries them.
engine_registry <- function() list(native = native_engine, negbin = negbin_engine,
                                   fastglm = fastglm_engine, "function" = function_engine)

choose_engine <- function(name, family, method) {
  registry <- engine_registry()
  if (name == "auto") {
    for (engine in registry[engine_names()[-1]]) {
      supported <- engine$supports(family, method)
      if (isTRUE(supported)) return(engine)
    }
    # fastglm, tried last, says why not (most often: it is not installed)
    stop_tekrin(sprintf("no engine fits the %s family with the %s link%s: %s", family$family,
                        family$link, if (method != 0) sprintf(" and `method = %d`", method) else "",
                        supported))
  }
  engine <- registry[[name]]
  supported <- engine$supports(family, method)
  if (!isTRUE(supported)) stop_tekrin(supported)
  engine
}

# (a user's fitting function is given as the function itself)
engine_names <- function() c("auto", setdiff(names(engine_registry()), "function"))

# The one place where no family means binomial(), as glm() has it.
default_family <- function(family) if (is.null(family)) stats::binomial() else family

# The problem every engine fits, checked once: the response as given
# (`response`, which fastglm takes) and as the family's initialize() leaves
# it (`y`, proportions for a binomial response, with `weights` times the
# trials and `binomial_n` the trials), the caller's `prior_weights`, the
# offset, glm()'s starting values, the family, method and convergence
# settings, and the warnings already said once (`warned`), which the
# engines do not repeat. What the search cannot rank is refused here, once,
# instead of in every model: a family without an AIC, a response the family
# cannot take, a constant response.
glm_problem <- function(family, response, weights, offset, method) {
  nobs <- NROW(response)
  y <- response
  prior_weights <- weights
  if (is.null(weights)) weights <- rep(1, nobs)
  etastart <- start <- mustart <- n <- NULL
  warned <- character()
  withCallingHandlers(
    tryCatch(eval(family$initialize), error = function(e) {
      default <- if (family$family == "binomial") {
        paste("; binomial (logistic regression) is the default family: give another with",
              "`family =`, such as family = gaussian() or family = poisson()")
      } else ""
      stop_tekrin(sprintf("the %s family cannot model this response: %s%s", family$family,
                          conditionMessage(e), default), "tekrin_not_fittable")
    }),
    warning = function(w) warned <<- c(warned, conditionMessage(w)))
  eta <- family$linkfun(mustart)
  mu <- family$linkinv(eta)
  if (!(is.null(family$validmu) || family$validmu(mu)) ||
      !(is.null(family$valideta) || family$valideta(eta))) {
    stop_tekrin(sprintf("the %s family with the %s link finds no valid starting values for this response",
                        family$family, family$link), "tekrin_not_fittable")
  }
  used <- y[weights > 0]
  if (length(unique(used)) < 2) {
    stop_tekrin(sprintf("the response is constant (every value is %s): there is nothing to model",
                        format(used[1])), "tekrin_not_fittable")
  }
  # Every fit sums squares of the response's scale: past the square root of
  # the largest double, they overflow and every AIC comes out Inf or NaN.
  largest <- max(abs(used))
  if (!is.finite(largest) || largest > sqrt(.Machine$double.xmax / length(used))) {
    stop_tekrin(sprintf(paste("the response reaches %s, too large for the %s family's fits,",
                              "whose sums of squares would overflow: rescale it (divide it by a",
                              "power of ten, say)"), format(largest, digits = 3), family$family),
                "tekrin_not_fittable")
  }
  # The AIC of the mean, a fit every family can take.
  mean_fit <- rep(sum(weights * y) / sum(weights), nobs)
  aic <- suppressWarnings(family$aic(y, n, mean_fit, weights,
                                     sum(family$dev.resids(y, mean_fit, weights))))
  if (length(aic) != 1 || is.na(aic)) {
    stop_tekrin(sprintf(paste("the %s family has no AIC (its aic() gives NA), and the search ranks",
                              "models by their likelihood; quasibinomial and quasipoisson are",
                              "ranked by QAIC"), family$family),
                "tekrin_not_fittable")
  }
  if (identical(aic, Inf) && any(weights == 0)) {
    stop_tekrin(sprintf(paste("`weights` holds zeros, and the %s family's AIC counts every row:",
                              "glm() gives every model an AIC of Inf, so none could be ranked;",
                              "leave those rows out instead (subset = weights > 0)"), family$family),
                "tekrin_not_fittable")
  }
  if (family$family == "poisson" && any(abs(y - round(y)) > 1e-7 * pmax(1, abs(y)))) {
    warning(paste("the response holds counts that are not whole numbers: as glm() reports it,",
                  "the AIC of every poisson model is then Inf, and no model ranks above another"),
            call. = FALSE)
    warned <- c(warned, "non-integer x")
  }
  if (is_negbin(family) && any(abs(y - round(y)) > 1e-7 * pmax(1, abs(y)))) {
    warning(paste("the response holds counts that are not whole numbers: the negative binomial",
                  "likelihood of every model treats them as glm.nb() does, which warns of each"),
            call. = FALSE)
    warned <- c(warned, "non-integer x")
  }
  problem <- list(response = if (is.matrix(response)) response else matrix(as.double(response)),
                  y = as.double(y), weights = as.double(weights), prior_weights = prior_weights,
                  offset = if (is.null(offset)) rep(0, nobs) else offset,
                  binomial_n = as.double(n), eta_start = eta, mu_start = mu, family = family,
                  method = method, tol = 1e-8, maxit = 25L, warned = warned)
  problem$null <- null_model(problem)
  problem
}

# The problem every model of a search shares, for its model class.
model_problem <- function(family, response, weights, offset, method, strata = NULL,
                          pieces = NULL) {
  # (a fitting function's offset is a term of its formulas)
  if (is_function_model(family)) return(function_problem(family, response, weights, pieces))
  if (is_cox(family)) return(cox_problem(family, response, weights, offset, strata))
  if (is_multinomial(family)) return(multinomial_problem(family, response, weights, offset))
  glm_problem(family, response, weights, offset, method)
}

# The intercept-only model (with the columns every model is forced to hold),
# the reference of every search, fitted by glm.fit() (or found in closed
# form, mean_null_model()): its AIC and parameters, its coefficients (where
# models start when they start from it) and its deviance (which no start
# should exceed).
null_model <- function(problem, forced = NULL) {
  n <- NROW(problem$response)
  if (is_negbin(problem$family)) return(negbin_null_model(problem, forced))
  if (is_cox(problem$family)) return(cox_null_model(problem, forced))
  if (is_multinomial(problem$family)) return(multinomial_null_model(problem, forced))
  if (is.null(forced) && all(problem$offset == 0)) {
    mean_model <- mean_null_model(problem)
    if (!is.null(mean_model)) return(mean_model)
  }
  fit <- tryCatch(suppressWarnings(stats::glm.fit(
    x = cbind(matrix(1, n, 1), forced), y = drop_single_column(problem$response),
    weights = if (is.null(problem$prior_weights)) rep(1, n) else problem$prior_weights,
    offset = problem$offset, family = problem$family)), error = function(e) NULL)
  if (is.null(fit) || !fit$converged) {
    return(list(AIC = if (is.null(fit)) NA_real_ else fit$aic, df = NA_real_, coefficients = NULL,
                deviance = NA_real_))
  }
  list(AIC = fit$aic, df = as.numeric(fit$rank + dispersion_parameters(problem$family)),
       coefficients = unname(ifelse(is.na(fit$coefficients), 0, fit$coefficients)),
       deviance = fit$deviance)
}

# Without an offset or forced columns the null model needs no iterations:
# whatever the family and link, a constant mean maximises the likelihood at
# the weighted mean of the response, where glm.fit() converges (half a
# millisecond of a small search). NULL where that mean is no valid fit.
mean_null_model <- function(problem) {
  family <- problem$family
  weights <- problem$weights
  mu <- sum(weights * problem$y) / sum(weights)
  eta <- family$linkfun(mu)
  if (!is.finite(eta) || !(is.null(family$validmu) || family$validmu(mu)) ||
      !(is.null(family$valideta) || family$valideta(eta))) {
    return(NULL)
  }
  fitted <- rep(mu, length(problem$y))
  deviance <- sum(family$dev.resids(problem$y, fitted, weights))
  aic <- suppressWarnings(family$aic(problem$y, problem$binomial_n, fitted, weights, deviance))
  list(AIC = aic + 2, df = as.numeric(1 + dispersion_parameters(family)), coefficients = eta,
       deviance = deviance)
}

# The null model of the negative binomial, its theta estimated as every
# model's is.
negbin_null_model <- function(problem, forced) {
  fitted <- negbin_fit(cbind(matrix(1, NROW(problem$response), 1), forced), problem)
  fit <- fitted$fit
  if (inherits(fit, "error")) {
    return(list(AIC = NA_real_, df = NA_real_, coefficients = NULL, deviance = NA_real_))
  }
  list(AIC = fit$aic, df = as.numeric(fit$rank + 1),
       coefficients = ifelse(is.na(fit$coefficients), 0, fit$coefficients), deviance = NA_real_)
}

drop_single_column <- function(response) if (ncol(response) == 1) response[, 1] else response

# The dispersion counts among the parameters of these families' AIC.
dispersion_parameters <- function(family) {
  # a fitting function's logLik() counts its own
  if (is_function_model(family)) return(0L)
  as.integer(family$family %in% c("gaussian", "Gamma", "inverse.gaussian", "negbin"))
}

# The columns of every engine's flags, as the native engine writes them.
fit_flag_names <- c("rank", "converged", "boundary", "fitted")

# The fitter the search calls in this process for an engine that runs in R
# (the native engine is called by the search in C++): function(variables,
# dimension, width, start, refining) fitting one batch with `engine`; the
# batch's messages are noted in `messages` (see note_messages()).
local_fitter <- function(X, groups, labels, engine, problem, threads, progress, messages) {
  function(variables, dimension, width, start, refining) {
    models <- nrow(variables)
    stage <- stage_label(dimension, refining, models)
    fits <- engine$fit(X, groups, problem, variables, width, threads,
                       function(done) progress$tick(stage, models, done), start)
    note_messages(messages, fits$messages, variables, labels, stage_label(dimension, refining))
    # (a fitting function's df, which need not be whole: a gam's effective ones)
    fits[intersect(c("aic", "beta", "p_value", "flags", "df"), names(fits))]
  }
}

# What a batch of the search is doing, for progress bars and messages.
stage_label <- function(dimension, refining, models = NULL) {
  count <- if (is.null(models)) "" else sprintf(", %s models", format_count(models))
  if (refining) return(sprintf("refining: models of %d variables%s", dimension, count))
  if (dimension == 1 && !is.null(models)) {
    return(sprintf("screening %s variables", format_count(models)))
  }
  sprintf("dimension %d%s", dimension, count)
}

# A batch's messages (message -> its count and first row) into the search's:
# each message with its count and the first model that gave it, by name.
note_messages <- function(messages, batch, variables, labels, stage) {
  for (message in names(batch)) {
    seen <- batch[[message]]
    known <- messages[[message]]
    if (is.null(known)) {
      first <- model_labels(variables[seen$row, , drop = FALSE] + 1, labels)
      assign(message, list(count = seen$count, first = sprintf("%s (%s)", first, stage)),
             envir = messages)
    } else {
      known$count <- known$count + seen$count
      assign(message, known, envir = messages)
    }
  }
}

# One warning per kind of trouble among all the fitted models (the search's
# and its refinement's), with the number of models concerned and the first.
# Read off the flags alone: a search of millions of models names only the
# first of each kind.
report_fit_problems <- function(result, messages) {
  records <- list(list(record = result, flags = dimensions_of(result)$flags, refined = FALSE))
  refined <- refined_of(result)
  if (!is.null(refined)) records[[2]] <- list(record = refined, flags = refined$flags, refined = TRUE)
  kinds <- list(
    list(what = "could not be fitted (no valid fitted values were found) and have no AIC",
         models = function(f) f[, "fitted"] == 0L),
    list(what = "did not converge", models = function(f) f[, "fitted"] == 1L & f[, "converged"] == 0L),
    list(what = boundary_words(family.tekrin(result)),
         models = function(f) f[, "fitted"] == 1L & f[, "boundary"] == 1L))
  noted <- ls(messages, sorted = TRUE)
  # fastglm's errors say why a model could not be fitted; they are reported below.
  if (any(startsWith(noted, "could not be fitted"))) kinds <- kinds[-1]
  total <- sum(vapply(records, function(r) sum(vapply(r$record$lst_AIC, nrow, integer(1))), 1))
  say <- function(count, what, first) {
    warning(sprintf("%d of %d models %s; the first: %s", count, total, what, first), call. = FALSE)
  }
  # each record's flags stacked once, in the order of its dimensions: a
  # search has dozens of small batches, and most have nothing to report
  for (r in seq_along(records)) {
    flags <- records[[r]]$flags
    records[[r]]$stacked <- do.call(rbind, flags)
    records[[r]]$dimension <- rep(seq_along(flags), vapply(flags, nrow, integer(1)))
  }
  for (kind in kinds) {
    count <- 0
    first <- NULL
    for (r in records) {
      hits <- which(kind$models(r$stacked))
      if (length(hits) && is.null(first)) {
        d <- r$dimension[hits[1]]
        row <- hits[1] - sum(r$dimension < d)
        label <- model_labels(r$record$lst_var_mat[[d]][row, , drop = FALSE],
                              variable_labels(result))
        first <- sprintf("%s (%s)", fit_line(label, 60), stage_label(d, r$refined))
      }
      count <- count + length(hits)
    }
    if (count > 0) say(count, kind$what, first)
  }
  for (message in noted) {
    seen <- messages[[message]]
    what <- if (startsWith(message, "could not be fitted")) message else
      sprintf("warned \"%s\"", message)
    say(seen$count, what, seen$first)
  }
}

boundary_words <- function(family) {
  # a fitting function's boundary is a singular fit (lme4, glmmTMB)
  if (is_function_model(family)) return("have singular fits (a variance estimated at 0)")
  if (is_cox(family)) return("have a coefficient that may be infinite, as coxph() warns")
  if (family$family == "poisson") "have fitted rates numerically 0" else
    "have fitted probabilities numerically 0 or 1"
}

