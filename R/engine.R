# What fits the models: the native engine (C++, over threads) or fastglm
# (an R function the search calls once per dimension).

# The families and links the native engine fits.
native_links <- list(
  binomial = c("logit", "probit", "cloglog", "cauchit", "log"),
  poisson = c("log", "identity", "sqrt"),
  gaussian = c("identity", "log", "inverse"),
  Gamma = c("inverse", "identity", "log"),
  inverse.gaussian = c("1/mu^2", "inverse", "identity", "log")
)

# TRUE when `family` is one of R's own families with a native link. A family
# carrying the same name but other functions (a family a user changed) is
# not: only fastglm calls the family's own functions.
native_supports <- function(family) {
  if (!isTRUE(family$link %in% native_links[[family$family]])) return(FALSE)
  constructor <- get(family$family, mode = "function", envir = asNamespace("stats"))
  stock <- constructor(link = family$link)
  parts <- c("linkfun", "linkinv", "variance", "dev.resids", "aic", "mu.eta", "initialize",
             "validmu", "valideta")
  all(vapply(parts, function(part) {
    identical(family[[part]], stock[[part]], ignore.environment = TRUE)
  }, logical(1)))
}

choose_engine <- function(engine, family, method) {
  native <- native_supports(family) && method == 0
  if (engine == "auto") return(if (native) "native" else "fastglm")
  if (engine == "native" && !native) {
    supported <- paste(sprintf("%s (%s)", names(native_links),
                               vapply(native_links, paste, character(1), collapse = ", ")),
                       collapse = "; ")
    if (method != 0) {
      stop(sprintf(paste('`engine = "native"` fits by pivoted QR: `method` must be 0 (it is %d);',
                         "use the fastglm engine for other decompositions"), method),
           call. = FALSE)
    }
    stop(sprintf(paste('`engine = "native"` does not fit the %s family with the %s link;',
                       "it fits R's own families %s. Use engine = \"fastglm\" or \"auto\"."),
                 family$family, family$link, supported), call. = FALSE)
  }
  engine
}

# The response as the family's initialize() leaves it (proportions and
# weights times trials for a two-column binomial response), with glm()'s
# starting values. What the search cannot rank is refused here, once, instead
# of in every model: a family without an AIC, a response the family cannot
# take, a constant response. What glm() only warns of is said once, and the
# fitters are told not to repeat it (`warned`).
ready_response <- function(family, response, weights) {
  nobs <- NROW(response)
  y <- response
  if (is.null(weights)) weights <- rep(1, nobs)
  etastart <- start <- mustart <- n <- NULL
  warned <- character()
  withCallingHandlers(
    tryCatch(eval(family$initialize), error = function(e) {
      stop(sprintf("the %s family cannot model this response: %s", family$family,
                   conditionMessage(e)), call. = FALSE)
    }),
    warning = function(w) warned <<- c(warned, conditionMessage(w)))
  eta <- family$linkfun(mustart)
  mu <- family$linkinv(eta)
  if (!(is.null(family$validmu) || family$validmu(mu)) ||
      !(is.null(family$valideta) || family$valideta(eta))) {
    stop(sprintf("the %s family with the %s link finds no valid starting values for this response",
                 family$family, family$link), call. = FALSE)
  }
  used <- y[weights > 0]
  if (length(unique(used)) < 2) {
    stop(sprintf("the response is constant (every value is %s): there is nothing to model",
                 format(used[1])), call. = FALSE)
  }
  # The AIC of the mean, a fit every family can take.
  mean_fit <- rep(sum(weights * y) / sum(weights), nobs)
  aic <- suppressWarnings(family$aic(y, n, mean_fit, weights,
                                     sum(family$dev.resids(y, mean_fit, weights))))
  if (length(aic) != 1 || is.na(aic)) {
    likelihood <- sub("^quasi", "", family$family)
    stop(sprintf(paste("the %s family has no AIC (its aic() gives NA), and the search ranks",
                       "models by AIC%s"), family$family,
                 if (likelihood != family$family) sprintf("; use the %s family", likelihood) else ""),
         call. = FALSE)
  }
  if (family$family == "poisson" && any(abs(y - round(y)) > 1e-7 * pmax(1, abs(y)))) {
    warning(paste("the response holds counts that are not whole numbers: as glm() reports it,",
                  "the AIC of every poisson model is then Inf, and no model ranks above another"),
            call. = FALSE)
    warned <- c(warned, "non-integer x")
  }
  list(y = as.double(y), weights = as.double(weights), n = as.double(n), eta = eta, mu = mu,
       warned = warned)
}

# The intercept-only model, the reference of every search, fitted by glm.fit().
null_model <- function(response, weights, offset, family) {
  n <- NROW(response)
  fit <- tryCatch(suppressWarnings(stats::glm.fit(
    x = matrix(1, n, 1), y = response, weights = if (is.null(weights)) rep(1, n) else weights,
    offset = offset, family = family)), error = function(e) NULL)
  if (is.null(fit)) return(list(AIC = NA_real_, df = NA_real_))
  list(AIC = fit$aic, df = as.numeric(fit$rank + dispersion_parameters(family)))
}

# The dispersion counts among the parameters of these families' AIC.
dispersion_parameters <- function(family) {
  as.integer(family$family %in% c("gaussian", "Gamma", "inverse.gaussian"))
}

# What the native engine reads of a problem, beside X and the groups.
native_problem <- function(family, ready, offset) {
  list(y = ready$y, weights = ready$weights,
       offset = if (is.null(offset)) rep(0, length(ready$y)) else offset,
       eta_start = ready$eta, mu_start = ready$mu, binomial_n = ready$n,
       family = family$family, link = family$link, tol = 1e-8, maxit = 100L)
}

# The fastglm engine: a function(variables, dimension, width) that fits each
# model of a dimension with fastglm() and its summary. A model that cannot
# be fitted is recorded as not fitted; warnings are kept, one entry per
# message with its count and first model, in the attribute "messages",
# except those beginning like a message in `warned`. `progress`, when given,
# hears of every model (see search_progress()).
fastglm_fitter <- function(X, groups, response, weights, offset, family, method, warned,
                           progress = NULL) {
  columns_of <- split(seq_len(ncol(X)), groups)
  y <- if (is.matrix(response)) response else matrix(as.double(response))
  messages <- new.env(parent = emptyenv())
  fitter <- function(variables, dimension, width) {
    m <- nrow(variables)
    fits <- list(aic = matrix(NaN, m, 1), beta = matrix(NA_real_, m, width),
                 p_value = matrix(NA_real_, m, width),
                 flags = matrix(0L, m, 4, dimnames = list(NULL, fit_flag_names)))
    for (i in seq_len(m)) {
      x <- cbind(1, X[, unlist(columns_of[variables[i, ] + 1], use.names = FALSE), drop = FALSE])
      fit <- fit_with_fastglm(x, y, weights, offset, family, method)
      for (message in fit$messages) {
        # said once for the whole search already
        if (!any(startsWith(message, warned))) note_message(messages, message, dimension, i)
      }
      fits$flags[i, ] <- c(fit$rank, fit$converged, fit$boundary, fit$fitted)
      if (!is.null(progress)) progress$tick(dimension, m, 1)
      if (!fit$fitted) next
      fits$aic[i, 1] <- fit$aic
      fits$beta[i, seq_len(ncol(x))] <- fit$coefficients
      fits$p_value[i, seq_len(ncol(x))] <- fit$p_value
    }
    fits
  }
  attr(fitter, "messages") <- messages
  fitter
}

fit_flag_names <- c("rank", "converged", "boundary", "fitted")

# fastglm's own warnings of these kinds become flags of the model.
fastglm_convergence <- "fit_glm: algorithm did not converge"
fastglm_boundary <- c("fit_glm: fitted probabilities numerically 0 or 1 occurred",
                      "fit_glm: fitted rates numerically 0 occurred")

fit_with_fastglm <- function(x, y, weights, offset, family, method) {
  messages <- character()
  outcome <- withCallingHandlers(
    tryCatch({
      fit <- fastglm::fastglm(x = x, y = y, family = family, method = method,
                              weights = weights, offset = offset)
      list(fit = fit, table = summary(fit)$coefficients)
    }, error = function(e) e),
    warning = function(w) {
      messages <<- c(messages, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  boundary <- any(messages %in% fastglm_boundary)
  messages <- setdiff(messages, c(fastglm_convergence, fastglm_boundary))
  if (inherits(outcome, "error")) {
    return(list(fitted = FALSE, rank = 0L, converged = FALSE, boundary = FALSE,
                messages = c(paste("could not be fitted:", conditionMessage(outcome)), messages)))
  }
  fit <- outcome$fit
  coefficients <- unname(fit$coefficients)
  if (length(coefficients) != ncol(x) || nrow(outcome$table) != ncol(x)) {
    return(list(fitted = FALSE, rank = as.integer(fit$rank), converged = FALSE, boundary = FALSE,
                messages = c(sprintf("could not be fitted: fastglm's fit has rank %d", fit$rank),
                             messages)))
  }
  p_value <- unname(outcome$table[, 4])
  # fastglm leaves made-up values for the columns it found aliased: NA, as glm() has them.
  aliased <- fit$rank < ncol(x) & is.na(p_value)
  coefficients[aliased] <- NA_real_
  list(fitted = TRUE, rank = as.integer(fit$rank), converged = isTRUE(fit$converged),
       boundary = boundary, aic = fit$aic, coefficients = coefficients, p_value = p_value,
       messages = messages)
}

note_message <- function(messages, message, dimension, row) {
  seen <- messages[[message]]
  if (is.null(seen)) {
    assign(message, list(count = 1L, dimension = dimension, row = row), envir = messages)
  } else {
    seen$count <- seen$count + 1L
    assign(message, seen, envir = messages)
  }
}

# One warning per kind of trouble in the whole search, with the number of
# models concerned and the first of them.
report_fit_problems <- function(result, messages) {
  flags <- attr(result, "flags")
  total <- sum(vapply(flags, nrow, integer(1)))
  say <- function(count, what, dimension, row) {
    warning(sprintf("%d of %d models %s; the first: %s (dimension %d)", count, total, what,
                    model_label(result, dimension, row), dimension), call. = FALSE)
  }
  fitted <- lapply(flags, function(f) f[, "fitted"] == 1L)
  kinds <- list(
    list(what = "could not be fitted (no valid fitted values were found) and have no AIC",
         models = lapply(fitted, `!`)),
    list(what = "did not converge",
         models = Map(function(f, ok) ok & f[, "converged"] == 0L, flags, fitted)),
    list(what = boundary_words(result$family),
         models = Map(function(f, ok) ok & f[, "boundary"] == 1L, flags, fitted)))
  noted <- if (is.null(messages)) character() else ls(messages, sorted = TRUE)
  # fastglm's errors say why a model could not be fitted; they are reported below.
  if (any(startsWith(noted, "could not be fitted"))) kinds <- kinds[-1]
  for (kind in kinds) {
    count <- sum(vapply(kind$models, sum, integer(1)))
    if (count == 0) next
    d <- which(vapply(kind$models, any, logical(1)))[1]
    say(count, kind$what, d, which(kind$models[[d]])[1])
  }
  for (message in noted) {
    seen <- messages[[message]]
    what <- if (startsWith(message, "could not be fitted")) message else
      sprintf("warned \"%s\"", message)
    say(seen$count, what, seen$dimension, seen$row)
  }
}

boundary_words <- function(family) {
  family <- if (is.null(family)) "binomial" else family$family
  if (family == "poisson") "have fitted rates numerically 0" else
    "have fitted probabilities numerically 0 or 1"
}

# "glu + bmi" for row `row` of dimension `d`.
model_label <- function(result, d, row) {
  model_labels(result$lst_var_mat[[d]][row, , drop = FALSE], variable_labels(result))
}
