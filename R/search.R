# The search shared by both methods, once the variables are ready: the
# problem checked for the family, the settings chosen, the engine chosen,
# one call into C++ for the search and its refinement, and the result
# record built.

# The search shared by both methods: the problem checked and made ready for
# the family, the settings left to the search chosen, the engine chosen, the
# search and its refinement run, and the result labelled. `family` is the
# caller's (NULL stays NULL in the result); `variables$margins`, when given,
# holds the variables each one needs beside it.
search_glm <- function(X, response, variables, family, weights, offset, settings, forced = NULL) {
  n <- nrow(X)
  # A quasi family's models are fitted by its likelihood family (the same
  # estimates) and ranked by QAIC, which scales that likelihood by c-hat.
  given_family <- default_family(family)
  fitting_family <- likelihood_family(given_family)
  quasi <- !identical(fitting_family$family, given_family$family)
  if (is.null(settings$criterion) && (quasi || !is.null(settings$chat))) settings$criterion <- "QAIC"
  check_qaic(settings$criterion, quasi, fitting_family)
  problem <- glm_problem(fitting_family, response, check_weights(weights, n),
                         check_offset(offset, n), settings$method)
  observations <- sum(problem$weights > 0)
  p <- length(variables$labels)
  engine <- choose_engine(settings$engine, fitting_family, settings$method)
  # Native least squares come from cross-products, with no pass over the
  # rows per fit (nor per score). Scores come from the native engine.
  least_squares <- fitting_family$family == "gaussian" && fitting_family$link == "identity"
  settings <- plan_search(settings, p, observations,
                          passes_rows = !(least_squares && engine$name == "native"), rows = n,
                          columns = ncol(X) / p)
  settings$screen <- settings$screen && engine$name == "native"
  # Forced terms are one more variable, past the candidates, that the fitter
  # puts in every model right after the intercept; the search never sees it.
  # (Without them X is not copied: it can take gigabytes.)
  forced_columns <- if (is.null(forced)) 0L else ncol(forced$X)
  if (forced_columns > 0) problem$null <- null_model(problem, forced$X)
  fit_X <- if (forced_columns > 0) cbind(X, forced$X) else X
  chat <- if (isTRUE(settings$criterion %in% chat_criteria)) {
    if (is.null(settings$chat)) estimated_chat(fit_X, problem) else settings$chat
  }
  fit_groups <- c(variables$groups, rep(p + 1L, forced_columns))
  fit_labels <- c(variables$labels, if (forced_columns > 0) paste(forced$labels, collapse = " + "))
  progress <- search_progress()
  messages <- new.env(parent = emptyenv())
  # The native engine is called by the search itself, in C++; other engines,
  # and every engine under a parallel plan, through an R function.
  fitter <- if (parallel_plan()) {
    future_fitter(fit_X, fit_groups, fit_labels, engine, problem, progress, messages)
  } else if (engine$name != "native") {
    local_fitter(fit_X, fit_groups, fit_labels, engine, problem, settings$threads, progress,
                 messages)
  }
  if (forced_columns > 0 && !is.null(fitter)) fitter <- with_forced(fitter, p)
  # BIC's n is every row, as logLik() of the glm counts them (models()).
  ranking <- criterion_parts(settings$criterion, settings$gamma, fitting_family, n, p,
                            if (is.null(chat)) 1 else chat)
  null <- problem$null
  # The refinement starts from the search's best model, and, when the
  # candidates have few enough columns for a backward search from the model
  # of them all to be cheap (each of its steps fits about p models that
  # wide: at most a third of the budget), stepwise from that model (the
  # widest the rules allow) and from the best one-variable model, as step()
  # would search backward and forward; the screening starts from the null
  # model. Its fits count against the budget as the search's do.
  # Under QAIC the search keeps models by QAIC too: with c-hat it is no
  # longer AIC's order where models differ in their number of parameters.
  # Among many candidates, or when the search screens its own by scores, the
  # refinement fits only the additions and swaps whose score statistic says
  # they might pay (a pass over a column instead of a fit); otherwise all.
  native <- if (engine$name == "native") {
    list(X = fit_X, groups = fit_groups - 1L, problem = problem, threads = settings$threads,
         forced = if (forced_columns > 0) p else -1L,
         progress = function(dimension, refining, models, done) {
           progress$tick(stage_label(dimension, refining, models), models, done)
         })
  }
  # Native IRLS starts each model from the one it extends; least squares
  # (gaussian with the identity link) needs no start, so none is built.
  warm_starts <- engine$name == "native" && !least_squares
  options <- list(margins = variables$margins, exclusions = variables$exclusions,
                  rule = compile_rule(variables$rule, variables$labels, forced$labels),
                  keep_by = if (is.null(chat)) NULL else ranking, ranking = ranking,
                  patience = settings$patience, warm_starts = warm_starts,
                  forced = forced_columns, screen = settings$screen,
                  kept_as_first = settings$kept_as_first,
                  refine = settings$refine && !settings$exhaustive, max_steps = 100L,
                  screen_moves = settings$screen || p >= score_moves_from,
                  from_full = p <= settings$p_max && ncol(X) <= full_start_limit &&
                    ncol(fit_X) + 1 < observations &&
                    backward_work(p, ncol(X) / p) * settings$fit_cost <= settings$budget / 3,
                  refine_work = settings$budget, row_cost = settings$fit_cost,
                  first_start = null$coefficients, native = native)

  # The search reseeds R's generator for its subsamples; the caller's stream
  # goes on as if no search had run.
  saved_seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(restore_random_seed(saved_seed), add = TRUE)
  found <- .search_models(X, problem$y, variables$groups - 1L, settings$p_max,
                          settings$alpha, settings$verbose, settings$seed, settings$max_models,
                          fitter, family, settings$method, options)
  forced_part <- if (forced_columns > 0) {
    list(labels = forced$labels, columns = colnames(forced$X), X = forced$X)
  }
  result <- new_tekrin(
    found$search, found$refined, found$dimensions,
    variables = list(labels = variables$labels, columns = variables$columns,
                     groups = variables$groups, margins = variables$margins,
                     exclusions = variables$exclusions, rule = variables$rule,
                     forced = forced_part),
    settings = c(settings[c("seed", "criterion", "gamma")],
                 list(chat = chat, chat_estimated = !is.null(chat) && is.null(settings$chat),
                      engine = engine$name),
                 settings[c("chosen", "exhaustive", "budget", "refine", "patience", "max_models",
                            "screen", "kept_as_first")]),
    null_model = null[c("AIC", "df", "coefficients")],
    # what a rerun on other rows needs beside X (stability()): the response
    # as given (two columns for successes and failures)
    data = list(response = response, weights = problem$prior_weights, offset = offset),
    call = NULL)
  report_fit_problems(result, messages)
  result
}

# From this many candidates the refinement screens its moves by their score
# statistics: below it, fitting every move costs little.
score_moves_from <- 500

# The most columns of candidates the refinement also starts from the model
# of all of them: from 55 (ten variables and their interactions) it costs
# seconds; from 200 it took most of a 23-second search at n = 300. Columns,
# not variables: the backward path from 30 factors of 360 dummy columns
# fitted 4,400 models that wide, most of that search's time.
full_start_limit <- 60L

# A fitter that puts the forced variable (number `forced`, 0-based) first in
# every model it fits.
with_forced <- function(fitter, forced) {
  force(fitter)
  function(variables, dimension, width, start, refining) {
    fitter(cbind(rep(forced, nrow(variables)), variables), dimension, width, start, refining)
  }
}

# What the C++ search ranks by: the criterion, with what it needs of the
# problem (see criterion_of() in src/criterion.cpp).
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
