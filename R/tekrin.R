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
#' candidates on, or when the search screens its own candidates (see below),
#' the native engine fits every removal but only the
#' additions and swaps whose score statistic (a pass over the variable's
#' column at the fitted model: glm()'s `anova(test = "Rao")`) reaches half
#' the gain the move needs to beat the current model, and the five most
#' promising from each model a move extends, at most 20 a step (those whose
#' scores promise most); for least squares the score is
#' the exact drop in AIC, every move's criterion is known before its fit,
#' and only the move taken is fitted. The other moves are not fitted and not
#' in the table. From 500 candidates on, when the exchange from the search's
#' best model could improve on it, it starts again from the search's best
#' models of 2, 3 and 4 variables, and the best end wins.
#'
#' @section Settings the search chooses:
#' `p_max`, `alpha`, `max_models`, `criterion` and `gamma` left `NULL`
#' (their defaults) are chosen from the size of the problem and `budget`, the
#' number of fits the search may spend; `print()` says what was chosen.
#' * When every model of up to `p_max` variables (of every size, without
#'   `p_max`) fits the budget and neither `alpha` nor `max_models` is given,
#'   the search fits them all: an exhaustive search. Past 1,000
#'   observations a fit counts as `n / 1000` fits here, and a wide model as
#'   several (see `budget`).
#' * Otherwise `alpha` is `min(0.3, 40 / p)` (about 40 variables kept from
#'   `p` candidates), each dimension from 2 on keeps at most as many models
#'   as dimension 1 kept (its candidates multiply: at 30 % of each, a
#'   search among 91 candidates kept thousands of models a dimension without
#'   a better answer), and each fits at most `(budget - p) / (p_max - 1)`
#'   models. A `p_max` left to the search lets it grow while the best model
#'   improves, stopping two dimensions after the best.
#' * With `alpha` left to it, such a search screens each dimension from 2 on
#'   by score statistics: each candidate's new variable is scored at the fit
#'   of the best kept model it extends (as the refinement scores its moves),
#'   and only two kinds of candidate are fitted: the most promising, twice
#'   as many as selection keeps (none past the last dimension the search can
#'   reach), and those whose score reaches half the gain they need to beat
#'   the best model so far. Candidates passed over count as worse than every
#'   fitted one in the `alpha`-quantile, are not in the table, and
#'   `print()` counts them. Most of a large search's fits add a variable that
#'   cannot help, and a score costs a pass over one column instead of a fit;
#'   on real data the answer is the one fitting every candidate gives (for
#'   least squares the score is the exact drop in AIC, from cross-products).
#'   Only the native engine scores; with `alpha` given, every candidate is
#'   fitted.
#' * The final criterion is EBIC with `gamma = min(1, max(0, 2 - log(n) /
#'   log(p)))`: BIC while the candidates are few for the observations (`p
#'   <= sqrt(n)`, where `gamma` is 0), a charge for looking at them that
#'   grows smoothly with `p` past that, EBIC's full charge (`gamma = 1`)
#'   from `p >= n`. The budget does not change it: an exhaustive search
#'   ranks by the same criterion as a guided one. AIC (prediction, as
#'   [stats::step()] chooses) lets noise variables in among many
#'   candidates; ask for it with `criterion = "AIC"`.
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
#' `"fastglm"` calls [fastglm::fastglm()] and its `summary()` for each model
#' (the fastglm package is suggested, not required: install it to use it).
#' `"auto"` takes the native engine for the families and links it supports
#' (binomial, poisson, gaussian, Gamma and inverse.gaussian with their usual
#' links) and `method = 0`, and fastglm otherwise.
#'
#' Under a plan of the future framework other than the sequential one
#' (`future::plan(multisession)`, a cluster), the models of each dimension
#' go to its workers in chunks, each carrying only the columns its models
#' use. The result is the one of a sequential run, to the last bit, except
#' for gaussian least-squares fits: a worker's cross-products hold other
#' columns, and those agree to about 1e-12. A native search of less work
#' than the option `tekrin.future_work` (in the budget's fits; 60,000 by
#' default, about three seconds) fits in the calling process on its threads
#' whatever the plan: starting workers would cost more than they save.
#'
#' Progress goes through progressr, so that the user's handlers decide how
#' it shows (`progressr::handlers(global = TRUE)` shows it everywhere). In
#' an interactive session with no global handlers a search shows it by
#' itself once it has run two seconds: one line over the whole search, of
#' its stage and the models fitted (with the time left where it fits a
#' known number of models), drawn by the handlers set in
#' `options(progressr.handlers)`, or by cli's progress bar. Set
#' `options(tekrin.progress = FALSE)` for none.
#'
#' @param X The candidate variables: a numeric matrix (or a data frame of
#'   numeric columns) with one row per observation, at least one column and
#'   only finite values. Column names name the variables; they must differ.
#'   Or a fitted model (a glm, lm, coxph, merMod...), whose terms are then
#'   searched: see [global_model].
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
#'   [cox()] and [multinomial()] search Cox proportional hazards and
#'   multinomial logit models (a [survival::Surv()] response takes `cox()`
#'   by itself); with a fitting function as `engine`, the family is passed
#'   to it when it takes one. See [model-classes].
#' @param method The decomposition `fastglm()` uses to fit, one of its codes
#'   0 to 5 (see [fastglm::fastglm()]). Defaults to 0, its column-pivoted QR,
#'   which the native engine also stands for.
#' @param alpha The quantile level of the selection, a single number in
#'   \[0, 1\]: the models kept in each dimension are those whose AIC is at or
#'   below the `alpha`-quantile of the AICs of the models fitted there. `NULL`
#'   (the default) for the search to choose (see "Settings the search
#'   chooses": a chosen `alpha` also caps what later dimensions keep).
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
#'   [models()]), or `NULL` (the default) for the search to choose (BIC or
#'   EBIC, never AIC or AICc by itself; QAIC for the quasibinomial and
#'   quasipoisson families, whose models are fitted by the binomial and
#'   poisson likelihoods). The search keeps models by AIC in every dimension
#'   (by QAIC or QAICc under those); refinement, `print()`, [models()], [get_model()],
#'   `coef()`, `predict()` and [variable_importance()] use this criterion
#'   unless told otherwise.
#' @param gamma The `gamma` of EBIC, a finite number of at least 0, or
#'   `NULL` (the default) for the search to choose `min(1, max(0, 2 -
#'   log(n) / log(p)))` from the `n` observations and `p` candidates: 0
#'   (BIC) while `p <= sqrt(n)`, 1 from `p >= n`, and smoothly between
#'   (twice the least gamma under which EBIC selects consistently, Chen and
#'   Chen 2008).
#' @param engine `"auto"` (the default), `"native"`, `"negbin"` or
#'   `"fastglm"`: what fits the models (see Details; `"negbin"` fits the
#'   negbin family, one model at a time with [MASS::glm.nb()]). Or, with a
#'   formula, a fitting function such as `lme4::glmer`, `mgcv::gam` or
#'   `MASS::polr`, called on each model's formula and the data; its
#'   random-effects terms, `(1 | site)`, are in every model (see
#'   [model-classes]).
#' @param threads The number of threads of the native engine: a whole number
#'   of at least 1. Defaults to the option `tekrin.threads` when set, else to
#'   the cores this R process may use ([parallelly::availableCores()], which
#'   respects cgroups and batch schedulers; read once a session). More than
#'   those cores is capped, with a message.
#' @param budget The number of model fits the search may spend when it
#'   chooses its settings: a number of at least 1, or `Inf` for no limit
#'   (default 200,000, about ten seconds at 1,000 observations on two
#'   cores). It decides whether the search is exhaustive and, if not, how
#'   many models each dimension fits. For the first choice, a fit counts
#'   as `n / 1000` fits from 1,000 observations on (its time grows with
#'   `n`), except a least-squares fit of the native engine, which comes
#'   from cross-products and counts as one whatever `n`; and a model of
#'   `k` design columns (the intercept among them) counts as `(1 + k^2 /
#'   30) / (1 + 16 / 30)` fits, at least one: a fit's time grows with its
#'   columns squared, so every model of 16 variables at n = 1,000 counts as
#'   about 164,000 fits, and of 17 as 354,000.
#'   An exhaustive search past the default budget's work first times a
#'   batch of its own fits and says, once it passes a minute, how long and
#'   how much memory every model takes; it refuses one the memory cannot
#'   hold and, under `budget = Inf`, one that would take more than a day:
#'   give `budget` as a number of fits to run that anyway.
#' @param refine `TRUE` (the default) to refine the best models past the
#'   search by exchanges over every candidate variable (see Description), up
#'   to `p_max` variables; the refined models are recorded apart (the
#'   element `refined`) and read by every method. An exhaustive search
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
#' @param rule A logical expression over the names of the candidates (terms,
#'   for the formula method; an interaction in backquotes, `` `a:b` ``) that
#'   every model must satisfy, written as the dredge tools of multimodel
#'   inference take it: `rule = !(age & age2) | dis` keeps age and age2 apart
#'   unless dis is in the model too; `rule = dis` puts dis in every model but
#'   the null model. Names are joined by `!`, `&`, `|` and parentheses (`&&`
#'   and `||` too); a forced term counts as in every model, and a name that
#'   is a candidate's is that candidate, whatever a variable of that name in
#'   the calling environment holds. It is asked of
#'   every candidate of every dimension, of the refinement's moves and so of
#'   every model the table ranks but the null model, the baseline that is
#'   always ranked, together with `exclude`,
#'   `requires` and marginality, and costs no R call per model: it is
#'   compiled once. `NULL` (the default) for none; a one-sided formula (`~
#'   !(a & b)`), a quoted expression or a string also works. A search of
#'   every model fits every model the rule allows, a set it allows only
#'   whole (`(a & b) | !(a | b)`) too; a guided search grows its models one
#'   variable at a time from models the rule allows, and its refinement
#'   moves a pair the rule allows only together in or out at once (a set of
#'   three or more that the rule allows only whole is reached by an
#'   exhaustive search alone, or joined with `groups`). Not `subset`, which
#'   chooses rows, as in [stats::glm()].
#' @param chat The variance inflation factor c-hat of QAIC and QAICc: `NULL`
#'   (the default) to estimate it, when `criterion` is one of them, as Pearson's
#'   chi-squared of the model of every candidate, `sum(w * (y - mu)^2 /
#'   V(mu))` (`sum(residuals(fit, "pearson")^2)` of its glm), over its
#'   residual degrees of freedom (1 when that is below 1), or a positive
#'   number. Giving it asks for QAIC.
#' @param p_min The smallest number of variables in a model that is ranked
#'   (as MuMIn's `m.lim` bounds it below): a whole number of at least 0 (the
#'   default: every model, the null model among them), at most `p_max`. The
#'   search still fits the smaller models, which it grows from; they are
#'   listed by [models()] but carry no weight, and no reader chooses them.
#' @param ... For the matrix method, nothing (a misspelt argument is an
#'   error). For the formula method, the arguments of the matrix method other
#'   than `X`, `y`, `weights`, `offset` and `groups`: `p_max`, `method`,
#'   `alpha`, `verbose`, `seed`, `max_models`, `criterion`, `gamma`,
#'   `engine`, `threads`, `budget`, `refine`, `chat`, `p_min`.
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
#'   doubles). These thirteen elements are those of the package's registered
#'   search routine. Then the parts the methods read:
#'   \describe{
#'     \item{`refined`}{the models the refinement fitted, in lists like the
#'       first four with their fit flags and the path of moves (`NULL`
#'       without a refinement);}
#'     \item{`dimensions`}{per dimension, the fit flags of every model
#'       (`flags`: a matrix with the columns `rank`, `converged`, `boundary`
#'       and `fitted`), the number of candidates before any subsample
#'       (`candidates`), the value its models were selected at or below
#'       (`thresholds`) and the candidates its score statistics pruned
#'       (`pruned`);}
#'     \item{`variables`}{the variable names (`labels`), the name of each
#'       column of `X` (`columns`) and its variable (`groups`), the rules
#'       (`margins`, `exclusions`), the forced terms (`forced`) and the
#'       candidates left out as aliased (`left_out`);}
#'     \item{`settings`}{the settings as used: `seed`, the final `criterion`,
#'       `gamma`, `chat`, the `engine` that ran, and those the search chose;}
#'     \item{`null_model`, `data`, `call`}{the null model's AIC and
#'       coefficients, what refitting a model needs (weights, offset, and
#'       for the formula method its terms and data), and the call.}
#'   }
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
#'
#' # A rule over the candidates: the square of age only beside age itself
#' boston <- MASS::Boston
#' boston$age2 <- boston$age^2
#' tekrin(medv ~ age + age2 + dis + rm + lstat + crim, data = boston,
#'        family = gaussian(), rule = !age2 | age, threads = 1)
#' @export
tekrin <- function(X, ...) {
  # glm(formula = y ~ x, ...) style: a formula passed by name still dispatches.
  if (missing(X) && is_formula_argument(...)) {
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

# Whether `...` holds a formula named `formula`. Only that argument is
# evaluated: the others (weights = w, subset = age > 18) are the data's
# columns, which the formula method evaluates in the data.
is_formula_argument <- function(...) {
  at <- match("formula", names(substitute(list(...)))[-1L])
  if (is.na(at)) return(FALSE)
  formula <- ...elt(at)
  inherits(formula, "formula") || is_formula_text(formula)
}

#' @rdname tekrin
#' @export
tekrin.default <- function(X, y, p_max = NULL, family = stats::binomial(), method = 0,
                           alpha = NULL, verbose = FALSE, seed = 1, weights = NULL,
                           offset = NULL, groups = NULL, max_models = NULL, criterion = NULL,
                           gamma = NULL, engine = c("auto", "native", "negbin", "fastglm"),
                           threads = NULL,
                           budget = 2e5, refine = TRUE, chat = NULL, p_min = 0, keep = NULL,
                           exclude = NULL, requires = NULL, rule = NULL, ...) {
  rule <- rule_call(substitute(rule), parent.frame())
  refuse_dots(...)
  call <- match.call()
  call[[1L]] <- quote(tekrin)
  X <- check_design(X)
  family <- survival_family(y, resolve_family(family), !missing(family))
  y <- if (is_cox(family)) check_surv(check_rows(y, nrow(X))) else if (is_multinomial(family)) {
    multinomial_response(check_rows(y, nrow(X)))
  } else check_response(y, nrow(X))
  variables <- design_variables(column_names_of(X), groups)
  check_values(X, variables$columns)
  settings <- search_settings_of(list(
    p_max = p_max, method = method, alpha = alpha, verbose = verbose, seed = seed,
    max_models = max_models, criterion = criterion, gamma = gamma, engine = engine,
    threads = threads, budget = budget, refine = refine, chat = chat, p_min = p_min))
  forced <- forced_variables(keep, variables$labels)
  variables <- with_rules(variables, exclude, requires, forced, rule)
  check_enough_rows(y, weights, sum(variables$groups %in% forced))
  candidates <- drop_aliased(X, variables, forced)
  split <- split_forced(candidates$X, candidates$variables, candidates$forced)
  result <- search_glm(split$X, y, split$variables, family, weights, offset, settings,
                       split$forced)
  result$call <- call
  result$variables$left_out <- candidates$left_out
  result
}
