#' How stable a search's choice is under resampling
#'
#' Reruns the same search (the settings it used, its criterion and, under
#' QAIC, its c-hat) on `B` resamples of the observations and counts how often
#' each variable, and each model, is chosen. By default the resamples are
#' subsamples of half the rows in complementary pairs (the two halves of one
#' random split), as complementary-pairs stability selection draws them
#' (Shah and Samworth 2013); `resample = "bootstrap"` draws `n` rows with
#' replacement instead.
#'
#' The reruns go through R's future framework, one future per resample, so
#' they spread over whatever [future::plan()] is set, with progress through
#' progressr. The resamples are drawn in this process from `seed`, and each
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
#'   subsamples (they come in pairs), at least 1 for the bootstrap.
#' @param seed The seed the resamples are drawn from, a whole number.
#' @param resample `"subsample"` (the default) or `"bootstrap"`.
#' @param threshold `NULL`, or the selection frequency in (0.5, 1] a
#'   variable must reach to be called stable.
#' @return An object of class `"tekrin_stability"`: `variables`, each
#'   candidate's selection frequency (most frequent first); `models`, each
#'   chosen model's frequency; `chosen`, the model chosen on each resample;
#'   `B`, `resample`, `seed`; and with `threshold`, the `stable` variables,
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
#' @export
stability <- function(search, B = 100, seed = 1, resample = c("subsample", "bootstrap"),
                      threshold = NULL) {
  if (!inherits(search, "tekrin")) stop_tekrin("`search` must be a result of tekrin()")
  if (is.null(data_of(search)$response)) {
    stop_tekrin("`search` must come from tekrin()'s formula or matrix method, not the registered routine")
  }
  refuse <- function(...) stop_tekrin('`resample` must be "subsample" or "bootstrap"')
  if (!is.character(resample)) refuse()
  resample <- tryCatch(match.arg(resample), error = refuse)
  pairs <- resample == "subsample"
  B <- check_whole(B, "B", lower = if (pairs) 2 else 1,
                   what = if (pairs) "an even whole number of at least 2" else
                     "a whole number of at least 1")
  if (pairs && B %% 2 != 0) stop_tekrin("`B` must be an even whole number of at least 2")
  seed <- check_whole(seed, "seed", lower = -.Machine$integer.max,
                      what = "a whole number in the 32-bit integer range")
  if (!is.null(threshold) && (!is.numeric(threshold) || length(threshold) != 1 ||
                              is.na(threshold) || threshold <= 0.5 || threshold > 1)) {
    stop_tekrin("`threshold` must be NULL or a single number in (0.5, 1]")
  }
  rows <- resampled_rows(nrow(search$X), B, seed, pairs)
  bar <- progressr::progressor(steps = B, on_exit = TRUE)
  futures <- lapply(rows, function(used) {
    future::future(chosen_on(search, used), packages = "tekrin", seed = NULL,
                   globals = list(chosen_on = chosen_on, search = search, used = used))
  })
  chosen <- vapply(futures, function(f) {
    value <- future::value(f)
    bar()
    value
  }, character(1))
  stability_table(search, chosen, B, resample, seed, threshold)
}

# Each resample's rows, drawn from `seed` in this process; the caller's
# random-number state is put back.
resampled_rows <- function(n, B, seed, pairs) {
  saved <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(restore_random_seed(saved))
  set.seed(seed)
  if (!pairs) return(lapply(seq_len(B), function(b) sort(sample.int(n, n, replace = TRUE))))
  half <- n %/% 2
  unlist(lapply(seq_len(B / 2), function(b) {
    split <- sample.int(n)
    list(sort(split[seq_len(half)]), sort(split[half + seq_len(half)]))
  }), recursive = FALSE)
}

# The variables of the model the search, rerun on rows `used`, chooses: ""
# for the null model.
chosen_on <- function(search, used) {
  rerun <- suppressMessages(suppressWarnings(rerun_search(search, used)))
  table <- models(rerun)
  best <- table[!is.na(table$delta), ][1, ]
  if (is.na(best$dimension) || best$dimension == 0) return("")
  labels <- variable_labels(rerun)[model_variables(rerun, best$dimension, best$row, best$refined)]
  paste(sort(match(labels, variable_labels(search))), collapse = " ")
}

# The search, with the settings it used, on the rows `used` of its data.
rerun_search <- function(search, used) {
  settings <- settings_of(search)
  given <- list(p_max = search$p_max, alpha = search$alpha,
                max_models = if (isTRUE(is.na(settings$max_models))) "pairs" else settings$max_models,
                criterion = settings$criterion, gamma = settings$gamma, engine = settings$engine,
                seed = settings$seed, refine = settings$refine, budget = settings$budget,
                chat = settings$chat, method = search$method)
  data <- data_of(search)
  response <- if (is.matrix(data$response)) data$response[used, , drop = FALSE] else data$response[used]
  variables <- variables_of(search)
  forced <- variables$forced
  if (!is.null(forced)) forced$X <- forced$X[used, , drop = FALSE]
  pick <- function(v) if (is.null(v)) NULL else v[used]
  search_glm(search$X[used, , drop = FALSE], response,
             variables[c("groups", "labels", "margins", "exclusions", "columns")], search$family,
             pick(data$weights), pick(data$offset),
             search_settings_of(Filter(Negate(is.null), given)), forced)
}

stability_table <- function(search, chosen, B, resample, seed, threshold) {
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
  models <- models[order(-models$frequency, models$model), c("model", "frequency")]
  rownames(models) <- NULL
  result <- list(variables = variables, models = models, chosen = model_names, B = B,
                 resample = resample, seed = seed)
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
  what <- if (x$resample == "subsample") "subsamples of half the rows, in complementary pairs" else
    "bootstrap resamples"
  cat(sprintf("Selection stability over %d %s (seed %d)\n\n", x$B, what, x$seed))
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
