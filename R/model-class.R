# The model classes beyond the GLM: Cox proportional hazards and the
# multinomial logit. Each is a "family" the one search takes, with a fitter
# of its own in C++ (src/fit/cox.cpp, src/fit/multinomial.cpp) and a row of
# facts here: whether its models have an intercept, how many parameters a
# design column takes, which n BIC counts, how its null model is fitted and
# what get_model() returns.

#' Cox, multinomial and any model with a likelihood in a search
#'
#' `cox()` and `multinomial()` are what `family` takes for the model classes
#' beyond the GLM. A search with `cox()` ranks Cox proportional hazards
#' models of a [survival::Surv()] response (right-censored, or
#' counting-process `Surv(start, stop, event)`), fitted natively by
#' Newton-Raphson on the partial likelihood as [survival::coxph()] fits
#' them; `strata()` terms of the formula stratify every model, and are never
#' candidates. A `cluster()` term is in every model and never a candidate
#' either: the partial likelihood, and so the search, is the same, and each
#' model handed back ([get_model()], [vcov()], `tidy()`, [model_average()])
#' has coxph()'s robust variance; [cross_validate()] and [stability()] keep
#' a cluster's rows together. `pspline()`, `frailty()`, `ridge()` and
#' `tt()` terms are fitted by `engine = survival::coxph` only. A `Surv()`
#' response takes `cox()` by itself. A search with
#' `multinomial()` ranks multinomial logit models of a factor response of
#' three or more levels (the first the reference), each variable entering
#' with all its columns for every other level, fitted natively by Newton's
#' method to the maximum [nnet::multinom()] converges to.
#'
#' Cox models have no intercept: the null model is the model with no
#' covariates (or the forced terms alone). Their log-likelihood, AIC and BIC
#' are those of the partial likelihood as `coxph()` reports them, and BIC's
#' `n` is the number of events, not of rows (`BIC(coxph())` counts so too).
#' A multinomial model's parameters are its `(levels - 1) x columns`
#' coefficients, as `multinom()` counts them for its AIC. [get_model()]
#' returns a `coxph` or a `multinom` fit.
#'
#' @section Any model with a likelihood:
#' With a formula, `engine` also takes a fitting function, such as
#' `lme4::glmer`, `lme4::lmer`, `mgcv::gam`, `MASS::polr`, `MASS::glm.nb` or
#' `survival::coxph`. Each model is the function called as
#' `fun(formula, data = data)`, with `family` when the function takes one and
#' a family is given, `weights` when given, an `offset` as an `offset()` term
#' of the formula (so that predictions on new rows hold it), and `REML = FALSE`
#' when it takes `REML` (likelihoods of REML fits do not compare across
#' fixed effects; a function that returns REML fits otherwise, as a wrapper
#' of `lmer()` without `REML`, is refused). Terms with a bar, `(1 | site)`, are random effects, in
#' every model and never candidates; so are the terms of `keep`. Models are
#' ranked by their `logLik()`, its `df` and `nobs` (BIC's `n` is what
#' `logLik()` counts); QAIC is refused, as there is no dispersion to
#' estimate c-hat from. The fits run in R, one model at a time, or in chunks
#' of futures under a [future::plan()]; a fit counts as 100 of the budget's
#' fits. A fit that fails is counted and has no criterion; one that warns
#' of convergence is marked as not converged, and one that says its fit is
#' singular as on the boundary. [get_model()] returns the function's own
#' fit, with the call a user would type for it; [cross_validate()] scores
#' its models by predicted class probabilities or by the deviance of their
#' `family()`. A wrapper of a function passes `weights` on by name
#' (`function(formula, data, weights) MASS::polr(formula, data = data,
#' weights = weights, Hess = TRUE)`): functions that read their arguments
#' as `model.frame()` does cannot read them through `...`.
#'
#' @param ties How tied event times enter the partial likelihood:
#'   `"efron"` (the default, as `coxph()` has it) or `"breslow"`.
#' @return A family object for `tekrin(family = )`.
#' @examples
#' lung <- survival::lung
#' lung$status <- lung$status - 1
#' search <- tekrin(survival::Surv(time, status) ~ age + sex + ph.ecog + ph.karno + wt.loss,
#'                  data = lung, threads = 1)
#' search
#' get_model(search)
#'
#' iris_search <- tekrin(Species ~ Sepal.Length + Sepal.Width + Petal.Width, data = iris,
#'                       family = multinomial(), threads = 1)
#' models(iris_search)[1:3, c("variables", "df", "logLik", "BIC")]
#'
#' # the proportional-odds model, and a mixed model, by their own functions
#' housing <- tekrin(Sat ~ Infl + Type + Cont, data = MASS::housing, weights = Freq,
#'                   engine = MASS::polr)
#' models(housing)[1:3, c("variables", "df", "BIC")]
#' if (requireNamespace("lme4", quietly = TRUE)) {
#'   herds <- tekrin(cbind(incidence, size - incidence) ~ period + (1 | herd),
#'                   data = lme4::cbpp, family = binomial, engine = lme4::glmer)
#'   lme4::fixef(get_model(herds))
#' }
#' @name model-classes
#' @export
cox <- function(ties = c("efron", "breslow")) {
  if (!is.character(ties) || length(ties) < 1 || !ties[1] %in% c("efron", "breslow")) {
    stop_tekrin('`ties` must be "efron" or "breslow"')
  }
  structure(list(family = "cox", link = "log", ties = ties[1], linkfun = log, linkinv = exp,
                 mu.eta = exp),
            class = c("tekrin_family", "family"))
}

#' @rdname model-classes
#' @export
multinomial <- function() {
  structure(list(family = "multinomial", link = "logit"), class = c("tekrin_family", "family"))
}

#' @export
print.tekrin_family <- function(x, ...) {
  ties <- if (is_cox(x)) sprintf(", %s ties", x$ties) else ""
  cat(sprintf("Family: %s (link %s%s)\n", x$family, x$link, ties))
  invisible(x)
}

is_cox <- function(family) identical(family$family, "cox")
is_multinomial <- function(family) identical(family$family, "multinomial")

# Whether a family's models have an intercept (a Cox model's baseline
# hazard takes its place).
has_intercept <- function(family) !is_cox(family)

# How many times a model's design columns are estimated: once per level past
# the first of a multinomial response, else once.
parameter_blocks <- function(search) {
  if (!is_multinomial(family.tekrin(search))) return(1L)
  length(data_of(search)$levels) - 1L
}

# The n of BIC, EBIC, AICc and QAICc for a search of `family` on `response`
# of prior `weights`: the events of a Cox model, as logLik() of a coxph
# counts them; the weights' sum for a multinomial model, as logLik() of a
# multinom counts them (a table's rows of counts are that many
# observations); else every row, as logLik() of a glm counts them (rows of
# zero weight too).
criterion_rows <- function(family, response, weights = NULL) {
  if (is_cox(family)) return(sum(response[, ncol(response)]))
  if (is_multinomial(family) && !is.null(weights)) return(sum(weights))
  NROW(response)
}

# The response of a Cox search, checked: a right-censored or counting
# process Surv() object.
check_surv <- function(y) {
  type <- attr(y, "type")
  if (!type %in% c("right", "counting")) {
    stop_tekrin(sprintf(paste("a Cox search takes a right-censored Surv(time, event) or a",
                              "counting-process Surv(start, stop, event) response, not %s-censored"),
                        type))
  }
  if (!all(is.finite(unclass(y)))) {
    stop_tekrin("the Surv() response must hold only finite times and events (no NA, NaN or Inf)")
  }
  if (sum(y[, ncol(y)]) == 0) {
    stop_tekrin("the Surv() response holds no event: there is nothing to model", "tekrin_not_fittable")
  }
  y
}

# The problem every Cox model of a search shares, checked once: the times,
# events and strata (0-based codes), weights and offset, and its null model.
cox_problem <- function(family, response, weights, offset, strata) {
  # times that differ by rounding alone are one time, as coxph() merges them
  # (timefix): every model, the null model among them, sees the same ties
  response <- survival::aeqSurv(response)
  n <- nrow(response)
  counting <- attr(response, "type") == "counting"
  if (!is.null(weights) && any(weights <= 0)) {
    stop_tekrin("`weights` of a Cox search must be positive, as coxph() has them")
  }
  problem <- list(family = family, response = response,
                  start = if (counting) as.double(response[, 1]),
                  stop = as.double(response[, if (counting) 2 else 1]),
                  y = as.double(response[, if (counting) 2 else 1]),
                  status = as.double(response[, ncol(response)]),
                  strata = if (is.null(strata)) rep(0, n) else as.double(as.integer(strata) - 1L),
                  stratum_factor = strata,
                  weights = if (is.null(weights)) rep(1, n) else as.double(weights),
                  prior_weights = weights,
                  offset = if (is.null(offset)) rep(0, n) else as.double(offset),
                  warned = character())
  problem$null <- cox_null_model(problem)
  problem
}

# The model with no covariates (or the forced terms `forced` alone), fitted
# by coxph(): its AIC, parameters and coefficients (the intercept slot NA,
# as the record holds every Cox model's).
cox_null_model <- function(problem, forced = NULL) {
  fit <- coxph_fit(forced, problem)
  if (inherits(fit, "error")) {
    return(list(AIC = NA_real_, df = NA_real_, coefficients = NULL, deviance = NA_real_))
  }
  loglik <- utils::tail(fit$loglik, 1)
  coefficients <- if (is.null(forced)) numeric() else unname(stats::coef(fit))
  rank <- sum(!is.na(coefficients))
  list(AIC = -2 * loglik + 2 * rank, df = as.numeric(rank),
       coefficients = c(NA_real_, coefficients), deviance = NA_real_)
}

# One coxph() of the design `D` (NULL for none) on a problem's response,
# strata, weights and offset; an error comes back as the fit.
coxph_fit <- function(D, problem) {
  context <- list2env(list(.y = problem$response, .D = D, .strata = problem$stratum_factor,
                           .weights = problem$weights, .offset = problem$offset,
                           strata = survival::strata),
                      parent = environment())
  rhs <- c(if (is.null(D)) 1 else quote(.D),
           if (!is.null(problem$stratum_factor)) quote(strata(.strata)), quote(offset(.offset)))
  context$.formula <- formula_of(quote(.y), rhs)
  environment(context$.formula) <- context
  context$.ties <- problem$family$ties
  # evaluated where the weights are, as coxph() looks for them
  tryCatch(suppressWarnings(eval(quote(survival::coxph(.formula, weights = .weights, ties = .ties)),
                                 context)),
           error = function(e) e)
}

# The response of a multinomial search: a factor (character values become
# one) of at least two levels, the first the reference.
multinomial_response <- function(y) {
  if (is.character(y) || is.logical(y)) y <- factor(y)
  if (!is.factor(y)) {
    stop_tekrin("a multinomial search takes a factor response (its first level the reference)")
  }
  if (anyNA(y)) stop_tekrin("the response must hold no missing values")
  y <- droplevels(y)
  if (nlevels(y) < 2) {
    stop_tekrin(sprintf("the response takes a single level (%s) in the data searched: there is nothing to model",
                        levels(y)[1]), "tekrin_not_fittable")
  }
  y
}

# The problem every multinomial model of a search shares: each row's level
# (0-based), weights, and the null model.
multinomial_problem <- function(family, response, weights, offset) {
  if (!is.null(offset)) {
    stop_tekrin("a multinomial search takes no `offset`: multinom() fits none")
  }
  problem <- list(family = family, response = response, y = as.double(as.integer(response) - 1L),
                  levels = nlevels(response), level_names = levels(response),
                  weights = if (is.null(weights)) rep(1, length(response)) else as.double(weights),
                  prior_weights = weights, offset = NULL, warned = character())
  problem$null <- multinomial_null_model(problem)
  problem
}

# The model of the intercepts (and the forced terms `forced`), in closed
# form without forced terms (each level's log odds against the first, at
# its share of the weight), else fitted natively: its AIC, parameters and
# coefficients in the record's layout, a block per level past the first.
multinomial_null_model <- function(problem, forced = NULL) {
  levels <- problem$levels
  if (is.null(forced)) {
    share <- vapply(seq_len(levels) - 1, function(l) sum(problem$weights[problem$y == l]), 1)
    share <- share / sum(share)
    if (any(share == 0)) {
      stop_tekrin("a level of the response has no weight: there is nothing to fit it by",
                  "tekrin_not_fittable")
    }
    loglik <- sum(problem$weights * log(share[problem$y + 1]))
    return(list(AIC = -2 * loglik + 2 * (levels - 1), df = as.numeric(levels - 1),
                coefficients = log(share[-1] / share[1]), deviance = NA_real_))
  }
  width <- (levels - 1) * (1 + ncol(forced))
  fits <- .native_fits(forced, rep(0L, ncol(forced)), problem, matrix(0, 1, 1), width, NULL, 1L,
                       NULL)
  if (fits$flags[1, "fitted"] != 1L) {
    return(list(AIC = NA_real_, df = NA_real_, coefficients = NULL, deviance = NA_real_))
  }
  list(AIC = fits$aic[1, 1], df = as.numeric(fits$flags[1, "rank"]),
       coefficients = as.vector(fits$beta[1, ]), deviance = NA_real_)
}
