# Quasi families and QAIC: the likelihood a quasi family's models are fitted
# and ranked by, and c-hat.

# The family whose likelihood a quasi family's models are fitted and ranked
# by; any other family is its own.
likelihood_family <- function(family) {
  likelihood <- c(quasibinomial = "binomial", quasipoisson = "poisson")[family$family]
  if (is.na(likelihood)) return(family)
  constructor <- get(likelihood, mode = "function", envir = asNamespace("stats"))
  tryCatch(constructor(link = family$link), error = function(e) {
    stop_tekrin(sprintf("the %s family with the %s link has no %s likelihood to rank its models by",
                        family$family, family$link, likelihood), "tekrin_not_fittable")
  })
}

check_qaic <- function(criterion, quasi, family) {
  if (quasi && !isTRUE(criterion %in% chat_criteria)) {
    stop_tekrin(sprintf(paste('a quasi family has no likelihood, so no %s: `criterion` must be',
                              '"QAIC" or "QAICc" (or NULL) with the %s family'), criterion,
                        paste0("quasi", family$family)))
  }
  if (isTRUE(criterion %in% chat_criteria) && !family$family %in% c("binomial", "poisson")) {
    stop_tekrin(sprintf(paste('`criterion = "%s"` is for overdispersed binomial and poisson responses',
                              "(their quasi families included), not the %s family"), criterion,
                        family$family))
  }
}

# c-hat, the variance inflation of an overdispersed binomial or poisson
# response: Pearson's chi-squared of the model of every candidate,
# sum(w (y - mu)^2 / V(mu)), over its residual degrees of freedom, taken as
# 1 when below (no underdispersion is credited).
estimated_chat <- function(X, problem) {
  used <- sum(problem$weights > 0)
  if (ncol(X) + 1 >= used) {
    stop_tekrin(sprintf(paste("c-hat is estimated from the model of every candidate, which needs",
                              "more observations (%d) than its %d coefficients; give `chat`"),
                        used, ncol(X) + 1), "tekrin_not_fittable")
  }
  fit <- suppressWarnings(stats::glm.fit(cbind(1, X), problem$y, weights = problem$weights,
                                         offset = problem$offset, family = problem$family))
  mu <- fit$fitted.values
  pearson <- sum(problem$weights * (problem$y - mu)^2 / problem$family$variance(mu))
  estimate <- pearson / fit$df.residual
  # (kept beside it, for print() to say when it was floored)
  structure(max(1, estimate), estimate = estimate)
}
