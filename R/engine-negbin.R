# The negative binomial engine: each model fitted as MASS::glm.nb() fits it,
# theta by maximum likelihood alternating with IRLS, one model at a time on
# R's thread. It fits the "negbin" family only, which no other engine fits.
negbin_engine <- list(
  name = "negbin",
  supports = function(family, method) {
    if (is_negbin(family)) return(TRUE)
    sprintf('`engine = "negbin"` fits only `family = "negbin"`, not the %s family', family$family)
  },
  fit = function(X, groups, problem, variables, width, threads, progress = NULL, start = NULL) {
    m <- nrow(variables)
    aic <- matrix(NA_real_, m, 1)
    beta <- p_value <- matrix(NA_real_, m, width)
    flags <- matrix(0L, m, length(fit_flag_names), dimnames = list(NULL, fit_flag_names))
    messages <- list()
    members <- split(seq_len(ncol(X)), groups)
    for (i in seq_len(m)) {
      columns <- unlist(members[variables[i, ] + 1L], use.names = FALSE)
      fitted <- negbin_fit(cbind(1, X[, columns, drop = FALSE]), problem)
      if (!is.null(progress)) progress(1)
      said <- vapply(fitted$messages, function(m) any(startsWith(m, problem$warned)), logical(1))
      for (message in unique(fitted$messages[!said])) {
        seen <- messages[[message]]
        messages[[message]] <- list(count = if (is.null(seen)) 1L else seen$count + 1L,
                                    row = if (is.null(seen)) i else seen$row)
      }
      fit <- fitted$fit
      if (inherits(fit, "error")) next
      k <- length(fit$coefficients)
      aic[i, 1] <- fit$aic
      beta[i, seq_len(k)] <- fit$coefficients
      tests <- stats::coef(summary(fit))[, 4]
      p_value[i, seq_len(k)][!is.na(fit$coefficients)] <- tests
      # theta run off to infinity: glm.nb warns, and the model is ranked by
      # its Poisson limit, marked as not converged
      flags[i, ] <- c(fit$rank, as.integer(fit$converged && is.null(fit$th.warn)), 0L, 1L)
    }
    list(aic = aic, beta = beta, p_value = p_value, flags = flags, messages = messages)
  }
)

# One glm.nb() fit of the design `D` (intercept first) on the problem's
# counts, weights and offset, its warnings kept apart; an error comes back
# as the fit.
negbin_fit <- function(D, problem) {
  context <- list2env(list(.y = problem$y, .D = D, .weights = problem$weights,
                           .offset = problem$offset), parent = environment())
  guarded <- guarded_call(function() {
    eval(quote(MASS::glm.nb(.y ~ 0 + .D + offset(.offset), weights = .weights)), context)
  })
  if (!inherits(guarded$value, "error")) names(guarded$value$coefficients) <- NULL
  list(fit = guarded$value, messages = guarded$messages)
}

# The family of `family = "negbin"`: the negative binomial with the log link
# whose theta every model estimates (MASS::glm.nb()); its theta of 1 serves
# only to check the response.
negbin_family <- function() {
  family <- MASS::negative.binomial(theta = 1)
  family$family <- "negbin"
  family
}

is_negbin <- function(family) identical(family$family, "negbin")
