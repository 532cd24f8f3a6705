#' Search for small sets of variables that give good GLMs
#'
#' Fits the generalised linear model of the response on an intercept and each
#' candidate variable, keeps the models whose AIC is at or below the
#' `alpha`-quantile of all their AICs, and then, for every dimension up to
#' `p_max`, fits every model that adds one kept variable to one kept model of
#' the dimension before and keeps the best of those the same way. Only
#' variables kept in dimension 1 enter the search's models. From dimension 2
#' on at most `max_models` models are fitted; past that cap a random
#' subsample of that size is fitted, drawn after seeding R's generator with
#' `seed`, so the same call always fits the same models. Then (`refine =
#' TRUE`) an exchange search over **every** candidate variable starts from
#' the best models found: every single addition, removal and swap is fitted,
#' and the best move taken, while one lowers the criterion. From 500
#' candidates on, the native engine fits every removal but only the
#' additions and swaps whose score statistic (a pass over the variable's
#' column at the fitted model: glm()'s `anova(test = "Rao")`, and for least
#' squares the exact drop in AIC) reaches half the gain the move needs to
#' beat the current model, and the five most promising from each model a
#' move extends; the other moves are not fitted and not in the table.
#'
#' @section Settings the search chooses:
#' `p_max`, `alpha`, `max_models` and `criterion` left `NULL` (their
#' defaults) are chosen from the size of the problem and `budget`, the
#' number of fits the search may spend; `print()` says what was chosen.
#' * When every model of up to `p_max` variables (of every size, without
#'   `p_max`) fits the budget and neither `alpha` nor `max_models` is given,
#'   the search fits them all: an exhaustive search.
#' * Otherwise `alpha` is `min(0.3, 40 / p)` (about 40 variables kept from
#'   `p` candidates), and each dimension from 2 on fits at most `(budget - p)
#'   / (p_max - 1)` models. A `p_max` left to the search lets it grow while
#'   the best model improves, stopping two dimensions after the best.
#' * The final criterion is AIC when every model of every size fits the
#'   budget (few candidates: prediction, as [stats::step()] chooses), and
#'   EBIC otherwise, where AIC lets noise variables in among many
#'   candidates.
#'
#' These rules come from the simulation study in the package's `bench/`
#' folder (`recovery.R`), and the README gives its figures. Giving `alpha`,
#' `p_max` and `max_models` runs the search exactly as asked (`max_models =
#' "pairs"` caps each dimension at the number of pairs of variables kept in
#' dimension 1).
#'
#' Candidates whose columns are constant, or the very columns of an earlier
#' candidate (or of a forced term), are left out before the search and
#' named in a message: every model holding one would have a twin of the
#' same fit, counted twice in weights and importance. The null model (the
#' intercept, and any forced terms) is ranked with the fitted models, and
#' is the answer where no candidate pays for itself.
#'
#' `tekrin()` is generic. Its formula method reads the candidates from the
#' terms of a model formula, as [stats::glm()] does: each term is one
#' candidate variable, so a factor enters and leaves a model with all its
#' dummy columns together, and so do `poly(x, 2)`, `splines::ns(x, 3)` and an
#' interaction `a:b`. The matrix method takes the candidates as the columns of
#' `X`, or as groups of them through `groups`.
#'
#' Models are fitted by one of two engines. `"native"` fits them in the
#' package's own C++ code, spread over `threads` threads, with glm()'s
#' convergence rule (relative change in deviance below 1e-8), iteration cap
#' (25) and treatment of aliased columns, each model
#' started from the fit of the model it extends (or from glm()'s starting
#' values when that start fits worse than the null model);
#' `"fastglm"` calls [fastglm::fastglm()] and its `summary()` for each model.
#' `"auto"` takes the native engine for the families and links it supports
#' (binomial, poisson, gaussian, Gamma and inverse.gaussian with their usual
#' links) and `method = 0`, and fastglm otherwise.
#'
#' @param X The candidate variables: a numeric matrix (or a data frame of
#'   numeric columns) with one row per observation, at least one column and
#'   only finite values. Column names name the variables; they must differ.
#' @param y The response: a numeric or logical vector of `nrow(X)` finite
#'   values (0 and 1, or proportions with `weights`, for the binomial family).
#' @param p_max The largest number of variables in a model: a whole number
#'   of at least 1, or `NULL` (the default) for the search to choose (see
#'   "Settings the search chooses").
#' @param family The GLM family, as [stats::glm()] takes it: a family object
#'   such as `poisson()`, a family function such as `poisson`, or its name
#'   such as `"poisson"`. Defaults to `binomial()` (logistic regression);
#'   `NULL` asks for the same family. `"negbin"` is the negative binomial
#'   with the log link whose theta every model estimates by maximum
#'   likelihood, as [MASS::glm.nb()] does (its AIC counts theta, and
#'   [get_model()] returns a `"negbin"` fit); a model whose theta runs off to
#'   infinity is marked as not converged and ranked by its Poisson limit.
#' @param method The decomposition `fastglm()` uses to fit, one of its codes
#'   0 to 5 (see [fastglm::fastglm()]). Defaults to 0, its column-pivoted QR,
#'   which the native engine also stands for.
#' @param alpha The quantile level of the selection, a single number in
#'   \[0, 1\]: the models kept in each dimension are those whose AIC is at or
#'   below the `alpha`-quantile of the AICs of the models fitted there. `NULL`
#'   (the default) for the search to choose.
#' @param verbose `TRUE` to print a line as each dimension is finished.
#'   Defaults to `FALSE`.
#' @param seed The seed of the random subsample, a whole number in the 32-bit
#'   integer range. Defaults to 1. The caller's own random-number state is
#'   left as it was.
#' @param weights Prior weights, as in [stats::glm()]: `NULL` (all 1) or a
#'   vector of one finite, non-negative number per observation.
#' @param offset A known part of the linear predictor, as in [stats::glm()]:
#'   `NULL` or a vector of one finite number per observation.
#' @param groups Which columns of `X` make up each variable: `NULL` (every
#'   column is a variable) or a vector with one value per column of `X`, no
#'   missing values; columns with the same value enter and leave models
#'   together. Variables are numbered in the order their values first
#'   appear, and named by the value when `groups` is character or a factor,
#'   otherwise by their columns' names.
#' @param max_models The most models fitted in any dimension from 2 on: a
#'   whole number, `Inf` to fit every candidate, `"pairs"` for the number of
#'   pairs of variables kept in dimension 1, or `NULL` (the default) for the
#'   search to choose. Past the cap, a random subsample of that many
#'   candidates is fitted.
#' @param criterion What the final choice among the fitted models ranks by:
#'   `"AIC"`, `"AICc"`, `"BIC"`, `"EBIC"`, `"QAIC"` or `"QAICc"` (see
#'   [models()]), or `NULL` (the default) for the search to choose (AIC or
#'   EBIC, never AICc by itself; QAIC for the quasibinomial and
#'   quasipoisson families, whose models are fitted by the binomial and
#'   poisson likelihoods). The search keeps models by AIC in every dimension
#'   (by QAIC or QAICc under those); refinement, `print()`, [models()], [get_model()],
#'   `coef()`, `predict()` and [variable_importance()] use this criterion
#'   unless told otherwise.
#' @param gamma The `gamma` of EBIC, a number of at least 0 (default 1).
#' @param engine `"auto"` (the default), `"native"`, `"negbin"` or
#'   `"fastglm"`: what fits the models (see Details; `"negbin"` fits the
#'   negbin family, one model at a time with [MASS::glm.nb()]).
#' @param threads The number of threads of the native engine: a whole number
#'   of at least 1. Defaults to the option `tekrin.threads` when set, else to
#'   the cores this R process may use ([parallelly::availableCores()], which
#'   respects cgroups and batch schedulers). More than those cores is
#'   capped, with a message.
#' @param budget The number of model fits the search may spend when it
#'   chooses its settings: a number of at least 1, or `Inf` for no limit
#'   (default 200,000, about ten seconds at 1,000 observations on two
#'   cores). It decides whether the search is exhaustive and, if not, how
#'   many models each dimension fits.
#' @param refine `TRUE` (the default) to refine the best models past the
#'   search by exchanges over every candidate variable (see Description), up
#'   to `p_max` variables; the refined models are recorded apart (the
#'   `"refined"` attribute) and read by every method. An exhaustive search
#'   has nothing to refine.
#' @param keep Variables in every model the search fits, never screened or
#'   dropped, as `step()`'s lower scope: for the matrix method the names of
#'   variables (columns, or groups) or their numbers; for the formula method
#'   a one-sided formula (`~ age + sex`) or term labels. They come right after
#'   the intercept in every model and count in its parameters, not in its
#'   dimension; refinement never removes them. `NULL` (the default) keeps
#'   none.
#' @param exclude Variables never in one model together (collinear
#'   alternatives, say): `NULL` (the default), or a list of sets of variable
#'   names (terms, for the formula method), as `list(c("a", "b"))`; no two
#'   variables of a set share a model.
#' @param requires Variables that enter a model only beside others: `NULL`
#'   (the default), or a named list, as `list(c = "d")` (`c` only with `d`)
#'   or `list(c = c("d", "e"))`. Interactions already require their margins
#'   (the formula method's `marginality`). Both rules hold in the screening,
#'   every dimension, the exhaustive search, the refinement and so the ranked
#'   table; names that are not candidates, and rules under which no candidate
#'   can enter a model, are refused.
#' @param chat The variance inflation factor c-hat of QAIC and QAICc: `NULL`
#'   (the default) to estimate it, when `criterion` is one of them, as Pearson's
#'   chi-squared of the model of every candidate over its residual degrees
#'   of freedom (1 when that is below 1), or a positive number. Giving it
#'   asks for QAIC.
#' @param ... For the matrix method, nothing (a misspelt argument is an
#'   error). For the formula method, the arguments of the matrix method other
#'   than `X`, `y`, `weights`, `offset` and `groups`: `p_max`, `method`,
#'   `alpha`, `verbose`, `seed`, `max_models`, `criterion`, `gamma`,
#'   `engine`, `threads`, `budget`, `refine`, `chat`.
#'
#' @return A list of class `"tekrin"` with one element per searched dimension
#'   in each of its first six lists:
#'   \describe{
#'     \item{`lst_estimated_beta`, `lst_p_value`, `lst_AIC`}{the estimated
#'       coefficients, their p-values and the AIC of every model fitted in the
#'       dimension, one row per model. A model's row holds the intercept, then
#'       the coefficient of each column of its variables in the order of its
#'       variables; cells past its last coefficient are `NA`, and so are the
#'       coefficients of aliased columns. [coef()][coef.tekrin()] names them;}
#'     \item{`lst_var_mat`}{the models fitted, one row per model, as variable
#'       numbers (counted from 1; with one column per variable, the column
#'       numbers of `X`);}
#'     \item{`lst_selected_models`, `lst_index_selected_models`}{the kept
#'       models and their row numbers in `lst_var_mat`;}
#'     \item{`vec_selected_variables_dimension_1`}{the variables kept in
#'       dimension 1;}
#'   }
#'   followed by `y`, `X`, `p_max`, `alpha`, `family` and `method` as used
#'   (`X` is the design without an intercept; for the matrix method, the
#'   caller's matrix itself with its names, not a copy, when it holds
#'   doubles). Attributes: the variable names
#'   (`"variable_names"`), the name of each column of `X` (`"column_names"`)
#'   and its variable (`"groups"`), `"seed"`, the `"engine"` that ran, the
#'   `"call"`, and per dimension the fit flags of every model (`"flags"`: a
#'   matrix with the columns `rank`, `converged`, `boundary` and `fitted`)
#'   and the number of candidates before any subsample (`"candidates"`);
#'   the models refinement fitted (`"refined"`, lists like the first four
#'   with their flags and the path of moves), the settings as chosen
#'   (`"settings"`) and the final `"criterion"`.
#'   [print()][print.tekrin()], [summary()][summary.tekrin()],
#'   [as.data.frame()][as.data.frame.tekrin()], [plot()][plot.tekrin()] and
#'   [get_model()] read the result for you.
#'
#' @seealso [get_model()] for a chosen model as a `glm` object.
#' @examples
#' pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
#' X <- as.matrix(pima[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(pima$type == "Yes")
#' search <- tekrin(X, y, p_max = 3, alpha = 0.3, threads = 1)
#' search
#' # The kept models of dimension 2, as column numbers of X
#' search$lst_selected_models[[2]]
#'
#' # The same with a formula; race is a factor and enters as one variable
#' births <- MASS::birthwt
#' births$race <- factor(births$race, labels = c("white", "black", "other"))
#' tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = births,
#'        p_max = 3, alpha = 0.3, threads = 1)
#' @export
tekrin <- function(X, ...) {
  # glm(formula = y ~ x, ...) style: a formula passed by name still dispatches.
  if (missing(X) && (inherits(list(...)$formula, "formula") || is_formula_text(list(...)$formula))) {
    call <- match.call()
    call[[1L]] <- tekrin.formula
    return(eval(call, parent.frame()))
  }
  UseMethod("tekrin")
}

# A formula given as text, which glm() takes too, goes to the formula method.
#' @export
tekrin.character <- function(X, ...) {
  if (!is_formula_text(X)) return(NextMethod())
  call <- match.call()
  call[[1L]] <- tekrin.formula
  names(call)[2L] <- "formula"
  eval(call, parent.frame())
}

is_formula_text <- function(x) is.character(x) && length(x) == 1 && grepl("~", x, fixed = TRUE)

#' @rdname tekrin
#' @export
tekrin.default <- function(X, y, p_max = NULL, family = stats::binomial(), method = 0,
                           alpha = NULL, verbose = FALSE, seed = 1, weights = NULL,
                           offset = NULL, groups = NULL, max_models = NULL, criterion = NULL,
                           gamma = 1, engine = c("auto", "native", "negbin", "fastglm"),
                           threads = NULL,
                           budget = 2e5, refine = TRUE, chat = NULL, keep = NULL,
                           exclude = NULL, requires = NULL, ...) {
  refuse_dots(...)
  call <- match.call()
  call[[1L]] <- quote(tekrin)
  X <- check_design(X)
  y <- check_response(y, nrow(X))
  variables <- design_variables(column_names_of(X), groups)
  settings <- search_settings_of(list(
    p_max = p_max, method = method, alpha = alpha, verbose = verbose, seed = seed,
    max_models = max_models, criterion = criterion, gamma = gamma, engine = engine,
    threads = threads, budget = budget, refine = refine, chat = chat))
  keep <- kept_variables(keep, variables$labels)
  variables <- with_rules(variables, exclude, requires, keep)
  check_enough_rows(y, weights, sum(variables$groups %in% keep))
  candidates <- drop_aliased(X, variables, keep)
  split <- split_forced(candidates$X, candidates$variables, candidates$keep)
  result <- search_glm(split$X, y, split$variables, resolve_family(family), weights, offset,
                       settings, split$forced)
  attr(result, "call") <- call
  attr(result, "left_out") <- candidates$left_out
  result
}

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
  settings <- plan_search(settings, p, observations)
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
  engine <- choose_engine(settings$engine, fitting_family, settings$method)
  progress <- search_progress()
  messages <- new.env(parent = emptyenv())
  # The native engine is called by the search itself, in C++; other engines,
  # and every engine under a parallel plan, through an R function.
  native_here <- engine$name == "native" && !parallel_plan()
  fitter <- if (parallel_plan()) {
    future_fitter(fit_X, fit_groups, fit_labels, engine, problem, progress, messages)
  } else if (!native_here) {
    local_fitter(fit_X, fit_groups, fit_labels, engine, problem, settings$threads, progress,
                 messages)
  }
  if (forced_columns > 0 && !is.null(fitter)) fitter <- with_forced(fitter, p)
  ranking <- criterion_parts(settings$criterion, settings$gamma, fitting_family, observations, p,
                            if (is.null(chat)) 1 else chat)
  null <- problem$null
  # The refinement starts from the search's best model, and from the model
  # of every variable when there are few enough for a backward search from it
  # to be cheap (each of its steps fits about p models of about p variables);
  # the screening starts from the null model.
  # Under QAIC the search keeps models by QAIC too: with c-hat it is no
  # longer AIC's order where models differ in their number of parameters.
  # Among many candidates the refinement fits only the additions and swaps
  # whose score statistic says they might pay (a pass over a column instead
  # of a fit); among few it fits them all.
  native <- if (engine$name == "native") {
    list(X = fit_X, groups = fit_groups - 1L, problem = problem, threads = settings$threads,
         forced = if (forced_columns > 0) p else -1L, score = p >= score_moves_from,
         progress = function(dimension, refining, models, done) {
           progress$tick(stage_label(dimension, refining, models), models, done)
         })
  }
  options <- list(margins = variables$margins, exclusions = variables$exclusions,
                  keep_by = if (is.null(chat)) NULL else ranking, ranking = ranking,
                  patience = settings$patience, warm_starts = engine$name == "native",
                  forced = forced_columns, refine = settings$refine && !settings$exhaustive,
                  max_steps = 100L,
                  from_full = p <= min(settings$p_max, full_start_limit) &&
                    ncol(fit_X) + 1 < observations,
                  first_start = null$coefficients, native = native)

  # The search reseeds R's generator for its subsamples; the caller's stream
  # goes on as if no search had run.
  saved_seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(restore_random_seed(saved_seed), add = TRUE)
  result <- .search_models(X, problem$y, variables$groups - 1L, settings$p_max,
                           settings$alpha, settings$verbose, settings$seed, settings$max_models,
                           fitter, family, settings$method, options)

  attr(result, "variable_names") <- variables$labels
  attr(result, "column_names") <- variables$columns
  attr(result, "groups") <- variables$groups
  attr(result, "weights") <- problem$prior_weights
  attr(result, "offset") <- offset
  # what a rerun on other rows needs beside X (stability()): the response as
  # given (two columns for successes and failures) and the variables' margins
  attr(result, "response") <- response
  attr(result, "margins") <- variables$margins
  attr(result, "exclusions") <- variables$exclusions
  attr(result, "seed") <- settings$seed
  attr(result, "criterion") <- settings$criterion
  attr(result, "gamma") <- settings$gamma
  if (!is.null(chat)) attr(result, "chat") <- structure(chat, estimated = is.null(settings$chat))
  attr(result, "settings") <- settings[c("chosen", "exhaustive", "budget", "refine", "patience",
                                         "max_models")]
  attr(result, "engine") <- engine$name
  if (forced_columns > 0) {
    attr(result, "forced") <- list(labels = forced$labels, columns = colnames(forced$X), X = forced$X)
  }
  attr(result, "null_model") <- null[c("AIC", "df", "coefficients")]
  report_fit_problems(result, messages)
  result
}

# From this many candidates the refinement screens its moves by their score
# statistics: below it, fitting every move costs little.
score_moves_from <- 500

# The most candidates the refinement also starts from the model of all of
# them: from 55 (ten variables and their interactions) it costs seconds;
# from 200 it took most of a 23-second search at n = 300.
full_start_limit <- 60L

# A fitter that puts the forced variable (number `forced`, 0-based) first in
# every model it fits.
with_forced <- function(fitter, forced) {
  force(fitter)
  function(variables, dimension, width, start, refining) {
    fitter(cbind(rep(forced, nrow(variables)), variables), dimension, width, start, refining)
  }
}

# Refuses data with fewer observations (of non-zero weight) than the
# smallest model with a candidate needs: the intercept, the forced columns
# and one column, with a residual degree of freedom left. `removed` counts
# the rows that missing values and `subset` took out, for the message.
check_enough_rows <- function(response, weights, forced_columns, removed = NULL) {
  # weights that are not weights are refused by check_weights(), by name
  if (!is.null(weights) && !(is.numeric(weights) && length(weights) == NROW(response) &&
                              all(is.finite(weights)) && all(weights >= 0))) {
    return(invisible())
  }
  observations <- if (is.null(weights)) NROW(response) else sum(weights > 0)
  needed <- 3L + as.integer(forced_columns)
  if (observations >= needed) return(invisible())
  stop_tekrin(sprintf(paste("%d observations (of non-zero weight) are left, fewer than the %d the",
                            "smallest model with a candidate variable needs%s"),
                      observations, needed, removed_text(removed)), "tekrin_not_fittable")
}

# The variables `keep` names (their numbers, 1-based) taken out of the
# candidates: their columns go to every model, and the candidates left are
# renumbered, their margins with them.
split_forced <- function(X, variables, keep) {
  if (length(keep) == 0) return(list(X = X, variables = variables, forced = NULL))
  keep <- sort(unique(keep))
  remaining <- setdiff(seq_along(variables$labels), keep)
  if (length(remaining) == 0) stop_tekrin("`keep` must leave at least one candidate variable")
  in_forced <- variables$groups %in% keep
  forced_X <- X[, in_forced, drop = FALSE]
  colnames(forced_X) <- variables$columns[in_forced]
  list(X = X[, !in_forced, drop = FALSE], variables = subset_variables(variables, remaining),
       forced = list(X = forced_X, labels = variables$labels[keep]))
}

# The variables numbered `remaining` (1-based, in order) of a design,
# renumbered from 1, with their columns and margins; a margin left out is
# no longer needed (a forced one is in every model already).
subset_variables <- function(variables, remaining) {
  renumbered <- match(seq_along(variables$labels), remaining)
  in_remaining <- variables$groups %in% remaining
  renumber <- function(rules) {
    if (is.null(rules)) return(NULL)
    rules <- lapply(rules[remaining], function(m) as.integer(stats::na.omit(renumbered[m + 1L]) - 1L))
    if (all(lengths(rules) == 0)) NULL else rules
  }
  list(groups = renumbered[variables$groups[in_remaining]], labels = variables$labels[remaining],
       margins = renumber(variables$margins), exclusions = renumber(variables$exclusions),
       columns = variables$columns[in_remaining])
}

# The rules on the model space added to the variables: `requires` (a named
# list, each name a variable that may enter only beside the ones it names)
# joins the margins, `exclude` (a list of sets of variables, no two of a set
# together) becomes each variable's exclusions, 0-based. Forced terms
# (`keep`, 1-based) are in every model: a rule may require them, not more.
with_rules <- function(variables, exclude, requires, keep = integer()) {
  if (is.null(exclude) && is.null(requires)) return(variables)
  labels <- variables$labels
  numbers_of <- function(names, argument) {
    if (!is.character(names) || anyNA(names) || length(names) == 0) {
      stop_tekrin(sprintf("`%s` must name candidate variables by their names", argument))
    }
    unknown <- setdiff(names, labels)
    if (length(unknown)) {
      stop_tekrin(sprintf("`%s` names %s, not %s: the candidates are %s", argument,
                          paste0("`", unknown, "`", collapse = ", "),
                          ngettext(length(unknown), "a candidate", "candidates"),
                          paste(utils::head(labels, 20), collapse = ", ")))
    }
    numbers <- match(names, labels)
    if (any(numbers %in% keep)) {
      stop_tekrin(sprintf("`%s` names %s, which `keep` puts in every model", argument,
                          paste0("`", labels[intersect(numbers, keep)], "`", collapse = ", ")))
    }
    numbers
  }
  p <- length(labels)
  margins <- if (is.null(variables$margins)) rep(list(integer()), p) else variables$margins
  if (!is.null(requires)) {
    if (!is.list(requires) || is.null(names(requires)) || any(!nzchar(names(requires)))) {
      stop_tekrin("`requires` must be a named list, as list(c = \"d\"): `c` only beside `d`")
    }
    for (name in names(requires)) {
      v <- numbers_of(name, "requires")
      # a forced term is in every model already: requiring it asks nothing
      required <- match(requires[[name]], labels)
      needed <- if (all(required %in% keep)) integer() else
        setdiff(numbers_of(requires[[name]][!required %in% keep], "requires"), keep)
      if (v %in% needed) stop_tekrin(sprintf("`requires` makes `%s` require itself", name))
      margins[[v]] <- sort(unique(c(margins[[v]], needed - 1L)))
    }
  }
  exclusions <- rep(list(integer()), p)
  if (!is.null(exclude)) {
    if (!is.list(exclude)) exclude <- list(exclude)
    for (set in exclude) {
      numbers <- numbers_of(set, "exclude")
      if (length(unique(numbers)) < 2) {
        stop_tekrin("`exclude` must hold sets of at least two variables, as list(c(\"a\", \"b\"))")
      }
      for (v in numbers) exclusions[[v]] <- sort(unique(c(exclusions[[v]], setdiff(numbers, v) - 1L)))
    }
  }
  variables$margins <- if (all(lengths(margins) == 0)) NULL else margins
  variables$exclusions <- if (all(lengths(exclusions) == 0)) NULL else exclusions
  check_some_model(variables, keep)
  variables
}

# Refuses rules under which no candidate can ever enter a model: each
# variable needs others that cannot enter either, or all that can are forced.
check_some_model <- function(variables, keep) {
  p <- length(variables$labels)
  needs <- if (is.null(variables$margins)) rep(list(integer()), p) else variables$margins
  enterable <- rep(FALSE, p)
  repeat {
    ready <- !enterable & vapply(needs, function(m) all(enterable[m + 1L] | (m + 1L) %in% keep),
                                 logical(1))
    if (!any(ready)) break
    enterable <- enterable | ready
  }
  if (!any(enterable[setdiff(seq_len(p), keep)])) {
    stop_tekrin(paste("the rules (`requires`, `exclude`) leave no model with a candidate variable:",
                      "each needs another that can never enter"))
  }
}

# Candidates whose columns are all constant, or repeat those of an earlier
# candidate (or of a forced term), are left out and named once in a message:
# every model holding one has a twin of the same fit, which would be
# counted twice. Forced terms stay as given. Returns the design, variables
# and `keep` renumbered, and what was left out.
drop_aliased <- function(X, variables, keep) {
  p <- length(variables$labels)
  verdict <- .aliased_variables(X, as.integer(variables$groups),
                                as.integer(c(keep, setdiff(seq_len(p), keep))))
  dropped <- setdiff(which(verdict != 0), keep)
  if (length(dropped) == 0) return(list(X = X, variables = variables, keep = keep))
  remaining <- setdiff(seq_len(p), dropped)
  if (length(remaining) == length(keep)) {
    stop_tekrin(paste("no candidate variable is left: each is constant or a copy of another",
                      "variable"), "tekrin_not_fittable")
  }
  why <- ifelse(verdict[dropped] < 0, "constant",
                paste0("a copy of ", variables$labels[pmax(verdict[dropped], 1L)]))
  message(sprintf("tekrin: left out of the search, as they add nothing to any model: %s",
                  paste0(variables$labels[dropped], " (", why, ")", collapse = ", ")))
  list(X = X[, variables$groups %in% remaining, drop = FALSE],
       variables = subset_variables(variables, remaining), keep = match(keep, remaining),
       left_out = stats::setNames(why, variables$labels[dropped]))
}

# `keep` of the matrix method as variable numbers: names of variables (or of
# columns, without groups) or their numbers.
kept_variables <- function(keep, labels) {
  if (is.null(keep)) return(integer())
  numbers <- if (is.character(keep)) match(keep, labels) else if (is.numeric(keep) &&
    all(is.finite(keep)) && all(keep == round(keep))) keep else NA
  if (anyNA(numbers) || any(numbers < 1 | numbers > length(labels))) {
    stop_tekrin(sprintf(paste("`keep` must name variables of the search (or give their numbers,",
                              "1 to %d)"), length(labels)))
  }
  as.integer(numbers)
}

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
# response: Pearson's chi-squared of the model of every candidate over its
# residual degrees of freedom, taken as 1 when below (no underdispersion is
# credited).
estimated_chat <- function(X, problem) {
  used <- sum(problem$weights > 0)
  if (ncol(X) + 1 >= used) {
    stop_tekrin(sprintf(paste("c-hat is estimated from the model of every candidate, which needs",
                              "more observations (%d) than its %d coefficients; give `chat`"),
                        used, ncol(X) + 1), "tekrin_not_fittable")
  }
  fit <- suppressWarnings(stats::glm.fit(cbind(1, X), problem$y, weights = problem$weights,
                                         offset = problem$offset, family = problem$family))
  max(1, sum(fit$weights * fit$residuals^2) / fit$df.residual)
}

# What the C++ search ranks by: the criterion, with what it needs of the
# problem (see criterion_of() in src/criterion.cpp).
criterion_parts <- function(criterion, gamma, family, nobs, p, chat = 1) {
  list(kind = criterion, nobs = as.double(nobs), extra = as.double(dispersion_parameters(family)),
       gamma = as.double(gamma), p = as.double(p), chat = as.double(chat))
}

refuse_dots <- function(...) {
  if (...length() == 0) return(invisible())
  names <- names(list(...))
  named <- if (is.null(names)) "" else names[nzchar(names)]
  stop_tekrin(if (length(named) && all(nzchar(names))) {
    sprintf("unused argument%s: %s", if (length(named) > 1) "s" else "",
            paste0("`", named, "`", collapse = ", "))
  } else {
    "unused unnamed argument(s)"
  })
}

check_design <- function(X) {
  if (is.data.frame(X) && all(vapply(X, is.numeric, logical(1)))) X <- as.matrix(X)
  if (!is.matrix(X) || !is.numeric(X)) {
    stop_tekrin("`X` must be a numeric matrix or a data frame of numeric columns")
  }
  if (ncol(X) < 1 || nrow(X) < 1) {
    stop_tekrin("`X` must have at least one row and one column")
  }
  # min() and max() are NA with any NA or NaN and infinite with any Inf,
  # without the logical matrix of is.finite(X) or range()'s copy: X can
  # take gigabytes.
  if (!is.finite(min(X)) || !is.finite(max(X))) {
    stop_tekrin("`X` must hold only finite values (no NA, NaN or Inf)")
  }
  X
}

# The caller's column names, or X1, X2, ...; kept beside X, not set on it,
# which would copy it.
column_names_of <- function(X) {
  names <- colnames(X)
  if (is.null(names)) return(paste0("X", seq_len(ncol(X))))
  duplicated_names <- unique(names[duplicated(names)])
  if (length(duplicated_names)) {
    stop_tekrin(sprintf("`X` must have distinct column names; repeated: %s",
                 paste(duplicated_names, collapse = ", ")))
  }
  names
}

check_response <- function(y, n) {
  one_column <- is.null(dim(y)) || (length(dim(y)) == 2 && ncol(y) == 1)
  if (!(is.numeric(y) || is.logical(y)) || !one_column) {
    stop_tekrin("`y` must be a numeric or logical vector")
  }
  if (length(y) != n) {
    stop_tekrin(sprintf("`y` must have one value per row of `X` (%d), not %d", n, length(y)))
  }
  if (!all(is.finite(y))) {
    stop_tekrin("`y` must hold only finite values (no NA, NaN or Inf)")
  }
  as.double(y)
}

# Each column's variable (1-based, in order of first appearance) and each
# variable's name.
design_variables <- function(columns, groups) {
  if (is.null(groups)) {
    return(list(groups = seq_along(columns), labels = columns, columns = columns))
  }
  if (!(is.numeric(groups) || is.character(groups) || is.factor(groups)) ||
      !is.null(dim(groups)) || length(groups) != length(columns) || anyNA(groups)) {
    stop_tekrin(sprintf(paste("`groups` must be a vector of one value per column of `X` (%d),",
                       "without missing values"), length(columns)))
  }
  keys <- as.character(groups)
  members <- match(keys, unique(keys))
  labels <- if (is.numeric(groups)) {
    vapply(split(columns, members), function(group) {
      if (length(group) == 1) group else paste0("{", paste(group, collapse = ", "), "}")
    }, character(1), USE.NAMES = FALSE)
  } else {
    unique(keys)
  }
  list(groups = members, labels = labels, columns = columns)
}

check_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || !is.null(dim(weights)) || length(weights) != n ||
      !all(is.finite(weights)) || any(weights < 0)) {
    stop_tekrin(sprintf("`weights` must be NULL or %d finite, non-negative numbers, one per observation",
                 n))
  }
  as.double(weights)
}

check_offset <- function(offset, n) {
  if (is.null(offset)) return(NULL)
  if (!is.numeric(offset) || !is.null(dim(offset)) || length(offset) != n ||
      !all(is.finite(offset))) {
    stop_tekrin(sprintf("`offset` must be NULL or %d finite numbers, one per observation", n))
  }
  as.double(offset)
}

# A family as glm() takes it: an object, a function or its name; NULL stays
# NULL (binomial() is fitted, and the result keeps what was given).
resolve_family <- function(family) {
  refuse <- function(...) {
    stop_tekrin(paste("`family` must be a family object such as binomial(), a family function,",
               "the name of one, or NULL"))
  }
  if (is.character(family)) {
    if (length(family) != 1 || is.na(family)) refuse()
    if (family == "negbin") return(negbin_family())
    family <- tryCatch(get(family, mode = "function", envir = parent.frame(2)), error = refuse)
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
