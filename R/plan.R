# The plan of a search: every setting the C++ search uses, decided here,
# once, and read once by C++ into its plan (src/plan.cpp). No setting or
# threshold of the search is written anywhere else.

# How much room the pruning gives score statistics, which only approximate
# what a fit gains (for least squares they are exact and need none): a
# dimension fits the candidates its scores rank best, `keep_room` times as
# many as selection keeps and at least `always_fitted`, and those whose
# score reaches `score_room` of the gain they need to beat the best model;
# a refinement step fits from each base the `moves_always_fitted` most
# promising moves and those whose score reaches `score_room` of the gain
# they need to beat the current model, at most `moves_most` of them, those
# whose scores promise most; and of a wide model's removals the
# `removals_most` whose Wald statistics promise most (a step back from 60
# variables would fit 60 models as wide).
pruning_thresholds <- list(keep_room = 2, always_fitted = 5, score_room = 0.5,
                           moves_always_fitted = 5, moves_most = 20, removals_most = 10)

# From this many candidates the refinement prunes its moves by their score
# statistics (below it, fitting every move costs little), and starts also
# from the search's best model of each of `small_starts` dimensions: on
# poisson data of 100 rows and 1,000 candidates (bench/power.R) one of them
# ended better than the search's best model on 14 of 20 data sets.
prune_moves_from <- 500
small_starts <- 2:4

# The most columns of candidates the refinement also starts from the model
# of all of them (within the budget, below): eleven variables and their
# pairs, with factors, make 115, where step() from that model ends better
# than any other start; from 200 it took most of a 23-second search at
# n = 300. Columns, not variables: the backward path from 30 factors of 360
# dummy columns fitted 4,400 models that wide, most of that search's time.
# Under EBIC, whose charge for a model of k of p variables falls again as k
# nears p, the model of every candidate is a trap no single removal leaves
# (a start worth its cost only among few columns).
full_start_limit <- 150L
full_start_limit_ebic <- 60L

# The most moves the refinement makes from each start.
refine_steps <- 100L

# The sampler over the model space after a guided search (src/core/sampler.h):
# its chains, the Monte Carlo error of an importance it stops at, the
# fewest and the most steps of a chain, and the work it may spend beside
# the search's budget: a share (`work_share`) of the work the search and
# its refinement spent, and at least `least_work` fits (of a
# three-variable model of 1,000 rows; about a tenth of a second). Where the
# weight sits on few models the chains agree within the tolerance after
# their fewest steps; at n = 100,000 a sampler that spent a quarter of the
# budget took eight times the search's time, and a floor of 5,000 fits made
# small searches (Cox, n = 1,000, p = 200: 0.04 s) ten times slower.
sampler_settings <- list(chains = 4L, tolerance = 0.01, steps_least = 32, steps_most = 1e6,
                         least_work = 500, work_share = 0.5)

# The sampler's settings with the null model's AIC and rank, the model of no
# candidate its chains may reach.
sampler_plan <- function(null) c(sampler_settings, list(null_aic = null$AIC, null_rank = null$df))

# The plan of the search of `settings` (as plan_search() left them) over
# the candidates of `variables` (with `forced` terms of `forced_columns`
# columns; `columns` the candidates' own), ranked by `ranking` (and, under
# QAIC with its `chat`, kept by it too), fitted by the native engine or an
# R function (`native`).
search_plan <- function(settings, variables, forced, ranking, chat, native, least_squares,
                        first_start, columns, forced_columns, observations, null,
                        blocks = 1L) {
  p <- length(variables$labels)
  # The refinement starts from the search's best model, and, when the
  # candidates have few enough columns for a backward search from the model
  # of them all to be cheap (each of its steps fits about p models that
  # wide: at most a third of the budget), stepwise from that model (the
  # widest the rules allow) and from the best one-variable model, as step()
  # would search backward and forward. Its fits count against the budget as
  # the search's do.
  prune_moves <- settings$prune || p >= prune_moves_from
  # A step of the backward path fits only the removals whose Wald statistics
  # promise most, where the moves are pruned. Under EBIC the widest model is
  # a start only where a backward search fitting every removal is cheap: 60
  # candidates at n = 300 took 12 times as long for the same answer.
  ebic <- identical(ranking$kind, "EBIC")
  removals <- if (prune_moves && !ebic) pruning_thresholds$removals_most else Inf
  limit <- if (ebic) full_start_limit_ebic else full_start_limit
  from_full <- p <= settings$p_max && columns <= limit &&
    columns + forced_columns + 1 < observations &&
    backward_work(p, columns / p, removals) * settings$fit_cost <= settings$budget / 3
  list(
    p_max = settings$p_max, alpha = settings$alpha, verbose = settings$verbose,
    seed = settings$seed, max_models = settings$max_models,
    margins = variables$margins, exclusions = variables$exclusions,
    rule = compile_rule(variables$rule, variables$labels, forced$labels),
    # Under QAIC the search keeps models by QAIC too: with c-hat it is no
    # longer AIC's order where models differ in their number of parameters.
    selection = if (is.null(chat)) NULL else ranking, ranking = ranking,
    patience = settings$patience,
    # Native fits start each model from the one it extends (the screening
    # from the null model); least squares needs no start, so none is built.
    warm_starts = native && !least_squares, first_start = first_start,
    prune = settings$prune, kept_as_first = settings$kept_as_first,
    # An exhaustive search fits every model the rules allow, also one whose
    # every parent a rule forbids or failed to fit: those pass through.
    every_allowed_model = isTRUE(settings$exhaustive),
    pruning = pruning_thresholds,
    refine = settings$refine && !settings$exhaustive, refine_steps = refine_steps,
    refine_from_full = from_full,
    refine_from_dimensions = if (p >= prune_moves_from) small_starts else integer(),
    # Among many candidates, or when the search prunes its own, the
    # refinement fits only the additions and swaps whose score statistic
    # says they might pay (a pass over a column instead of a fit).
    prune_moves = prune_moves,
    refine_work = settings$budget, row_cost = settings$fit_cost, blocks = as.integer(blocks),
    # Where the search fitted only some of the models, a sampler visits the
    # model space, so that weights read over the models fitted estimate
    # those over every model.
    sample = settings$refine && !isTRUE(settings$exhaustive) &&
      !isFALSE(getOption("tekrin.sampler")),
    sampler = sampler_plan(null),
    native = native, threads = settings$threads)
}
