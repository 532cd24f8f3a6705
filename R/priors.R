#' Prior model probabilities for a search's ranked models
#'
#' A prior over models, for the `prior` argument of [models()],
#' [variable_importance()], [model_average()], [summary.tekrin()] and
#' [plot.tekrin()]. Each gives a model of `k` of the `p` candidate variables
#' a prior mass that depends on `k` alone (forced terms are in every model
#' and outside the count; the null model is the model of size 0 and gets its
#' mass too):
#'
#' * `uniform_prior()`: every model the same mass; the weights are as
#'   without a prior.
#' * `bernoulli_prior(p)`: each candidate in a model with probability `p`,
#'   independently: `p^k (1 - p)^(P - k)`. `p = 0.5` is the uniform prior.
#' * `beta_binomial(a, b)`: the inclusion probability itself drawn from
#'   `Beta(a, b)`, so a model of size `k` has `B(k + a, P - k + b) / B(a,
#'   b)`; with `a = b = 1` every model size is equally likely together,
#'   which corrects for the number of candidates looked at (Scott and Berger
#'   2010).
#'
#' The prior multiplies each model's weight, `exp(-delta / 2)`, before the
#' weights are normalised, under any criterion (Burnham and Anderson allow
#' prior model probabilities beside Akaike weights). Under BIC the weights
#' are then posterior model probabilities by the BIC approximation to each
#' model's marginal likelihood, as Bayesian model-averaging tools compute
#' them; [variable_importance()] gives posterior inclusion probabilities and
#' [model_average()] posterior means and standard deviations. They are
#' probabilities over the models the search fitted: where it did not fit
#' every model (a guided search, a subsample), models it never fitted have
#' none.
#'
#' @param p The prior probability that a candidate is in a model, in (0, 1).
#' @param a,b The two shape parameters of the beta prior on that
#'   probability, each a positive number.
#' @return An object of class `"tekrin_prior"`.
#' @references Scott, J. G. and Berger, J. O. (2010). Bayes and
#'   empirical-Bayes multiplicity adjustment in the variable-selection
#'   problem. *Annals of Statistics* 38, 2587-2619.
#' @seealso [models()], whose `weight` column the prior changes.
#' @examples
#' births <- MASS::birthwt
#' births$race <- factor(births$race, labels = c("white", "black", "other"))
#' search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = births,
#'                  threads = 1)
#' # posterior model probabilities under BIC, with the multiplicity correction
#' head(models(search, criterion = "BIC", prior = beta_binomial()))
#' # posterior inclusion probabilities
#' variable_importance(search, criterion = "BIC", prior = beta_binomial())
#' variable_importance(search, criterion = "BIC", prior = bernoulli_prior(0.2))
#' @name priors
NULL

#' @rdname priors
#' @export
uniform_prior <- function() {
  model_prior("uniform", function(k, p) rep(0, length(k)))
}

#' @rdname priors
#' @export
bernoulli_prior <- function(p = 0.5) {
  if (!is.numeric(p) || length(p) != 1 || is.na(p) || p <= 0 || p >= 1) {
    stop_tekrin("`p` must be a single number in (0, 1), the chance a candidate is in a model")
  }
  force(p)
  model_prior(sprintf("Bernoulli(%s)", format(p)),
              function(k, total) k * log(p) + (total - k) * log1p(-p))
}

#' @rdname priors
#' @export
beta_binomial <- function(a = 1, b = 1) {
  for (shape in list(list(a, "a"), list(b, "b"))) {
    value <- shape[[1]]
    if (!is.numeric(value) || length(value) != 1 || !is.finite(value) || value <= 0) {
      stop_tekrin(sprintf("`%s` must be a single positive number", shape[[2]]))
    }
  }
  force(a)
  force(b)
  model_prior(sprintf("beta-binomial(%s, %s)", format(a), format(b)),
              function(k, total) lbeta(k + a, total - k + b) - lbeta(a, b))
}

# A prior: its name, and the log prior mass of one model of k of p
# candidates.
model_prior <- function(name, log_mass) {
  structure(list(name = name, log_mass = log_mass), class = "tekrin_prior")
}

#' @export
print.tekrin_prior <- function(x, ...) {
  cat(sprintf("Prior over models: %s\n", x$name))
  invisible(x)
}

# `prior` checked: NULL (none) or one of the priors above.
check_prior <- function(prior) {
  if (is.null(prior) || inherits(prior, "tekrin_prior")) return(prior)
  stop_tekrin(paste("`prior` must be NULL or a prior over models: uniform_prior(),",
                    "bernoulli_prior(p) or beta_binomial(a, b)"))
}
