# A user's fitting function as the engine (`engine = lme4::glmer`): each
# model is the function called on its formula and the search's data, in R,
# a batch at a time (chunks of futures under a parallel plan). The
# candidates are the formula's terms; its random-effects terms (with a bar,
# `(1 | site)`) and the forced terms are in every model; models are ranked
# by their logLik(), its df and nobs.
function_engine <- list(
  name = "function",
  # the variables of a batch are the problem's own candidates: no columns
  # are shipped, none renumbered
  columns = FALSE,
  supports = function(family, method) TRUE,
  fit = function(X, groups, problem, variables, width, threads, progress = NULL, start = NULL) {
    function_batch(problem, variables, width, progress)
  }
)

# What a search of a fitting function's models holds as its family: the
# family given (passed to the function when it takes one), or none.
# A fit of a user's function counts as this many of the budget's fits (a
# mixed model's fit takes about a hundred times a GLM's).
function_fit_cost <- 100

function_family <- function(family, label) {
  given <- if (is.null(family)) NULL else default_family(family)
  structure(list(family = if (is.null(given)) "model" else given$family,
                 link = if (is.null(given)) NULL else given$link, given = given,
                 fitting = label),
            class = c("tekrin_family", "family"))
}

is_function_model <- function(family) !is.null(family$fitting)

# Whether a term of a formula is a random-effects term, `(1 | site)`.
is_random_term <- function(labels) grepl("|", labels, fixed = TRUE)

# Whether an expression (a formula's right-hand side) holds a bar, as a
# random-effects term does: read from the expression itself, since terms()
# cannot expand a `.` without the data.
has_bar <- function(expression) {
  if (!is.call(expression)) return(FALSE)
  identical(expression[[1]], as.name("|")) || any(vapply(as.list(expression)[-1], has_bar, logical(1)))
}

# The problem every model of a fitting function's search shares: the
# function and what it is called with (the data, the response, the terms in
# every model, the formula's offsets, an offset argument among them (see
# offset_as_term()), the family and weights), and the null model, whose
# nobs is the n of BIC.
function_problem <- function(family, data, weights, pieces) {
  problem <- c(pieces, list(
    family = family, data = data, prior_weights = weights,
    # (the function reads its own response from the data: the record holds none)
    y = rep(NA_real_, nrow(data)),
    weights = if (is.null(weights)) rep(1, nrow(data)) else weights, warned = character()),
    function_arguments(pieces$fun, family))
  null <- fit_function(problem, character())
  if (inherits(null$value, "error")) {
    stop_tekrin(sprintf("the fitting function cannot fit the null model (%s): %s",
                        deparse1(function_formula(problem, character())),
                        conditionMessage(null$value)), "tekrin_not_fittable")
  }
  if (fits_by_reml(null$value)) {
    stop_tekrin(sprintf(paste("the fitting function returns REML fits (class %s), whose",
                              "likelihoods do not compare across fixed effects: have it fit by",
                              "maximum likelihood (REML = FALSE, or method = \"ML\" for nlme)"),
                        class(null$value)[1]), "tekrin_not_fittable")
  }
  likelihood <- fit_likelihood(null$value)
  refused <- likelihood_refusal(likelihood, NA_real_)
  if (!is.null(refused)) {
    stop_tekrin(sprintf("the fitting function's null model cannot be ranked: %s", refused),
                "tekrin_not_fittable")
  }
  problem$nobs <- likelihood$nobs
  problem$null <- list(AIC = likelihood$aic, df = likelihood$df, coefficients = NULL,
                       deviance = NA_real_)
  problem
}

# What of the search's a fitting function is passed besides its formula and
# data: the family, where it takes one and one is given, and REML = FALSE,
# where it takes REML (likelihoods of REML fits do not compare across
# fixed effects).
function_arguments <- function(fun, family) {
  arguments <- names(formals(fun))
  list(takes_family = "family" %in% arguments && !is.null(family$given),
       takes_reml = "REML" %in% arguments)
}

# The formula of the model of candidate terms `labels`: the response, the
# terms in every model (forced and random), those, and the offsets, joined
# as expressions (a term's label is never parsed).
function_formula <- function(problem, labels) {
  formula <- formula_of(problem$response, c(problem$forced_terms, problem$terms[labels],
                                            problem$offset_terms))
  environment(formula) <- problem$environment
  formula
}

# The function's fit of the model of candidate terms `labels`, its warnings
# and messages kept apart (see guarded_call()). The call names its data and
# weights, which live in an environment of their own, the formula's: a
# function that evaluates its arguments as model.frame() does (by name, in
# the data and then the formula's environment) finds them
# there, also through a user's wrapper that passes `weights = weights` on;
# and a fit's call prints as typed, not with the data written out.
fit_function <- function(problem, labels) {
  frame <- new.env(parent = problem$environment)
  frame$data <- problem$data
  frame$weights <- problem$prior_weights
  frame$family <- problem$family$given
  frame$fitting_function <- problem$fun
  formula <- function_formula(problem, labels)
  environment(formula) <- frame
  call <- list(quote(fitting_function), formula, data = quote(data))
  if (problem$takes_family) call$family <- quote(family)
  if (!is.null(problem$prior_weights)) call$weights <- quote(weights)
  if (problem$takes_reml) call$REML <- FALSE
  if (isTRUE(problem$hessian)) call$Hess <- TRUE
  attempt <- function() {
    said <- character()
    guarded <- withCallingHandlers(guarded_call(function() eval(as.call(call), frame)),
                                   message = function(m) {
                                     said <<- c(said, trimws(conditionMessage(m)))
                                     invokeRestart("muffleMessage")
                                   })
    if (is.null(guarded$value)) {
      guarded$value <- simpleError("the fitting function returned NULL")
    }
    guarded$said <- said
    guarded
  }
  # A failed fit is tried once more: some fitters fail now and then on a
  # model they fit the next time (lme4's "Downdated VtV is not positive
  # definite"), and a failure drops the model, and a variable whose
  # one-variable fit failed, from the rest of the search.
  guarded <- attempt()
  if (inherits(guarded$value, "error")) guarded <- attempt()
  guarded
}

# A fit's log-likelihood, its df and nobs, and its AIC; refused for a fit
# without logLik().
fit_likelihood <- function(fit) {
  likelihood <- tryCatch(stats::logLik(fit), error = function(e) e)
  if (inherits(likelihood, "error") || !inherits(likelihood, "logLik")) {
    stop_tekrin(sprintf(paste("the fitting function's fits (class %s) have no logLik(): tekrin",
                              "ranks models by their likelihood"), class(fit)[1]),
                "tekrin_not_fittable")
  }
  df <- attr(likelihood, "df")
  nobs <- attr(likelihood, "nobs")
  if (is.null(nobs)) nobs <- tryCatch(stats::nobs(fit), error = function(e) NA_real_)
  list(loglik = as.numeric(likelihood), df = as.numeric(df), nobs = as.numeric(nobs),
       aic = -2 * as.numeric(likelihood) + 2 * as.numeric(df))
}

# Why a fit's likelihood cannot be ranked beside the null model's, of
# `nobs` observations: a log-likelihood that is not a finite number, df
# missing or below 0, or other rows than the null model's. NULL when it can.
likelihood_refusal <- function(likelihood, nobs) {
  if (length(likelihood$loglik) != 1 || !is.finite(likelihood$loglik)) {
    return("its logLik() is not a finite number")
  }
  if (length(likelihood$df) != 1 || !is.finite(likelihood$df) || likelihood$df < 0) {
    return("its logLik() has no df of at least 0")
  }
  if (length(likelihood$nobs) == 1 && length(nobs) == 1 && is.finite(likelihood$nobs) &&
      is.finite(nobs) && likelihood$nobs != nobs) {
    return(sprintf(paste("it was fitted on %s observations, the null model on %s: models of",
                         "other rows are not compared (missing values in its variables?)"),
                   format_count(likelihood$nobs), format_count(nobs)))
  }
  NULL
}

# A batch of models of the fitting function: their AIC and df (their
# coefficients, of the function's own parametrisation, are not recorded),
# flags (not converged when a fit warned of convergence; boundary when it
# said its fit is singular), and the warnings, messages and errors counted
# as the fastglm engine counts them.
function_batch <- function(problem, variables, width, progress = NULL) {
  m <- nrow(variables)
  aic <- matrix(NaN, m, 1)
  df <- rep(NA_real_, m)
  beta <- p_value <- matrix(NA_real_, m, width)
  flags <- matrix(0L, m, length(fit_flag_names), dimnames = list(NULL, fit_flag_names))
  counts <- list()
  note <- function(message, row) {
    seen <- counts[[message]]
    counts[[message]] <<- if (is.null(seen)) list(count = 1L, row = row) else
      list(count = seen$count + 1L, row = seen$row)
  }
  for (i in seq_len(m)) {
    fitted <- fit_function(problem, problem$labels[variables[i, ] + 1L])
    if (!is.null(progress)) progress(1)
    for (message in unique(c(fitted$messages, fitted$said))) note(message, i)
    if (inherits(fitted$value, "error")) {
      note(paste("could not be fitted:", conditionMessage(fitted$value)), i)
      next
    }
    likelihood <- fit_likelihood(fitted$value)
    # a fit ranked beside the others must have a likelihood, and be of the
    # same rows (a function that drops missing values of its own does not)
    refused <- likelihood_refusal(likelihood, problem$nobs)
    if (!is.null(refused)) {
      note(paste("could not be fitted:", refused), i)
      next
    }
    aic[i, 1] <- likelihood$aic
    df[i] <- likelihood$df
    flags[i, ] <- c(as.integer(round(likelihood$df)),
                    as.integer(!any(grepl("converge", fitted$messages, ignore.case = TRUE))),
                    as.integer(any(grepl("singular", c(fitted$messages, fitted$said)))), 1L)
  }
  messages <- lapply(counts[order(as.character(names(counts)), method = "radix")], identity)
  list(aic = aic, beta = beta, p_value = p_value, flags = flags, df = df, messages = messages)
}

# What a fitting function's search keeps to call the function again: its
# pieces (refused when saved by a build that kept its formula's parts as
# text), the family, and the data and weights searched.
stored_function_problem <- function(search) {
  data <- data_of(search)
  pieces <- function_pieces(search)
  family <- family.tekrin(search)
  c(pieces, list(family = family, data = data$response, prior_weights = data$weights),
    function_arguments(pieces$fun, family))
}

function_pieces <- function(search) {
  pieces <- data_of(search)$pieces
  if (is.null(pieces$terms)) {
    stop_tekrin(paste("this search of a fitting function was saved by an older build of tekrin,",
                      "which kept its formula as text: run the search again to refit its models"))
  }
  pieces
}

# One model of a fitting function's search, refitted by the function: its
# fit as the function returns it, with the call the user would type for it
# (so that update() and anova() evaluate it again where the search was
# called).
function_refit <- function(search, variables) {
  problem <- stored_function_problem(search)
  # a fit handed back keeps its Hessian (polr's), so that its vcov(),
  # summary() and confint() need not fit it again
  problem$hessian <- "Hess" %in% names(formals(problem$fun))
  labels <- variable_labels(search)[variables]
  fitted <- fit_function(problem, labels)
  if (inherits(fitted$value, "error")) stop(fitted$value)
  for (message in fitted$messages) warning(message, call. = FALSE)
  with_typed_call(fitted$value, function_typed_call(search, problem, labels))
}

# The call a user would type for a fitting function's model: the search's
# fitting function, data, family, weights, subset and offset as the search
# was called with them.
function_typed_call <- function(search, problem, labels) {
  # an offset written into the formula is typed there; one kept as a
  # column of values is typed as the argument it was given as
  column <- problem$offset_column
  if (!is.null(column)) {
    problem$offset_terms <- Filter(function(term) !identical(term, call("offset", as.name(column))),
                                   problem$offset_terms)
  }
  formula <- function_formula(problem, labels)
  call <- search$call
  typed <- list(call$engine, formula = formula)
  in_formula <- !is.null(call$offset) && is.null(column)
  for (argument in c("data", if (problem$takes_family) "family", "weights", "subset",
                     if (!in_formula) "offset")) {
    typed[argument] <- list(call[[argument]])
  }
  if (problem$takes_reml) typed$REML <- FALSE
  if (isTRUE(problem$hessian)) typed$Hess <- TRUE
  as.call(Filter(Negate(is.null), typed))
}

# A fit with its call replaced, in the slot or element the fit keeps it in.
with_typed_call <- function(fit, call) {
  if (isS4(fit) && methods::.hasSlot(fit, "call")) {
    fit@call <- call
  } else if (is.list(fit) && !is.null(fit$call)) {
    fit$call <- call
  }
  fit
}

# An `offset` argument of a fitting function's search as an offset() term of
# every model's formula, as a user would write it there: lme4's and mgcv's
# predict() leave an offset argument out of predictions on new rows, so
# held-out rows were scored without it. The expression itself where the
# data hold its variables (`offset = log(size)` as offset(log(size)));
# otherwise its values, as a column of the data (`column = TRUE`, see
# offset_column()).
offset_as_term <- function(expression, data) {
  if (is.null(expression)) return(list())
  variables <- all.vars(expression)
  if (length(variables) && all(variables %in% names(data))) {
    return(list(term = call("offset", expression), variables = variables))
  }
  list(column = TRUE)
}

# The data with the offset's values as a column of their own (a name the
# data do not hold), and the offset() term that reads it.
offset_column <- function(data, values) {
  column <- utils::tail(make.unique(c(names(data), ".offset")), 1)
  data[[column]] <- values
  list(data = data, column = column, term = call("offset", as.name(column)))
}

# The formula method's search of a fitting function's models: the data are
# the formula's raw variables on the rows the model frame keeps (no term is
# evaluated: the function reads its own, as s(x) or (1 | site)); the
# candidates are the terms without a bar, and those with one, with `keep`,
# are in every model.
function_search <- function(formula, frame_call, family, settings, marginality, keep, exclude,
                            requires, rule, call, env) {
  # a `.` stands for the data's other columns, as for glm()
  terms <- stats::terms(formula, data = eval(frame_call$data, env))
  labels <- attr(terms, "term.labels")
  if (length(labels) == 0) stop_tekrin("`formula` must name at least one candidate term")
  random <- labels[is_random_term(labels)]
  candidates <- labels[!is_random_term(labels)]
  variables_of_formula <- as.list(attr(terms, "variables"))[-1]
  offset <- offset_as_term(frame_call$offset, eval(frame_call$data, env))
  if (!is.null(offset$term)) frame_call$offset <- NULL
  raw <- lapply(unique(c(all.vars(stats::formula(terms)), offset$variables)), as.name)
  frame_call$formula <- stats::as.formula(call("~", Reduce(function(a, b) call("+", a, b), raw)),
                                          env = environment(formula))
  frame <- tryCatch(eval(frame_call, env), error = function(e) {
    stop_tekrin(sprintf("cannot build the data of `formula`: %s", conditionMessage(e)))
  })
  if (nrow(frame) == 0) stop_tekrin("no observations are left to fit", "tekrin_not_fittable")
  data <- as.data.frame(frame[setdiff(names(frame), c("(weights)", "(offset)"))])
  if (!is.null(offset$column)) {
    offset <- offset_column(data, frame[["(offset)"]])
    data <- offset$data
  }
  if (length(candidates) == 0) {
    stop_tekrin("`formula` must name at least one candidate term beside its random-effects terms")
  }
  forced <- forced_terms(keep, labels)
  forced_candidates <- setdiff(labels[forced], random)
  language <- term_language(terms)
  margins <- if (marginality) {
    rhs <- Reduce(function(a, b) call("+", a, b), language[candidates])
    term_margins(stats::terms(stats::as.formula(call("~", rhs))))
  }
  variables <- list(labels = candidates, groups = integer(), margins = margins,
                    columns = character())
  variables <- with_rules(variables, exclude, requires, match(forced_candidates, candidates), rule)
  remaining <- setdiff(seq_along(candidates), match(forced_candidates, candidates))
  if (length(remaining) == 0) stop_tekrin("`keep` must leave at least one candidate variable")
  variables <- subset_variables(variables, remaining)
  variables$sizes <- rep(1, length(remaining))
  pieces <- list(fun = settings$fitting_function, response = formula[[2]],
                 forced_terms = c(language[forced_candidates],
                                  lapply(language[random], function(term) call("(", term))),
                 offset_terms = c(variables_of_formula[attr(terms, "offset")],
                                  if (!is.null(offset$term)) list(offset$term)),
                 offset_column = offset$column,
                 terms = language[variables$labels], environment = environment(formula),
                 labels = variables$labels)
  label <- deparse1(call$engine)
  forced_labels <- c(forced_candidates, if (length(random)) paste0("(", random, ")"))
  forced <- if (length(forced_labels)) list(labels = forced_labels)
  result <- search_glm(matrix(0, nrow(data), 0), data, variables, function_family(family, label),
                       stats::model.weights(frame), NULL, settings, forced, pieces = pieces)
  result$call <- call
  result$data <- c(result$data, list(formula = formula, marginality = marginality))
  result
}
