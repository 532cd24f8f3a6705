#' How stable a search's choice is under resampling
#'
#' Reruns the same search (the settings given to it, its criterion and
#' EBIC's gamma, under QAIC its c-hat) on `B` resamples of the observations
#' and counts how often each variable, and each model, is chosen. By default the resamples are
#' subsamples of half the rows in complementary pairs (the two halves of one
#' random split), as complementary-pairs stability selection draws them
#' (Shah and Samworth 2013); `resample = "bootstrap"` draws `n` rows with
#' replacement instead.
#'
#' What a run costs: each rerun is a search of its own, which chooses the
#' settings the search chose (`p_max`, `alpha`, `max_models`) again for its
#' own `budget`, by default a twentieth of the search's, and the whole of it
#' for a search that fitted every model, whose reruns then do too. A rerun costs at
#' most about what the search did, and as much where the search's budget did
#' not bind (a search of a handful of candidates, exhaustive either way), so
#' the default `B = 100` costs up to about a hundred searches: time the
#' search and a small `B` (`B = 10`) first. Under a parallel
#' [future::plan()] the reruns share the workers.
#'
#' A resample the search cannot run on (a response constant in it, as rare
#' events can make it) is left out, named in the result (`failed`) and
#' counted by `print()`; the frequencies are over the other resamples.
#'
#' Under a sequential plan the reruns run in this process, one after
#' another (an interrupt stops them at once); under any other
#' [future::plan()] they go out as one future per resample. Progress comes
#' through progressr, a step per resample with the time the rest should
#' take. The resamples are drawn in this process from `seed`, and each
#' rerun uses the search's own seed: the result is the same for the same
#' `seed` under every plan and any number of threads, and the caller's
#' random-number state is left as it was.
#'
#' With `threshold` (in (0.5, 1]), the variables chosen at least that often
#' are returned as the stable set, with the bound of complementary-pairs
#' stability selection on the expected number of falsely selected variables:
#' `q^2 / ((2 * threshold - 1) * p)`, where `q` is the average number of
#' variables chosen per subsample and `p` the number of candidates (Shah and
#' Samworth 2013, under the exchangeability assumption of Meinshausen and
#' Bühlmann 2010; it is only a guide for the bootstrap).
#'
#' @param search A result of [tekrin()].
#' @param B The number of resamples: an even number of at least 2 for
#'   subsamples (they come in pairs), at least 1 for the bootstrap; at most
#'   100,000.
#' @param seed The seed the resamples are drawn from, a whole number.
#' @param resample `"subsample"` (the default) or `"bootstrap"`.
#' @param threshold `NULL`, or the selection frequency in (0.5, 1] a
#'   variable must reach to be called stable.
#' @param budget The number of fits each rerun may spend when it chooses
#'   its settings, as `budget` of [tekrin()]; `NULL` (the default) for a
#'   twentieth of the search's, or the whole of it for a search that fitted
#'   every model (the search the user ran, on fewer rows).
#' @param cluster `NULL` (the default) to resample rows, or a vector of one
#'   group per row of the search (site, nest, patient): whole groups are
#'   then resampled (half of them, or drawn with replacement), each with
#'   all its rows, so that no resample splits a group. A Cox search whose
#'   formula holds `cluster()` resamples its clusters unless given another
#'   `cluster`.
#' @return An object of class `"tekrin_stability"`: `variables`, each
#'   candidate's selection frequency (most frequent first); `models`, each
#'   chosen model, its size and frequency; `chosen`, the model chosen on each resample;
#'   `B` (the resamples searched), `resample`, `seed`, `failed` (the
#'   resamples left out, and why); and with `threshold`, the `stable` variables,
#'   `q` and the `bound` on falsely selected variables. `print()` shows the
#'   top of both tables, `plot()` the frequency of each variable.
#' @references Shah, R. D. and Samworth, R. J. (2013). Variable selection
#'   with error control: another look at stability selection. *Journal of
#'   the Royal Statistical Society B* 75, 55-80.
#' @seealso [cross_validate()] for the out-of-sample fit of each size.
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' search <- tekrin(X, y, threads = 1)
#' stable <- stability(search, B = 20, threshold = 0.7)
#' stable
#' plot(stable)
#' # the same as tidy data frames: each variable, and each model chosen
#' as.data.frame(stable)
#' generics::tidy(stable, which = "models")
#' @export
stability <- function(search, B = 100, seed = 1, resample = c("subsample", "bootstrap"),
                      threshold = NULL, budget = NULL, cluster = NULL) {
  if (!inherits(search, "tekrin")) stop_tekrin("`search` must be a result of tekrin()")
  if (is.null(data_of(search)$response)) {
    stop_tekrin("`search` must come from tekrin()'s formula or matrix method, not the registered routine")
  }
  refuse <- function(...) stop_tekrin('`resample` must be "subsample" or "bootstrap"')
  if (!is.character(resample)) refuse()
  resample <- tryCatch(match.arg(resample), error = refuse)
  pairs <- resample == "subsample"
  B <- check_whole(B, "B", lower = if (pairs) 2 else 1, upper = most_resamples,
                   what = sprintf("%s from %d to %s", if (pairs) "an even whole number" else
                     "a whole number", if (pairs) 2 else 1, format_count(most_resamples)))
  if (pairs && B %% 2 != 0) {
    stop_tekrin(sprintf("`B` must be an even whole number from 2 to %s", format_count(most_resamples)))
  }
  seed <- check_whole(seed, "seed", lower = -.Machine$integer.max,
                      what = "a whole number in the 32-bit integer range")
  if (!is.null(threshold) && (!is.numeric(threshold) || length(threshold) != 1 ||
                              is.na(threshold) || threshold <= 0.5 || threshold > 1)) {
    stop_tekrin("`threshold` must be NULL or a single number in (0.5, 1]")
  }
  if (is.null(budget)) budget <- rerun_budget(search)
  check_budget(budget, or_null = "NULL or ")
  # a Cox formula's cluster() groups the rows unless told otherwise
  if (is.null(cluster)) cluster <- data_of(search)$cluster
  groups <- check_cluster(cluster, nrow(search$X))
  rows <- resampled_rows(groups, B, seed, pairs)
  outcomes <- run_reruns(search, rows, budget)
  result <- stability_table(search, outcomes, B, resample, seed, threshold)
  result$clusters <- if (!is.null(cluster)) max(groups)
  result
}

# More resamples than this say nothing more, and their rows alone would take
# gigabytes before the first rerun.
most_resamples <- 100000

# What each rerun may spend by default: a twentieth of the search's budget,
# so that 100 reruns of a guided search cost about five searches; the whole
# of it for an exhaustive search, so that each rerun fits every model too
# (on fewer rows its work is less), as the search the user ran.
rerun_budget <- function(search) {
  settings <- settings_of(search)
  if (isTRUE(settings$exhaustive)) return(settings$budget)
  max(1, settings$budget / 20)
}

# The outcome of every rerun, in order: in this process under a sequential
# plan (so that an interrupt stops the run at once), else as futures. A
# progress bar steps per rerun, saying how long the rest should take.
run_reruns <- function(search, rows, budget) {
  B <- length(rows)
  bar <- progressr::progressor(steps = B, on_exit = TRUE)
  started <- proc.time()[["elapsed"]]
  done <- function(b, value) {
    elapsed <- proc.time()[["elapsed"]] - started
    bar(message = sprintf("resample %d of %d, about %s left", b, B,
                          duration_text(elapsed / b * (B - b))))
    value
  }
  if (!parallel_plan()) {
    return(lapply(seq_len(B), function(b) done(b, rerun_outcome(search, rows[[b]], budget))))
  }
  futures <- lapply(rows, function(used) {
    future::future(rerun_outcome(search, used, budget), packages = "tekrin", seed = NULL,
                   globals = list(rerun_outcome = rerun_outcome, search = search, used = used,
                                  budget = budget))
  })
  lapply(seq_len(B), function(b) done(b, future::value(futures[[b]])))
}

# "12 s", "3.5 min", "1.2 h", "3.1 days".
duration_text <- function(seconds) {
  if (seconds < 90) return(sprintf("%.0f s", seconds))
  if (seconds < 5400) return(sprintf("%.1f min", seconds / 60))
  if (seconds < 172800) return(sprintf("%.1f h", seconds / 3600))
  sprintf("%.1f days", seconds / 86400)
}

# A rerun's chosen model, or why the search could not run on the resample
# (a response constant in it, say): one bad resample is a resample, not the
# run.
rerun_outcome <- function(search, used, budget) {
  tryCatch(list(chosen = chosen_on(search, used, budget), failure = NA_character_),
           tekrin_error = function(e) list(chosen = NA_character_, failure = conditionMessage(e)))
}

# Each resample's rows, drawn from `seed` in this process; the caller's
# random-number state is put back. Whole groups are drawn (`groups`, each
# row's group from 1; every row its own without a cluster), and a group's
# rows come with it, as many times as it is drawn.
resampled_rows <- function(groups, B, seed, pairs) {
  saved <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(restore_random_seed(saved))
  set.seed(seed)
  n <- max(groups)
  rows_of <- split(seq_along(groups), factor(groups, seq_len(n)))
  rows <- function(drawn) sort(unlist(rows_of[drawn], use.names = FALSE))
  if (!pairs) return(lapply(seq_len(B), function(b) rows(sample.int(n, n, replace = TRUE))))
  half <- n %/% 2
  unlist(lapply(seq_len(B / 2), function(b) {
    split <- sample.int(n)
    list(rows(split[seq_len(half)]), rows(split[half + seq_len(half)]))
  }), recursive = FALSE)
}

# The variables of the model the search, rerun on rows `used`, chooses: ""
# for the null model.
chosen_on <- function(search, used, budget = settings_of(search)$budget) {
  rerun <- suppressMessages(suppressWarnings(rerun_search(search, used, budget)))
  table <- models(rerun)
  best <- table[!is.na(table$delta), ][1, ]
  if (is.na(best$dimension) || best$dimension == 0) return("")
  labels <- variable_labels(rerun)[model_variables(rerun, best$dimension, best$row, best$refined)]
  paste(sort(match(labels, variable_labels(search))), collapse = " ")
}

# The search on the rows `used` of its data: the settings given to it as
# they were, the criterion (and EBIC's gamma) it ranked by, and those it
# chose (p_max, alpha, max_models) chosen again for the rerun's `budget`.
rerun_search <- function(search, used, budget = settings_of(search)$budget) {
  settings <- settings_of(search)
  chosen <- settings$chosen
  given <- list(p_max = search$p_max, alpha = search$alpha,
                max_models = if (isTRUE(is.na(settings$max_models))) "pairs" else settings$max_models,
                criterion = settings$criterion, gamma = settings$gamma,
                engine = if (is.null(settings$fitting_function)) settings$engine else settings$fitting_function,
                seed = settings$seed, refine = settings$refine, budget = budget,
                chat = settings$chat, method = search$method)
  given[intersect(c("p_max", "alpha", "max_models"), chosen)] <- list(NULL)
  data <- data_of(search)
  response <- if (is.matrix(data$response) || is.data.frame(data$response)) {
    data$response[used, , drop = FALSE]
  } else data$response[used]
  variables <- variables_of(search)
  forced <- variables$forced
  if (!is.null(forced$X)) forced$X <- forced$X[used, , drop = FALSE]
  pick <- function(v) if (is.null(v)) NULL else v[used]
  search_glm(search$X[used, , drop = FALSE], response,
             variables[intersect(c("groups", "labels", "margins", "exclusions", "columns", "rule",
                                   "sizes"), names(variables))],
             search$family,
             pick(data$weights), pick(data$offset),
             search_settings_of(Filter(Negate(is.null), given)), forced, pick(data$strata),
             if (!is.null(data$pieces)) function_pieces(search))
}

stability_table <- function(search, outcomes, B, resample, seed, threshold) {
  chosen <- vapply(outcomes, `[[`, character(1), "chosen")
  failures <- vapply(outcomes, `[[`, character(1), "failure")
  failed <- which(!is.na(failures))
  chosen <- chosen[is.na(failures)]
  B <- length(chosen)
  if (B == 0) {
    stop_tekrin(sprintf("the search could not run on any resample; on the first: %s", failures[1]),
                "tekrin_not_fittable")
  }
  labels <- variable_labels(search)
  held <- lapply(strsplit(chosen, " ", fixed = TRUE), as.integer)
  counts <- tabulate(unlist(held), nbins = length(labels))
  variables <- data.frame(variable = labels, frequency = counts / B)
  variables <- variables[order(-variables$frequency, seq_along(labels)), ]
  rownames(variables) <- NULL
  model_names <- vapply(held, function(v) {
    if (length(v) == 0) null_label(search) else paste(labels[v], collapse = " + ")
  }, character(1))
  models <- as.data.frame(table(model = model_names), stringsAsFactors = FALSE)
  models$frequency <- models$Freq / B
  models$size <- lengths(held)[match(models$model, model_names)]
  models <- models[order(-models$frequency, models$model), c("model", "size", "frequency")]
  rownames(models) <- NULL
  result <- list(variables = variables, models = models, chosen = model_names, B = B,
                 resample = resample, seed = seed,
                 failed = data.frame(resample = failed, reason = failures[failed]))
  if (!is.null(threshold)) {
    q <- mean(lengths(held))
    result$threshold <- threshold
    result$stable <- variables$variable[variables$frequency >= threshold]
    result$q <- q
    result$bound <- q^2 / ((2 * threshold - 1) * length(labels))
  }
  structure(result, class = "tekrin_stability")
}

#' @rdname stability
#' @param x A result of `stability()`.
#' @param top How many variables and models `print()` shows.
#' @param ... Ignored, or for `plot()` graphical parameters for
#'   [graphics::barplot()].
#' @export
print.tekrin_stability <- function(x, top = 10, ...) {
  check_count(top, "top")
  units <- if (is.null(x$clusters)) "rows" else sprintf("%d clusters", x$clusters)
  what <- if (x$resample == "subsample") {
    sprintf("subsamples of half the %s, in complementary pairs", units)
  } else if (is.null(x$clusters)) "bootstrap resamples" else {
    sprintf("bootstrap resamples of the %s", units)
  }
  cat(sprintf("Selection stability over %d %s (seed %d)\n", x$B, what, x$seed))
  failed <- nrow(x$failed)
  if (isTRUE(failed > 0)) {
    cat(wrapped_line(sprintf(paste("(%d more %s could not be searched and %s left out; the first,",
                                   "resample %d: %s)"), failed,
                             ngettext(failed, "resample", "resamples"),
                             ngettext(failed, "is", "are"), x$failed$resample[1],
                             x$failed$reason[1])), sep = "\n")
  }
  cat("\n")
  variables <- utils::head(x$variables, top)
  cat("How often each variable was chosen:\n")
  writeLines(fit_line(aligned_lines(list(c("variable", variables$variable),
                                         c("frequency", formatC(variables$frequency, format = "f", digits = 2))),
                                    left = c(TRUE, FALSE)), 100))
  models <- utils::head(x$models, top)
  cat("\nHow often each model was chosen:\n")
  writeLines(fit_line(aligned_lines(list(c("frequency", formatC(models$frequency, format = "f", digits = 2)),
                                         c("model", models$model)),
                                    left = c(FALSE, TRUE)), 100))
  if (!is.null(x$threshold)) {
    cat(sprintf(paste("\nStable at %s: %s\n(expected falsely selected variables at most %s, with q = %s",
                      "variables chosen per resample)\n"),
                format(x$threshold), if (length(x$stable)) paste(x$stable, collapse = ", ") else "none",
                format(signif(x$bound, 3)), format(signif(x$q, 3))))
  }
  invisible(x)
}

#' @rdname stability
#' @export
plot.tekrin_stability <- function(x, ...) {
  horizontal_bars(x$variables$frequency, x$variables$variable, "Selection stability",
                  "Share of the resamples whose chosen model holds it", mark = x$threshold, ...)
  invisible(x)
}

#' @rdname stability
#' @param row.names,optional Ignored; present for the generic.
#' @param which The table of a stability result: `"variables"` (each
#'   candidate's selection frequency) or `"models"` (each chosen model's).
#' @export
as.data.frame.tekrin_stability <- function(x, row.names = NULL, optional = FALSE,
                                           which = c("variables", "models"), ...) {
  refuse <- function(...) stop_tekrin('`which` must be "variables" or "models"')
  if (!is.character(which)) refuse()
  which <- tryCatch(match.arg(which), error = refuse)
  x[[which]]
}

#' @rdname stability
#' @exportS3Method generics::tidy
tidy.tekrin_stability <- function(x, which = c("variables", "models"), ...) {
  as.data.frame.tekrin_stability(x, which = which)
}
