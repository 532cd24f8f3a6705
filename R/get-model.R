#' The models a search chose, as glm objects
#'
#' `get_model()` refits one kept model of a search with [stats::glm()] on the
#' search's data (the same observations, weights and offset), with a formula
#' written in the search's own terms, so that `summary()`, `confint()`,
#' `anova()` and `predict(newdata = )` work on it as on any glm. Rank 1 is
#' the kept model with the lowest AIC (or the `criterion` of the search, see
#' [models()]) among the kept models of all dimensions, or of one dimension
#' when `dimension` is given; ties keep the order of the search.
#' `get_models()` returns several of them as a list.
#'
#' A search on a matrix refits on a data frame of the columns of `X`, one
#' term per column. The glm's call is the one you would type; the fit itself
#' is made on the search's observations.
#'
#' @param search A result of [tekrin()].
#' @param rank Which kept model: 1 for the lowest AIC, 2 for the next, ...
#' @param ranks Several ranks, for `get_models()`.
#' @param dimension `NULL` (the default) to rank the kept models of all
#'   dimensions, or a dimension to rank only its kept models.
#' @inheritParams models
#' @return `get_model()`: an object of class `"glm"`. `get_models()`: a list
#'   of them, one per rank.
#' @seealso [coef.tekrin()] and [predict.tekrin()], which use the same ranks.
#' @examples
#' births <- MASS::birthwt
#' births$race <- factor(births$race, labels = c("white", "black", "other"))
#' search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = births,
#'                  p_max = 3, alpha = 0.3, threads = 1)
#' best <- get_model(search)
#' summary(best)
#' predict(best, newdata = births[1:3, ], type = "response")
#' # the best model of dimension 2, and the three best overall
#' get_model(search, dimension = 2)
#' lapply(get_models(search, 1:3), AIC)
#' @export
get_model <- function(search, rank = 1, dimension = NULL, criterion = NULL, gamma = NULL) {
  chosen <- chosen_model(search, rank, dimension, criterion, gamma)
  refit_model(search, chosen$dimension, chosen$row)
}

#' @rdname get_model
#' @export
get_models <- function(search, ranks, dimension = NULL, criterion = NULL, gamma = NULL) {
  if (!is.numeric(ranks) || length(ranks) == 0 || anyNA(ranks)) {
    stop_tekrin("`ranks` must be a vector of whole numbers of at least 1")
  }
  lapply(ranks, function(rank) get_model(search, rank, dimension, criterion, gamma))
}

#' Coefficients and predictions of a search's chosen model
#'
#' `coef()` gives the coefficients the search estimated for a kept model
#' (the best by the search's criterion unless told otherwise), named by the columns of the
#' design; aliased columns are `NA`. `predict()` refits that model with
#' [get_model()] and predicts from it as [stats::predict.glm()] does.
#'
#' @inheritParams get_model
#' @param object A result of [tekrin()].
#' @param newdata Where to predict: a data frame with the variables of the
#'   search's formula (or the columns of `X`, by name, for a search on a
#'   matrix). Omitted, the search's own observations.
#' @param type `"link"` (the default) or `"response"`, as in
#'   [stats::predict.glm()].
#' @param ... Further arguments for [stats::predict.glm()]; ignored by
#'   `coef()`.
#' @return `coef()`: a named numeric vector. `predict()`: a numeric vector,
#'   or what [stats::predict.glm()] returns for its further arguments.
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' search <- tekrin(X, y, p_max = 3, alpha = 0.5, threads = 1)
#' coef(search)
#' coef(search, rank = 2)
#' head(predict(search, type = "response"))
#' predict(search, newdata = MASS::Pima.te[1:3, ], type = "response")
#' @export
coef.tekrin <- function(object, rank = 1, dimension = NULL, criterion = NULL, gamma = NULL,
                        ...) {
  chosen <- chosen_model(object, rank, dimension, criterion, gamma)
  columns <- model_columns(object, chosen$dimension, chosen$row)
  estimates <- object$lst_estimated_beta[[chosen$dimension]][chosen$row, seq_len(length(columns) + 1)]
  stats::setNames(estimates, c("(Intercept)", column_labels(object)[columns]))
}

#' @rdname coef.tekrin
#' @export
predict.tekrin <- function(object, newdata, type = c("link", "response"), rank = 1,
                           dimension = NULL, criterion = NULL, gamma = NULL, ...) {
  type <- match.arg(type)
  model <- get_model(object, rank, dimension, criterion, gamma)
  if (missing(newdata)) return(stats::predict(model, type = type, ...))
  stats::predict(model, newdata = newdata, type = type, ...)
}

#' Parts of a tekrin search, as for a model
#'
#' `formula()` gives the search's formula (for a search on a matrix, the
#' response on every column of `X`), `nobs()` the number of observations it
#' used (those of non-zero weight), `family()` its family, and `getCall()`
#' its call, so that [stats::update()] reruns it with other arguments:
#' `update(search, alpha = 0.2)`.
#'
#' @param x,object A result of [tekrin()].
#' @param ... Ignored.
#' @return A formula, a number, a family object, a call.
#' @examples
#' births <- MASS::birthwt
#' search <- tekrin(low ~ age + lwt + smoke + ht, data = births, p_max = 2, threads = 1)
#' formula(search)
#' nobs(search)
#' family(search)
#' update(search, alpha = 0.5)
#' @name tekrin-model-parts
NULL

#' @rdname tekrin-model-parts
#' @export
formula.tekrin <- function(x, ...) {
  formula <- attr(x, "formula")
  if (!is.null(formula)) return(formula)
  stats::reformulate(backquote(column_labels(x)), response = "y")
}

#' @rdname tekrin-model-parts
#' @export
nobs.tekrin <- function(object, ...) {
  weights <- attr(object, "weights")
  if (is.null(weights)) nrow(object$X) else sum(weights != 0)
}

#' @rdname tekrin-model-parts
#' @export
family.tekrin <- function(object, ...) default_family(object$family)

#' @rdname tekrin-model-parts
#' @export
getCall.tekrin <- function(x, ...) attr(x, "call")

# The kept model of a given rank by the criterion of the final choice: its
# dimension and row.
chosen_model <- function(search, rank, dimension, criterion, gamma) {
  if (!inherits(search, "tekrin")) stop_tekrin("`search` must be a result of tekrin()")
  dims <- seq_along(search$lst_AIC)
  if (!is.null(dimension)) {
    dimension <- check_whole(dimension, "dimension", lower = 1, upper = length(dims),
                             what = sprintf("NULL or a searched dimension, 1 to %d", length(dims)))
    dims <- dimension
  }
  # models() ranks by the criterion; ties keep the order of dimensions and rows
  table <- models(search, criterion, gamma)
  kept <- table[table$kept & table$dimension %in% dims, c("dimension", "row")]
  if (!is.numeric(rank) || length(rank) != 1 || !is.finite(rank) || rank != round(rank) ||
      rank < 1 || rank > nrow(kept)) {
    where <- if (is.null(dimension)) "" else sprintf(" of dimension %d", dimension)
    stop_tekrin(sprintf("`rank` must be a whole number from 1 to %d, the number of kept models%s",
                 nrow(kept), where))
  }
  kept[rank, ]
}

# The design columns of model `row` of dimension `d`, variable by variable.
model_columns <- function(search, d, row, members = variable_members(search)) {
  unlist(members[search$lst_var_mat[[d]][row, ]], use.names = FALSE)
}

# The glm() of one model of a search on the search's data.
refit_model <- function(search, d, row) {
  family <- family.tekrin(search)
  refit <- attr(search, "refit")
  if (is.null(refit)) {
    refit <- matrix_refit(search, model_columns(search, d, row))
    terms <- refit$terms
  } else {
    terms <- variable_labels(search)[search$lst_var_mat[[d]][row, ]]
    refit$formula <- model_formula(attr(search, "terms"), terms)
  }
  context <- list2env(list(.data = refit$data, .weights = refit$weights,
                           .offset = refit$offset, .family = family),
                      parent = environment(refit$formula))
  formula <- refit$formula
  environment(formula) <- context
  fit <- eval(quote(stats::glm(formula, family = .family, data = .data, weights = .weights,
                               offset = .offset)),
              list(formula = formula), context)
  fit$call <- typed_call(search, refit$formula, family)
  check_refit(search, fit, d, row)
  fit
}

# The formula of one model in the search's terms: its response, its terms,
# and every offset() of the search's formula.
model_formula <- function(terms, labels) {
  variables <- attr(terms, "variables")
  offsets <- vapply(attr(terms, "offset"), function(i) deparse1(variables[[i + 1]]),
                    character(1))
  formula <- stats::reformulate(c(labels, offsets), response = variables[[2]])
  environment(formula) <- environment(terms)
  formula
}

# A search on a matrix refits on a data frame of the model's columns.
matrix_refit <- function(search, columns) {
  names <- column_labels(search)[columns]
  data <- as.data.frame(search$X[, columns, drop = FALSE])
  names(data) <- names
  response <- make.unique(c(names, "y"))[length(names) + 1]
  data[[response]] <- search$y[, 1]
  formula <- stats::reformulate(backquote(names), response = as.name(response))
  environment(formula) <- globalenv()
  list(data = data, weights = attr(search, "weights"), offset = attr(search, "offset"),
       formula = formula, terms = names)
}

# The glm() call a user would type for this model.
typed_call <- function(search, formula, family) {
  environment(formula) <- NULL
  call <- attr(search, "call")
  typed <- list(quote(glm), formula = formula,
                family = call(family$family, link = family$link))
  if (!is.null(call)) {
    for (argument in c("data", "weights", "subset", "na.action", "offset")) {
      typed[argument] <- list(call[[argument]])
    }
  }
  as.call(Filter(Negate(is.null), typed))
}

# glm() codes a term as the smaller formula asks, which can differ from the
# search's design (an interaction without its main effects); say so.
check_refit <- function(search, fit, d, row) {
  flags <- attr(search, "flags")
  if (!is.null(flags) && flags[[d]][row, "converged"] != 1L) return(invisible())
  expected <- search$lst_AIC[[d]][row, 1]
  if (is.finite(expected) && abs(stats::AIC(fit) - expected) > 1e-6 * abs(expected)) {
    warning(sprintf(paste("the refitted glm() has AIC %.6g where the search has %.6g: glm()",
                          "codes this model's terms differently (an interaction without its",
                          "main effects?)"), stats::AIC(fit), expected), call. = FALSE)
  }
}

backquote <- function(names) {
  ifelse(make.names(names) == names, names, paste0("`", gsub("`", "\\\\`", names), "`"))
}
