#' The models a search chose, as glm objects
#'
#' `get_model()` refits one ranked model of a search with [stats::glm()] on
#' the search's data (the same observations, weights and offset), with a
#' formula written in the search's own terms, so that `summary()`,
#' `confint()`, `anova()` and `predict(newdata = )` work on it as on any glm.
#' Rank 1 is the model with the lowest criterion of the search (see
#' [models()]) among the ranked models of all dimensions, the null model
#' (`y ~ 1`, or the forced terms alone) included, or of one dimension when
#' `dimension` is given; ties keep the order of the search. Aliased models
#' are not ranked.
#' `get_models()` returns several of them as a list.
#'
#' A search on a matrix refits on a data frame of the columns of `X`, one
#' term per column. The glm's call is the one you would type; the fit itself
#' is made on the search's observations.
#'
#' @param search A result of [tekrin()].
#' @param rank Which ranked model: 1 for the lowest criterion, 2 for the
#'   next, ...
#' @param ranks Several ranks, for `get_models()`.
#' @param dimension `NULL` (the default) to rank the models of all
#'   dimensions, or a dimension to rank only its models (0 for the null
#'   model).
#' @param which `"best"` (the default) for the ranked model of `rank` (with
#'   a `prior`, the most probable first: under BIC the highest probability
#'   model); `"median"` for the median probability model of Barbieri and
#'   Berger (2004), the variables whose importance ([variable_importance()],
#'   their inclusion probability) is at least one half, fitted whether or
#'   not the search fitted it (refused where the rules forbid it);
#'   `"average"` for [model_average()] of the search.
#' @inheritParams models
#' @return `get_model()`: an object of class `"glm"` (`"tekrin_average"` for
#'   `which = "average"`). `get_models()`: a list of them, one per rank.
#' @references Barbieri, M. M. and Berger, J. O. (2004). Optimal predictive
#'   model selection. *The Annals of Statistics* 32, 870-897.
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
#' # the median probability model, and the most probable under a prior
#' formula(get_model(search, which = "median"))
#' formula(get_model(search, criterion = "BIC", prior = beta_binomial()))
#' @export
get_model <- function(search, rank = 1, dimension = NULL, criterion = NULL, gamma = NULL,
                      which = c("best", "median", "average"), prior = NULL) {
  which <- match.arg(which)
  if (which == "average") {
    return(model_average(search, criterion = criterion, gamma = gamma, prior = prior))
  }
  if (which == "median") {
    return(refit_variables(search, median_model(search, criterion, gamma, prior)))
  }
  chosen <- chosen_model(search, rank, dimension, criterion, gamma, prior)
  refit_model(search, chosen$dimension, chosen$row, chosen$refined)
}

# The median probability model (Barbieri and Berger 2004): the variables of
# inclusion probability (importance) of at least one half, in their order.
# Refused where the rules forbid it: it need not be a model of the space.
median_model <- function(search, criterion = NULL, gamma = NULL, prior = NULL) {
  importance <- variable_importance(search, criterion, gamma, prior)
  held <- importance$variable[importance$importance >= 0.5]
  variables <- sort(match(held, variable_labels(search)))
  if (length(variables) && !rules_allow(search, variables)) {
    stop_tekrin(sprintf(paste("the median probability model, %s, is not one the rules allow:",
                              "take the best, or the average"),
                        paste(variable_labels(search)[variables], collapse = " + ")))
  }
  variables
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
#'   [stats::predict.glm()]; for a Cox search the linear predictor and the
#'   relative risk (`"lp"` and `"risk"` of [survival::predict.coxph()],
#'   whose `"expected"` and `"survival"` work too), for a multinomial search
#'   `"response"` (or `"probs"`) gives each level's probability and
#'   `"class"` the most probable level. A fitting function's fit predicts
#'   by its own `predict()`: `"link"` (the default) and `"response"` of a
#'   mixed model or a gam, and for an ordinal model (polr, clm) `"response"`
#'   (the default) gives each level's probability and `"class"` the most
#'   probable.
#' @param ... Further arguments for [stats::predict.glm()] (for `which =
#'   "average"`, of [predict.tekrin_average()]); ignored by `coef()`.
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
#' # the median probability model's, and the model average's
#' predict(search, newdata = MASS::Pima.te[1:3, ], type = "response", which = "median")
#' predict(search, newdata = MASS::Pima.te[1:3, ], type = "response", which = "average")
#' @export
coef.tekrin <- function(object, rank = 1, dimension = NULL, criterion = NULL, gamma = NULL,
                        ...) {
  chosen <- chosen_model(object, rank, dimension, criterion, gamma)
  if (is_function_model(family.tekrin(object))) {
    return(fit_coefficients(refit_model(object, chosen$dimension, chosen$row, chosen$refined)))
  }
  columns <- model_columns(object, chosen$dimension, chosen$row, chosen$refined)
  slots <- model_slots(object, columns)
  estimates <- if (chosen$dimension == 0) null_model_of(object)$coefficients[slots$slots] else {
    record_of(object, chosen$refined)$lst_estimated_beta[[chosen$dimension]][chosen$row, slots$slots]
  }
  stats::setNames(estimates, slots$names)
}

#' @rdname coef.tekrin
#' @export
predict.tekrin <- function(object, newdata, type = c("link", "response"), rank = 1,
                           dimension = NULL, criterion = NULL, gamma = NULL,
                           which = c("best", "median", "average"), prior = NULL, ...) {
  which <- match.arg(which)
  if (which == "average") {
    average <- model_average(object, criterion = criterion, gamma = gamma, prior = prior)
    if (missing(type)) type <- NULL
    if (missing(newdata)) return(stats::predict(average, type = type, ...))
    return(stats::predict(average, newdata, type = type, ...))
  }
  model <- get_model(object, rank, dimension, criterion, gamma, which, prior)
  if (missing(newdata)) newdata <- NULL
  # a search on a matrix predicts on rows of such a matrix
  if (is.matrix(newdata)) newdata <- as.data.frame(newdata)
  class_prediction(model, newdata, if (missing(type)) NULL else type, ...)
}

# The fitted model of a given rank by the criterion of the final choice (of
# all dimensions, or of one): its dimension, row and record.
chosen_model <- function(search, rank, dimension, criterion, gamma, prior = NULL) {
  if (!inherits(search, "tekrin")) stop_tekrin("`search` must be a result of tekrin()")
  # dimension 0 is the null model (the intercept and any forced terms)
  dims <- 0:max(length(search$lst_AIC), length(refined_of(search)$lst_AIC))
  if (!is.null(dimension)) {
    dimension <- check_whole(dimension, "dimension", lower = 0, upper = max(dims),
                             what = sprintf("NULL or a searched dimension, 0 to %d", max(dims)))
    dims <- dimension
  }
  # models() ranks by the criterion (with a prior, by weight); ties keep the
  # order of dimensions and rows
  table <- models(search, criterion, gamma, prior)
  ranked <- !is.na(table$delta) & table$dimension %in% dims
  fitted <- table[ranked, c("dimension", "row", "refined")]
  if (nrow(fitted) == 0) {
    stop_tekrin(sprintf("no model%s has a value of %s to rank it by",
                        if (is.null(dimension)) " of the search" else
                          sprintf(" of dimension %d", dimension), attr(table, "criterion")),
                "tekrin_not_fittable")
  }
  if (!is.numeric(rank) || length(rank) != 1 || !is.finite(rank) || rank != round(rank) ||
      rank < 1 || rank > nrow(fitted)) {
    where <- if (is.null(dimension)) "" else sprintf(" of dimension %d", dimension)
    stop_tekrin(sprintf("`rank` must be a whole number from 1 to %d, the number of ranked models%s",
                        nrow(fitted), where))
  }
  fitted[rank, ]
}

# The design columns of model `row` of dimension `d`, variable by variable.
model_columns <- function(search, d, row, refined = FALSE, members = variable_members(search)) {
  unlist(members[model_variables(search, d, row, refined)], use.names = FALSE)
}

# The glm() (coxph(), multinom(), glm.nb()) of one model of a search on
# the search's data.
refit_model <- function(search, d, row, refined = FALSE) {
  # a multinomial model is handed back as the search fitted it: multinom()
  # from elsewhere stops short of the optimum (or runs off a separated one)
  start <- if (is_multinomial(family.tekrin(search)) && d > 0) {
    record_of(search, refined)$lst_estimated_beta[[d]][row, ]
  }
  refit_variables(search, model_variables(search, d, row, refined), start)
}

# The glm() (coxph(), ...) of the model of `variables` (their numbers, in
# order), fitted or not by the search; a multinomial one from `start`, its
# record's row of coefficients, when given.
refit_variables <- function(search, variables, start = NULL) {
  family <- family.tekrin(search)
  if (is_function_model(family)) return(function_refit(search, variables))
  refit <- refit_arguments(search, variables)
  if (!is.null(start)) {
    refit$arguments <- c(refit$arguments, multinom_start(search, refit$columns, start,
                                                         refit$arguments))
  }
  fit <- fit_with(family, refit$arguments)
  fit$call <- typed_call(search, refit$formula, family, refit$in_terms)
  # Under na.exclude, residuals(), fitted() and predict() are padded with NA
  # at the rows the search left out, as glm() pads them.
  na_action <- data_of(search)$na_action
  if (inherits(na_action, "exclude")) fit$na.action <- na_action
  fit
}

# What refitting one model of a search takes: the fitter's arguments (the
# formula, data, weights and offset, as values), the formula it would be
# typed with, and its design columns.
refit_arguments <- function(search, variables) {
  family <- family.tekrin(search)
  columns <- unlist(variable_members(search)[variables], use.names = FALSE)
  labels <- c(forced_labels(search), variable_labels(search)[variables])
  in_terms <- !is.null(data_of(search)$refit) && codes_as_searched(search, labels)
  # glm() would code the terms of an interaction without its margins
  # (searched with marginality = FALSE) otherwise: refit those on the
  # search's own design columns.
  refit <- if (in_terms) terms_refit(search, labels) else design_refit(search, columns)
  # The data, weights and offset go into the call as values, not names: a
  # name would be looked up among the data's own columns first, and a
  # column called .offset or .weights would take its place.
  arguments <- list(refit$formula, data = refit$data, weights = data_of(search)$weights,
                    offset = refit$offset)
  # glm.nb(), coxph() and multinom() take an offset only as a term of the
  # formula (an `offset` argument of glm.nb() reaches glm.control()): a
  # column of its own name, one the data do not have
  if (!stats_glm_family(family)) {
    if (!is.null(refit$offset)) {
      name <- utils::tail(make.unique(c(names(refit$data), ".offset")), 1)
      arguments$data[[name]] <- refit$offset
      arguments[[1]] <- with_offset(refit$formula, as.name(name))
    }
    arguments$offset <- NULL
  }
  list(arguments = arguments, formula = refit$formula, in_terms = in_terms, columns = columns)
}

# Whether a family's models are glm()'s (not glm.nb()'s, coxph()'s or
# multinom()'s).
stats_glm_family <- function(family) {
  !(is_negbin(family) || is_cox(family) || is_multinomial(family))
}

# The fit of a model of `family` from the fitter's `arguments`.
fit_with <- function(family, arguments) {
  if (is_cox(family)) {
    return(eval(as.call(c(list(quote(survival::coxph)), arguments, list(ties = family$ties)))))
  }
  if (is_multinomial(family)) {
    # from the search's own fit (Wts), no step is taken; else to a tight optimum
    settings <- if (is.null(arguments$Wts)) list(maxit = 1000, reltol = 1e-12) else list(maxit = 0)
    return(eval(as.call(c(list(quote(nnet::multinom)), arguments, list(trace = FALSE), settings))))
  }
  if (is_negbin(family)) {
    # the search warned of theta's iterations once, and the table flags the
    # model: every AIC() or predict() need not say it again
    return(withCallingHandlers(
      eval(as.call(c(list(quote(MASS::glm.nb)), arguments))),
      warning = function(w) {
        if (grepl("iteration limit reached|alternation limit reached|estimate truncated at zero",
                  conditionMessage(w))) invokeRestart("muffleWarning")
      }))
  }
  eval(as.call(c(list(quote(stats::glm)), arguments, list(family = family))))
}

# The search's coefficients `beta` of a multinomial model of design
# `columns` as the starting weights of multinom(), in its network's layout:
# per level, a weight from the bias unit (0) and one per design column, the
# first level's all 0. Nothing where its design's columns are not the
# search's (then multinom() fits from its own start).
multinom_start <- function(search, columns, beta, arguments) {
  names <- record_names(search, columns)
  design <- tryCatch(colnames(stats::model.matrix(stats::delete.response(stats::terms(
    arguments[[1]], data = arguments$data)), arguments$data)), error = function(e) NULL)
  if (!setequal(design, names) || length(design) != length(names)) return(list())
  levels <- length(data_of(search)$levels)
  block <- matrix(beta[seq_len(length(names) * (levels - 1))], levels - 1, byrow = TRUE,
                  dimnames = list(NULL, names))[, design, drop = FALSE]
  block[is.na(block)] <- 0
  list(Wts = c(rep(0, length(design) + 1), as.vector(rbind(0, t(block)))))
}

# A formula search's model refitted in its own terms, on the raw variables
# of the rows the search used.
terms_refit <- function(search, labels) {
  refit <- data_of(search)$refit
  # (coxph() fits no cluster() without a covariate, whose variance it would be)
  formula <- model_formula(data_of(search)$terms, c(labels, data_of(search)$strata_terms,
                                                    if (length(labels)) data_of(search)$cluster_term))
  offset <- search$call$offset
  # glm.nb() and coxph() take an offset only in the formula: the call's own
  # offset there, so that predict(newdata) and update() find it as glm()
  # would
  if (!stats_glm_family(family.tekrin(search)) && !is.null(offset)) {
    return(list(data = refit$data, offset = NULL, formula = with_offset(formula, offset)))
  }
  list(data = refit$data, offset = refit$offset, formula = formula)
}

# `formula` with offset(`expression`) added, its environment kept.
with_offset <- function(formula, expression) {
  formula[[3]] <- call("+", formula[[3]], call("offset", expression))
  formula
}

# A model refitted on the search's own design columns, named as the search
# names them: what a search on a matrix does, and a formula search whose
# terms glm() would code otherwise.
design_refit <- function(search, columns) {
  names <- record_names(search, columns)[-1]
  design <- as.data.frame(cbind(variables_of(search)$forced$X, search$X[, columns, drop = FALSE]))
  names(design) <- names
  refit <- data_of(search)$refit
  if (is.null(refit)) {
    response <- as.name(make.unique(c(names, "y"))[length(names) + 1])
    response_values <- data_of(search)$response
    design[[as.character(response)]] <- if (is.null(response_values) || !is_cox(family.tekrin(search))) {
      search$y[, 1]
    } else response_values
    data <- design
  } else {
    # the formula's own response, beside the design columns
    response <- data_of(search)$formula[[2]]
    data <- refit$data
    data[setdiff(names, names(data))] <- design[setdiff(names, names(data))]
  }
  specials <- cox_special_columns(search, data, covariates = length(names) > 0)
  formula <- formula_of(response, c(lapply(names, as.name), specials$terms))
  environment(formula) <- specials$environment
  list(data = specials$data, offset = data_of(search)$offset, formula = formula)
}

# A Cox search's strata and cluster as columns of a design refit's `data`,
# with the terms coxph() reads them by, strata(.strata) and
# cluster(.cluster) (no cluster without `covariates`), and where those
# functions are found by those names.
cox_special_columns <- function(search, data, covariates) {
  own <- data_of(search)
  specials <- Filter(Negate(is.null), list(strata = own$strata,
                                           cluster = if (covariates) own$cluster))
  terms <- list()
  for (kind in names(specials)) {
    column <- utils::tail(make.unique(c(names(data), paste0(".", kind))), 1)
    data[[column]] <- specials[[kind]]
    terms <- c(terms, call(kind, as.name(column)))
  }
  environment <- if (length(specials) == 0) globalenv() else {
    list2env(list(strata = survival::strata, cluster = survival::cluster), parent = globalenv())
  }
  list(data = data, terms = terms, environment = environment)
}

# TRUE when glm() codes a model of these terms as the search did: each
# term's columns are those the full formula gave it. Only a term whose
# margins are missing from the model (searched with marginality = FALSE) is
# coded otherwise.
codes_as_searched <- function(search, labels) {
  terms <- data_of(search)$terms
  margins <- if (is.null(terms)) NULL else term_margins(terms)
  if (is.null(margins)) return(TRUE)
  all_labels <- attr(terms, "term.labels")
  all(vapply(match(labels, all_labels), function(v) {
    all(all_labels[margins[[v]] + 1L] %in% labels)
  }, logical(1)))
}

# The formula of one model in the search's terms: its response, its terms,
# and every offset() of the search's formula.
model_formula <- function(terms, labels) {
  variables <- as.list(attr(terms, "variables"))[-1]
  formula <- formula_of(variables[[1]], c(term_language(terms)[labels],
                                          variables[attr(terms, "offset")]))
  environment(formula) <- environment(terms)
  formula
}

# Each term of `terms` as the expression it stands for, named by its label:
# a variable's own expression, or the `:` of an interaction's variables.
# Built from the terms' variables, never parsed from a label, so that a
# column name cannot run as code.
term_language <- function(terms) {
  labels <- attr(terms, "term.labels")
  factors <- attr(terms, "factors")
  if (length(labels) == 0) return(list())
  # (the factors have a row per variable, in the variables' order)
  variables <- as.list(attr(terms, "variables"))[-1]
  language <- lapply(seq_along(labels), function(j) {
    Reduce(function(a, b) call(":", a, b), variables[factors[, j] > 0])
  })
  stats::setNames(language, labels)
}

# response ~ term + term ..., or response ~ 1, built as a call rather than
# parsed from text: names of any length work (the parser stops at 10,000
# characters).
formula_of <- function(response, terms) {
  rhs <- if (length(terms)) Reduce(function(a, b) call("+", a, b), terms) else 1
  eval(call("~", response, rhs), baseenv())
}

# The glm() call a user would type for this model, which evaluated again
# fits the same observations: when the search's na.action removed rows
# (which the model's own terms may not miss), or `subset` chose some, the
# call names the rows it used.
typed_call <- function(search, formula, family, in_terms = TRUE) {
  # evaluated again (update()), the formula's functions (offset(), log(),
  # ns()) are looked up where the search's formula was written
  terms <- data_of(search)$terms
  environment(formula) <- if (is.null(terms)) globalenv() else environment(terms)
  call <- search$call
  negbin <- is_negbin(family)
  typed <- if (is_cox(family)) {
    list(quote(survival::coxph), formula = formula, ties = family$ties)
  } else if (is_multinomial(family)) {
    list(quote(nnet::multinom), formula = formula)
  } else if (negbin) list(quote(MASS::glm.nb), formula = formula) else {
    list(quote(glm), formula = formula, family = call(family$family, link = family$link))
  }
  if (!is.null(call) && in_terms) {
    # (glm.nb() has the offset in its formula already)
    for (argument in c("data", "weights", "subset", if (stats_glm_family(family)) "offset")) {
      typed[argument] <- list(call[[argument]])
    }
    rows <- attr(data_of(search)$refit$data, "rows")
    if (!is.null(rows)) typed["subset"] <- list(rows_call(rows))
  }
  if (!is.null(call) && is.null(terms)) typed <- c(typed, matrix_data_call(search, formula, family))
  as.call(Filter(Negate(is.null), typed))
}

# The data of a refit of a search on a matrix as the caller's own X and y,
# data.frame(X, y = y), so that update() of the refit finds them where the
# caller typed them: where X's columns are named (the model's terms are
# those names) and the response is one column. The weights are a column of
# it too (glm() looks them up in the data, then beside the formula); the
# offset stays as typed, which predict() evaluates again on new rows.
matrix_data_call <- function(search, formula, family) {
  call <- search$call
  if (is.null(colnames(search$X)) || is.null(call$X) || is.null(call$y) ||
      NCOL(data_of(search)$response) != 1 || !stats_glm_family(family)) {
    return(list())
  }
  response <- as.character(formula[[2]])
  columns <- stats::setNames(list(call$y), response)
  weights <- NULL
  if (!is.null(call$weights)) {
    weights <- utils::tail(make.unique(c(colnames(search$X), response, ".weights")), 1)
    columns[[weights]] <- call$weights
  }
  data <- as.call(c(list(quote(data.frame), call$X), columns, list(check.names = FALSE)))
  list(data = data, weights = if (!is.null(weights)) as.name(weights), offset = call$offset)
}

# The rows of `rows` (positions among `attr(rows, "of")` rows) as the
# shorter index: the rows left out, negated, or those used.
rows_call <- function(rows) {
  left_out <- setdiff(seq_len(attr(rows, "of")), rows)
  index <- if (length(left_out) <= length(rows)) -left_out else as.vector(rows)
  if (length(index) == 1) return(as.integer(index))
  as.call(c(list(as.name("c")), as.list(as.integer(index))))
}
