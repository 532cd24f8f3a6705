# The search shared by both methods: the problem checked and made ready for
# the family, the settings left to the search chosen, the engine chosen, the
# search and its refinement run, and the result labelled. `family` is the
# caller's (NULL stays NULL in the result); `variables$margins`, when given,
# holds the variables each one needs beside it.
search_glm <- function(X, response, variables, family, weights, offset, settings, forced = NULL,
                       strata = NULL, pieces = NULL) {
  n <- nrow(X)
  # A quasi family's models are fitted by its likelihood family (the same
  # estimates) and ranked by QAIC, which scales that likelihood by c-hat.
  given_family <- default_family(family)
  fitting_family <- if (is_function_model(given_family)) given_family else likelihood_family(given_family)
  quasi <- !identical(fitting_family$family, given_family$family)
  if (is_function_model(given_family) && isTRUE(settings$criterion %in% chat_criteria)) {
    stop_tekrin(sprintf(paste('`criterion = "%s"` needs a dispersion to estimate c-hat from,',
                              "which a fitting function's models have not: rank them by AIC,",
                              "AICc, BIC or EBIC"), settings$criterion))
  }
  if (is.null(settings$criterion) && (quasi || !is.null(settings$chat))) settings$criterion <- "QAIC"
  check_qaic(settings$criterion, quasi, fitting_family)
  problem <- model_problem(fitting_family, response, check_weights(weights, n),
                           check_offset(offset, n), settings$method, strata, pieces)
  observations <- sum(problem$weights > 0)
  # BIC's n: every row, a Cox model's events, or what a fitting function's
  # logLik() counts
  rows <- if (is_function_model(fitting_family)) problem$nobs else {
    criterion_rows(fitting_family, response, problem$prior_weights)
  }
  p <- length(variables$labels)
  engine <- choose_engine(settings$engine, fitting_family, settings$method)
  # Native least squares come from cross-products, with no pass over the
  # rows per fit (nor per score). Scores come from the native engine.
  least_squares <- engine$name == "native" && fitting_family$family == "gaussian" &&
    fitting_family$link == "identity"
  columns <- if (ncol(X) == 0) 1 else ncol(X) / p  # design columns per variable
  settings <- plan_search(settings, p, observations, passes_rows = !least_squares, rows = rows,
                          columns = columns,
                          fit_scale = if (engine$name == "function") function_fit_cost else 1,
                          margins = variables$margins)
  settings$prune <- settings$prune && engine$name == "native"
  check_enumeration_size(p, settings, variables)
  # Forced terms are one more variable, past the candidates, that the fitter
  # puts in every model right after the intercept; the search never sees it.
  # (a fitting function's forced terms are terms of its formulas, not columns)
  forced_columns <- if (is.null(forced$X)) 0L else ncol(forced$X)
  if (forced_columns > 0) problem$null <- null_model(problem, forced$X)
  # The native engine is called by the search itself, in C++, and joins the
  # forced columns to X there; other engines, and every engine under a
  # parallel plan, fit through an R function, on X with the forced columns.
  # (Without forced terms X is not copied: it can take gigabytes.)
  futures <- fits_with_futures(engine, settings$work)
  in_r <- futures || engine$name != "native"
  estimate_chat <- isTRUE(settings$criterion %in% chat_criteria) && is.null(settings$chat)
  fit_X <- if (forced_columns > 0 && (in_r || estimate_chat)) cbind(X, forced$X) else X
  check_exhaustive_cost(settings, p, columns, engine, X, variables$groups, problem)
  check_fit_memory(problem, tabulate(variables$groups, p), forced_columns, settings)
  chat <- if (isTRUE(settings$criterion %in% chat_criteria)) {
    if (estimate_chat) estimated_chat(fit_X, problem) else settings$chat
  }
  progress <- search_progress(settings$planned_models)
  messages <- new.env(parent = emptyenv())
  fitter <- if (in_r) {
    fit_groups <- c(variables$groups, rep(p + 1L, forced_columns))
    fit_labels <- c(variables$labels, if (forced_columns > 0) paste(forced$labels, collapse = " + "))
    if (futures) {
      future_fitter(fit_X, fit_groups, fit_labels, engine, problem, progress, messages)
    } else {
      local_fitter(fit_X, fit_groups, fit_labels, engine, problem, settings$threads, progress,
                   messages)
    }
  }
  if (forced_columns > 0 && !is.null(fitter)) fitter <- with_forced(fitter, p)
  # BIC's n is every row, as logLik() of the glm counts them (models()).
  ranking <- criterion_parts(settings$criterion, settings$gamma, fitting_family, rows, p,
                            if (is.null(chat)) 1 else chat)
  # (a Cox model's intercept slot starts, as its every coefficient, at 0)
  first_start <- problem$null$coefficients
  if (!is.null(first_start)) first_start[is.na(first_start)] <- 0
  plan <- search_plan(settings, variables, forced, ranking, chat, native = engine$name == "native",
                      least_squares = least_squares, first_start = first_start,
                      columns = if (ncol(X) == 0) p else ncol(X), forced_columns = forced_columns,
                      observations = observations, null = problem$null,
                      blocks = if (is_multinomial(fitting_family)) problem$levels - 1L else 1L)
  native_progress <- if (engine$name == "native") {
    function(dimension, refining, models, done) {
      progress$tick(stage_label(dimension, refining, models), models, done)
    }
  }

  # The search reseeds R's generator for its subsamples; the caller's stream
  # goes on as if no search had run.
  saved_seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(restore_random_seed(saved_seed), add = TRUE)
  found <- with_search_progress(exhaustive = settings$exhaustive, tryCatch(.search_models(
    X, data = list(groups = variables$groups - 1L, forced_X = forced$X,
                   sizes = variables$sizes, y = problem$y, family = family,
                   method = settings$method, problem = problem),
    plan = plan, callbacks = list(fit = fitter, progress = native_progress)),
    finally = progress$finish()))
  forced_part <- if (!is.null(forced)) {
    list(labels = forced$labels, columns = colnames(forced$X), X = forced$X)
  }
  result <- new_tekrin(
    found$search, found$refined, found$dimensions,
    variables = list(labels = variables$labels, columns = variables$columns,
                     groups = variables$groups, margins = variables$margins,
                     exclusions = variables$exclusions, rule = variables$rule,
                     forced = forced_part, sizes = variables$sizes),
    settings = c(settings[c("seed", "criterion", "gamma", "p_min")],
                 list(chat = as.vector(chat), chat_estimated = !is.null(chat) && is.null(settings$chat),
                      chat_estimate = attr(chat, "estimate"),
                      engine = engine$name, fitting_function = settings$fitting_function),
                 settings[c("chosen", "exhaustive", "budget", "refine", "patience", "max_models",
                            "prune", "kept_as_first")]),
    null_model = problem$null[c("AIC", "df", "coefficients")],
    # what a rerun on other rows needs beside X (stability()): the response
    # as given (two columns for successes and failures, a Surv() object)
    # and a Cox search's strata
    data = list(response = response, weights = problem$prior_weights, offset = offset,
                strata = strata, levels = problem$level_names, pieces = pieces,
                nobs = if (is_function_model(fitting_family)) problem$nobs),
    call = NULL)
  report_fit_problems(result, messages)
  result
}

# A fitter that puts the forced variable (number `forced`, 0-based) first in
# every model it fits.
with_forced <- function(fitter, forced) {
  force(fitter)
  function(variables, dimension, width, start, refining) {
    fitter(cbind(rep(forced, nrow(variables)), variables), dimension, width, start, refining)
  }
}

# What the C++ search ranks by: the criterion, with what it needs of the
# problem (see criterion_of() in src/plan.cpp).
criterion_parts <- function(criterion, gamma, family, nobs, p, chat = 1) {
  list(kind = criterion, nobs = as.double(nobs), extra = as.double(dispersion_parameters(family)),
       gamma = as.double(gamma), p = as.double(p), chat = as.double(chat))
}

# Puts back the caller's .Random.seed, or its absence.
restore_random_seed <- function(saved) {
  if (!is.null(saved)) {
    assign(".Random.seed", saved, envir = globalenv())
  } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}
