#' Search for small sets of variables that give good GLMs
#'
#' Fits the generalised linear model of `y` on an intercept and each column of
#' `X`, keeps the models whose AIC is at or below the `alpha`-quantile of all
#' their AICs, and then, for every dimension up to `p_max`, fits every model
#' that adds one kept variable to one kept model of the dimension before and
#' keeps the best of those the same way. Only variables kept in dimension 1
#' ever enter a model. From dimension 2 on at most as many models are fitted
#' as there are pairs of variables kept in dimension 1; past that cap a random
#' subsample of that size is fitted, drawn after seeding R's generator with
#' `seed`, so the same call always fits the same models.
#'
#' Every model is fitted by [fastglm::fastglm()] and summarised by its
#' `summary()` method.
#'
#' @param X The candidate variables: a numeric matrix (or a data frame of
#'   numeric columns) with one row per observation, at least one column and
#'   only finite values. Column names are kept for display.
#' @param y The response: a numeric or logical vector of `nrow(X)` finite
#'   values (0 and 1 for the default binomial family).
#' @param p_max The largest number of variables in a model, a whole number of
#'   at least 1.
#' @param family The GLM family: a family object such as `poisson()`, a family
#'   function such as `poisson`, or `NULL`. Defaults to `binomial()`
#'   (logistic regression); `NULL` asks for the same family.
#' @param method The decomposition `fastglm()` uses to fit, one of its codes
#'   0 to 5 (see [fastglm::fastglm()]). Defaults to 0, its column-pivoted QR.
#' @param alpha The quantile level of the selection, a single number in
#'   \[0, 1\]: the models kept in each dimension are those whose AIC is at or
#'   below the `alpha`-quantile of the AICs of the models fitted there.
#'   Defaults to 0.1.
#' @param verbose `TRUE` to print a line as each dimension is finished.
#'   Defaults to `FALSE`.
#' @param seed The seed of the random subsample, a whole number in the 32-bit
#'   integer range. Defaults to 1. The caller's own random-number state is
#'   left as it was.
#'
#' @return A list of class `"tekrin"` with one element per searched dimension
#'   in each of its first six lists:
#'   \describe{
#'     \item{`lst_estimated_beta`, `lst_p_value`, `lst_AIC`}{the estimated
#'       coefficients (intercept first), their p-values and the AIC of every
#'       model fitted in the dimension, one row per model;}
#'     \item{`lst_var_mat`}{the models fitted, one row per model, as column
#'       numbers of `X` (counted from 1);}
#'     \item{`lst_selected_models`, `lst_index_selected_models`}{the kept
#'       models and their row numbers in `lst_var_mat`;}
#'     \item{`vec_selected_variables_dimension_1`}{the variables kept in
#'       dimension 1;}
#'   }
#'   followed by `y`, `X`, `p_max`, `alpha`, `family` and `method` as used.
#'   The column names of `X`, if any, are in the attribute `"variable_names"`,
#'   and `seed` in the attribute `"seed"`. [print()][print.tekrin()],
#'   [summary()][summary.tekrin()], [as.data.frame()][as.data.frame.tekrin()]
#'   and [plot()][plot.tekrin()] read the result for you.
#'
#' @examples
#' pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
#' X <- as.matrix(pima[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(pima$type == "Yes")
#' search <- tekrin(X, y, p_max = 3, alpha = 0.3)
#' search
#' # The kept models of dimension 2, as column numbers of X
#' search$lst_selected_models[[2]]
#' @export
tekrin <- function(X, y, p_max = 3, family = stats::binomial(), method = 0,
                   alpha = 0.1, verbose = FALSE, seed = 1) {
  X <- check_design(X)
  y <- check_response(y, nrow(X))
  p_max <- check_whole(p_max, "p_max", lower = 1, what = "a whole number of at least 1")
  family <- check_family(family)
  method <- check_whole(method, "method", lower = 0, upper = 5,
                        what = "one of the fastglm decomposition codes 0 to 5")
  if (!is.numeric(alpha) || length(alpha) != 1 || is.na(alpha) || alpha < 0 || alpha > 1) {
    stop("`alpha` must be a single number in [0, 1]", call. = FALSE)
  }
  alpha <- as.double(alpha)
  if (!is.logical(verbose) || length(verbose) != 1 || is.na(verbose)) {
    stop("`verbose` must be TRUE or FALSE", call. = FALSE)
  }
  seed <- check_whole(seed, "seed", lower = -.Machine$integer.max,
                      what = "a whole number in the 32-bit integer range")

  # The search reseeds R's generator for its subsamples; the caller's stream
  # goes on as if no search had run.
  saved_seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(restore_random_seed(saved_seed), add = TRUE)

  result <- .tekrin_search(X, y, p_max, family, method, alpha, verbose, seed)
  attr(result, "variable_names") <- colnames(X)
  attr(result, "seed") <- seed
  result
}

check_design <- function(X) {
  if (is.data.frame(X) && all(vapply(X, is.numeric, logical(1)))) X <- as.matrix(X)
  if (!is.matrix(X) || !is.numeric(X)) {
    stop("`X` must be a numeric matrix or a data frame of numeric columns", call. = FALSE)
  }
  if (ncol(X) < 1 || nrow(X) < 1) {
    stop("`X` must have at least one row and one column", call. = FALSE)
  }
  if (!all(is.finite(X))) {
    stop("`X` must hold only finite values (no NA, NaN or Inf)", call. = FALSE)
  }
  X
}

check_response <- function(y, n) {
  one_column <- is.null(dim(y)) || (length(dim(y)) == 2 && ncol(y) == 1)
  if (!(is.numeric(y) || is.logical(y)) || !one_column) {
    stop("`y` must be a numeric or logical vector", call. = FALSE)
  }
  if (length(y) != n) {
    stop(sprintf("`y` must have one value per row of `X` (%d), not %d", n, length(y)),
         call. = FALSE)
  }
  if (!all(is.finite(y))) {
    stop("`y` must hold only finite values (no NA, NaN or Inf)", call. = FALSE)
  }
  as.double(y)
}

check_whole <- function(value, name, lower, upper = .Machine$integer.max, what) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) ||
      value != round(value) || value < lower || value > upper) {
    stop(sprintf("`%s` must be %s", name, what), call. = FALSE)
  }
  as.integer(value)
}

check_family <- function(family) {
  refuse <- function(...) {
    stop("`family` must be a family object such as binomial(), a family function, or NULL",
         call. = FALSE)
  }
  if (is.function(family)) family <- tryCatch(family(), error = refuse)
  if (!is.null(family) && !inherits(family, "family")) refuse()
  family
}

# Puts back the caller's .Random.seed, or its absence.
restore_random_seed <- function(saved) {
  if (!is.null(saved)) {
    assign(".Random.seed", saved, envir = globalenv())
  } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}
