# Pima Indians diabetes data (shipped with MASS): seven numeric predictors and
# a 0/1 response.
pima_X <- function() {
  as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
}
pima_y <- function() as.numeric(MASS::Pima.tr$type == "Yes")

# AIC, coefficients and p-values of glm() on chosen columns of X, intercept first.
glm_reference <- function(X, y, columns, family = binomial()) {
  fit <- glm(y ~ X[, columns, drop = FALSE], family = family)
  table <- summary(fit)$coefficients
  list(aic = AIC(fit), beta = unname(coef(fit)), p_value = unname(table[, 4]))
}

# A binomial family that raises a classed R error in the `fail_on`-th fit
# (counted from 1 across the call), so tests can tell that error apart from
# anything tekrin raises. The fitter asks the family for the AIC once per fit.
failing_family <- function(fail_on = 1) {
  family <- binomial()
  fits <- 0
  aic <- family$aic
  family$aic <- function(...) {
    fits <<- fits + 1
    if (fits >= fail_on) {
      stop(structure(class = c("fitter_failure", "error", "condition"),
                     list(message = "the fitter gave up", call = NULL)))
    }
    aic(...)
  }
  family
}

# A binomial family whose AIC is NaN for the models fitted in `nan_fits`
# (counted from 1 across the call), so tests can follow a NaN through.
nan_aic_family <- function(nan_fits) {
  family <- binomial()
  fits <- 0
  aic <- family$aic
  family$aic <- function(...) {
    fits <<- fits + 1
    if (fits %in% nan_fits) NaN else aic(...)
  }
  family
}
