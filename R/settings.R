# The settings of a search: checked once for both methods, then planned. A
# setting left NULL is the search's to choose, from the size of the problem
# and the budget of fits (see plan_search()).

# The settings tekrin()'s methods take besides the data, with the defaults
# of the matrix method.
setting_names <- c("p_max", "method", "alpha", "verbose", "seed", "max_models", "criterion",
                   "gamma", "engine", "threads", "budget", "refine", "chat", "p_min")
setting_defaults <- function() {
  defaults <- formals(tekrin.default)[setting_names]
  lapply(defaults, eval, envir = baseenv())
}

# `given` (a named list) checked against the settings there are; a name that
# is not one is refused, with the setting it was probably meant to be.
search_settings_of <- function(given) {
  defaults <- setting_defaults()
  names <- names(given)
  if (length(given) && (is.null(names) || any(!nzchar(names)))) {
    stop_tekrin("every setting must be named, as in p_max = 3")
  }
  unknown <- setdiff(names, names(defaults))
  if (length(unknown)) {
    hint <- if (unknown[1] %in% names(peer_arguments)) peer_arguments[[unknown[1]]] else {
      near <- agrep(unknown[1], names(defaults), max.distance = 2, value = TRUE)
      if (length(near)) sprintf("did you mean `%s`?", near[1])
    }
    stop_tekrin(sprintf("unused argument%s: %s%s", if (length(unknown) > 1) "s" else "",
                        paste0("`", unknown, "`", collapse = ", "),
                        if (length(hint)) sprintf(" (%s)", hint) else ""))
  }
  settings <- utils::modifyList(defaults, given, keep.null = TRUE)
  check_settings(settings)
}

# Arguments of the packages users come from (MuMIn's dredge(), glmulti,
# bestglm, abess, leaps, step()), and where tekrin says the same thing.
peer_arguments <- c(
  fixed = "`keep` puts variables in every model",
  rank = "models are ranked by `criterion`, as criterion = \"AICc\"",
  crit = "models are ranked by `criterion`, as criterion = \"AICc\"",
  IC = "models are ranked by `criterion`, as criterion = \"AICc\"",
  tune.type = "models are ranked by `criterion`, as criterion = \"AICc\"",
  k = "`criterion` sets the penalty: \"AIC\", \"BIC\", \"EBIC\"...",
  m.lim = "`p_min` and `p_max` are the smallest and largest sizes of the models ranked",
  m.max = "`p_max` is the largest size of the models",
  m.min = "`p_min` is the smallest size of the models ranked",
  maxsize = "`p_max` is the largest size of the models",
  nvmax = "`p_max` is the largest size of the models",
  support.size = "`p_max` is the largest size of the models",
  trace = "`verbose` reports each dimension",
  scope = "`keep` is the lower scope, and the formula the upper",
  level = "interactions are terms of the formula, as y ~ (a + b + c)^2",
  modelprior = paste("a prior over models is the `prior` of models(), variable_importance() and",
                     "model_average()")
)

check_settings <- function(s) {
  chosen <- character()
  if (is.null(s$p_max)) chosen <- c(chosen, "p_max") else {
    s$p_max <- check_whole(s$p_max, "p_max", lower = 1, what = "NULL or a whole number of at least 1")
  }
  s$method <- check_whole(s$method, "method", lower = 0, upper = 5,
                          what = "one of the fastglm decomposition codes 0 to 5")
  if (is.null(s$alpha)) chosen <- c(chosen, "alpha") else if (!is.numeric(s$alpha) ||
      length(s$alpha) != 1 || is.na(s$alpha) || s$alpha < 0 || s$alpha > 1) {
    stop_tekrin("`alpha` must be NULL or a single number in [0, 1]")
  }
  if (!is.logical(s$verbose) || length(s$verbose) != 1 || is.na(s$verbose)) {
    stop_tekrin("`verbose` must be TRUE or FALSE")
  }
  s$seed <- check_whole(s$seed, "seed", lower = -.Machine$integer.max,
                        what = "a whole number in the 32-bit integer range")
  if (is.null(s$max_models)) {
    chosen <- c(chosen, "max_models")
  } else if (identical(s$max_models, "pairs")) {
    s$max_models <- NA_real_  # the number of pairs of variables kept in dimension 1
  } else if (!is.numeric(s$max_models) || length(s$max_models) != 1 || is.na(s$max_models) ||
             s$max_models < 1 || (is.finite(s$max_models) && s$max_models != round(s$max_models))) {
    stop_tekrin('`max_models` must be NULL, "pairs", a whole number of at least 1, or Inf')
  }
  engines <- engine_names()
  if (identical(s$engine, engines)) s$engine <- "auto"  # the default: every engine
  # a user's fitting function, called on each model's formula
  if (is.function(s$engine)) {
    s$fitting_function <- s$engine
    s$engine <- "function"
  } else if (!is.character(s$engine) || length(s$engine) != 1 || !s$engine %in% engines) {
    stop_tekrin(sprintf("`engine` must be %s, or a fitting function such as lme4::glmer",
                        quoted_choices(engines)))
  }
  s$threads <- thread_count(s$threads)
  check_budget(s$budget)
  if (!is.logical(s$refine) || length(s$refine) != 1 || is.na(s$refine)) {
    stop_tekrin("`refine` must be TRUE or FALSE")
  }
  s$p_min <- check_whole(s$p_min, "p_min", lower = 0, what = "a whole number of at least 0")
  if (!is.null(s$p_max) && s$p_min > s$p_max) {
    stop_tekrin(sprintf("`p_min` (%d) must be at most `p_max` (%d)", s$p_min, s$p_max))
  }
  if (!is.null(s$chat) && (!is.numeric(s$chat) || length(s$chat) != 1 || !is.finite(s$chat) ||
                           s$chat <= 0)) {
    stop_tekrin("`chat` must be NULL or a single positive number")
  }
  if (is.null(s$criterion)) chosen <- c(chosen, "criterion")
  if (is.null(s$gamma)) chosen <- c(chosen, "gamma")
  choice <- check_choice(if (is.null(s$criterion)) "AIC" else s$criterion, s$gamma)
  if (!is.null(s$criterion)) s$criterion <- choice$criterion
  s$gamma <- choice$gamma
  s$chosen <- chosen
  s
}

# EBIC's gamma for n observations and p candidates: 2 - log(n) / log(p),
# twice the least gamma under which EBIC is consistent as p grows like a
# power of n (Chen and Chen 2008, 1 - log(n) / (2 log(p))), within [0, 1].
# It is 0 (BIC) while p <= sqrt(n) and 1 from p >= n, and grows smoothly
# between: in bench's simulations the bound itself let noise variables in
# (6 of 10 exact at n = p = 1,000, against 10 of 10 at gamma 1), twice it
# recovered as gamma 1 does where p is large and as BIC does where it is
# small.
chosen_gamma <- function(n, p) {
  if (p < 2) return(0)
  min(1, max(0, 2 - log(n) / log(p)))
}

# The work of fitting every model of up to d of p variables (of `columns`
# design columns each, on average), in fits of a model of three: a fit's
# time grows with the square of its columns (a pass per iteration over
# X'WX's cells): one-thread times at n = 276 to 5,000 follow
# 1 + k^2 / 30 for k columns with the intercept. Fits of one to three
# variables count as one.
work_up_to <- function(p, d, columns = 1) {
  sizes <- seq_len(min(d, p))
  sum(choose(p, sizes) * fit_weight(1 + sizes * columns))
}

# The work of every model of up to d of p variables under `margins` (each
# variable's margins, 0-based; NULL for none), in the fits of work_up_to():
# every interaction beside its margins is far fewer models than every
# subset (1,450 of the 2^15 of five factors and their pairs). Inf where they
# are more than `most` models.
marginal_work_up_to <- function(p, d, columns = 1, margins = NULL, most = Inf) {
  every <- work_up_to(p, d, columns)
  if (is.null(margins) || every <= most) return(every)
  # the variables that need none alone make more than `most` models
  free <- sum(lengths(margins) == 0)
  if (sum(choose(free, 0:min(d, free))) > most) return(Inf)
  counts <- .marginal_model_counts(margins, as.integer(min(d, p)), most)
  if (is.null(counts)) return(Inf)
  sizes <- seq_len(length(counts) - 1)
  sum(counts[sizes + 1] * fit_weight(1 + sizes * columns))
}

# The work of one fit of `width` design columns, in fits of a model of
# three variables (the refinement counts its fits the same way, in C++).
fit_weight <- function(width) .fit_weights(as.double(width))

# The work of a backward search from the model of all p variables down to
# one: at each size k, a removal of each variable, or of the `most` a step
# fits.
backward_work <- function(p, columns = 1, most = Inf) {
  sizes <- seq_len(p)
  sum(pmin(sizes, most) * fit_weight(1 + (sizes - 1) * columns))
}

# The settings left to the search, from `p` candidate variables, `n`
# observations of non-zero weight and the budget of fits:
# - every model of up to p_max variables is fitted (alpha = 1, no cap) when
#   they fit the budget and neither alpha nor max_models was given; without
#   p_max, that is every model of every size when they all fit. For this
#   choice a fit that passes over the rows (`passes_rows`) counts as n /
#   1,000 fits once n passes 1,000 (the exhaustive search's time grows with
#   n, and its answer mostly does not), and a wide model (of `columns`
#   design columns per variable) as more than one (work_up_to()), and
#   under margins only the models that keep them count
#   (marginal_work_up_to());
# - otherwise alpha is min(0.3, 40 / p) (about 40 variables kept), and each
#   dimension from 2 on keeps at most as many models as dimension 1 kept
#   (at 30 % of each, Boston's 91 products kept 6,664 models a dimension:
#   a search of 27,000 fits whose refinement found a worse model than the
#   capped search's, at a 15th of its time); a p_max
#   left to the search lets it grow while its best model improves, stopping
#   two dimensions after the best (and the refinement add variables while
#   they pay); each dimension from 2 on fits at most (budget - p) / (p_max -
#   1) models, counting at most 9 dimensions when p_max is the search's to
#   choose. bench/recovery.R shows why;
# - the final criterion is EBIC with gamma = chosen_gamma(rows, p): BIC
#   while p <= sqrt(rows), EBIC's full charge from p >= rows, smoothly
#   between (AIC lets noise variables in among many candidates);
# - with alpha left to it, a search that is not exhaustive fits in each
#   dimension from 2 on only the candidates whose score statistics promise a
#   place among the kept models or a better model than the best so far
#   (src/promising.cpp); with alpha given, it fits every candidate.
plan_search <- function(settings, p, n, passes_rows = TRUE, rows = n, columns = 1,
                        fit_scale = 1, margins = NULL) {
  s <- settings
  open <- is.null(s$alpha) && (is.null(s$max_models) || identical(s$max_models, Inf))
  s$prune <- is.null(s$alpha)
  # A chosen alpha keeps a share of the first dimension; later dimensions,
  # whose candidates multiply, keep at most as many models as it did.
  s$kept_as_first <- is.null(s$alpha)
  largest <- max(1L, min(p, n - 2L))
  p_max <- if (is.null(s$p_max)) largest else min(s$p_max, p)
  fit_cost <- fit_scale * (if (passes_rows) max(1, n / budget_rows) else 1)
  s$fit_cost <- fit_cost
  s$exhaustive <- open &&
    marginal_work_up_to(p, p_max, columns, margins, s$budget / fit_cost) * fit_cost <= s$budget
  s$patience <- 0L
  if (s$exhaustive) {
    s$prune <- FALSE
    s$kept_as_first <- FALSE
    s$alpha <- 1
    s$max_models <- Inf
    s$work <- marginal_work_up_to(p, p_max, columns, margins) * fit_cost
    # (counted once: the cost check before the first fit reads them too)
    s$model_counts <- if (is.null(margins)) choose(p, seq_len(p_max)) else {
      .marginal_model_counts(margins, as.integer(p_max), Inf)[-1]
    }
    s$planned_models <- sum(s$model_counts)
  } else {
    dimensions <- max(1, if (is.null(s$p_max)) min(p_max - 1, 9) else p_max - 1)
    if (is.null(s$p_max)) s$patience <- 2L
    if (is.null(s$alpha)) s$alpha <- min(0.3, 40 / p)
    if (is.null(s$max_models)) s$max_models <- max(1, floor((s$budget - p) / dimensions))
    # about: every model of dimension 1, then each later dimension's
    # candidates, which extend at most what dimension 1 kept when alpha is
    # the search's own, and at most the cap (the bar's length, and the work
    # that decides whether futures pay; the refinement comes on top)
    cap <- if (is.na(s$max_models)) choose(p, 2) else s$max_models
    if (s$kept_as_first) cap <- min(cap, ceiling(s$alpha * p) * p)
    s$planned_models <- p + min(cap, choose(p, 2)) * dimensions
    s$work <- min(s$budget, s$planned_models * fit_cost)
  }
  if (is.null(s$p_max)) s$p_max <- as.integer(p_max)
  if (isTRUE(s$p_min > s$p_max)) {
    stop_tekrin(sprintf("`p_min` (%d) must be at most the largest model the search fits, %d variables",
                        s$p_min, s$p_max))
  }
  if (is.null(s$gamma)) s$gamma <- chosen_gamma(rows, p)
  # The default penalty grows with the candidates looked at, smoothly: BIC
  # where they are few for the rows, EBIC past that (not by the budget: a
  # setting of the work should not change what is best).
  if (is.null(s$criterion)) s$criterion <- if (s$gamma == 0) "BIC" else "EBIC"
  s$alpha <- as.double(s$alpha)
  s$max_models <- as.double(s$max_models)
  s
}

# The rows of the fits the budget counts.
budget_rows <- 1000

# A budget of fits: a number of at least 1, or Inf; `or_null` where NULL
# leaves it to the caller.
check_budget <- function(budget, or_null = "") {
  if (!is.numeric(budget) || length(budget) != 1 || is.na(budget) || budget < 1) {
    stop_tekrin(sprintf("`budget` must be %sa number of fits of at least 1, or Inf", or_null))
  }
}

check_whole <- function(value, name, lower, upper = .Machine$integer.max, what) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) ||
      value != round(value) || value < lower || value > upper) {
    stop_tekrin(sprintf("%s must be %s", argument_name(name), what))
  }
  as.integer(value)
}

# The one thread policy, for the search and every native fit of a worker
# alike (C++ only uses the count it is given): `threads` as given, else the
# option tekrin.threads, else the environment's OMP_NUM_THREADS, else every
# core this process may use; never more than those cores, nor than
# OMP_THREAD_LIMIT (with a message when given more), and one in a process
# forked from one that loaded tekrin (a multicore future), where OpenMP's
# threads are not safe to start.
thread_count <- function(threads = NULL) {
  if (.forked_child()) return(1L)
  name <- "threads"
  if (is.null(threads)) {
    threads <- getOption("tekrin.threads")
    name <- "options(tekrin.threads)"
  }
  if (is.null(threads)) {
    from_env <- omp_setting("OMP_NUM_THREADS")
    return(if (is.na(from_env)) usable_cores() else min(from_env, usable_cores()))
  }
  threads <- check_whole(threads, name, lower = 1, what = "a whole number of at least 1")
  cores <- usable_cores()
  if (threads <= cores) return(threads)
  message(sprintf("%s = %d asks for more threads than the %d cores this R process may use; using %d",
                  argument_name(name), threads, cores, cores))
  cores
}

# The cores this process may use, within OMP_THREAD_LIMIT.
usable_cores <- function() {
  limit <- omp_setting("OMP_THREAD_LIMIT")
  if (is.na(limit)) available_cores() else min(limit, available_cores())
}

# An OpenMP setting of the environment as a count (its first, for a list of
# levels), or NA when unset or not a positive whole number.
omp_setting <- function(name) {
  value <- suppressWarnings(as.integer(strsplit(Sys.getenv(name), ",", fixed = TRUE)[[1]][1]))
  if (length(value) == 0 || is.na(value) || value < 1) NA_integer_ else value
}

# The cores this process may use, asked of parallelly once a session (again
# when options(mc.cores) changes): it reads cgroups and scheduler settings
# on every call, about 1 ms, a tenth of a small search.
available_cores <- local({
  known <- new.env(parent = emptyenv())
  function() {
    if (is.null(known$cores) || !identical(known$mc_cores, getOption("mc.cores"))) {
      known$cores <- as.integer(without_slurm_client(parallelly::availableCores()))
      known$mc_cores <- getOption("mc.cores")
    }
    known$cores
  }
})

# Evaluates `code` with parallelly reading CPU lists by itself rather than
# through Slurm's scontrol, unless a Slurm job is running or the caller
# chose: a Slurm client installed but not configured prints four errors and
# a warning on the first search of every session.
without_slurm_client <- function(code) {
  option <- "parallelly.slurm_expand_nodelist.manual"
  if (nzchar(Sys.getenv("SLURM_JOB_ID")) || !is.null(getOption(option))) return(code)
  saved <- options(stats::setNames(list(TRUE), option))
  on.exit(options(saved))
  code
}

# `name` as messages show it: `threads`, but options(tekrin.threads).
argument_name <- function(name) if (grepl("(", name, fixed = TRUE)) name else paste0("`", name, "`")
