# Searches spread over processes and machines with the future framework,
# and their progress through progressr.
#
# Under a plan other than sequential, the fits of each dimension go out as
# chunks of futures, each carrying only what its models use: the response,
# weights and offset, and the columns of X of its variables. The subsample
# draws and all selection stay in the calling process, and chunks come back
# in order, so a search gives the same result under every plan.

# TRUE when the user's plan runs futures outside this process.
parallel_plan <- function() !inherits(future::plan(), "sequential")

# Whether a search of `engine` and `work` (in the budget's fits, about 50
# microseconds each on two cores) fits its models as futures: under a
# parallel plan, except a native search of less work than
# options(tekrin.future_work), about three seconds, which fits in this
# process on its threads (starting workers would cost more than they save:
# 0.065 s against 0.85 s under multisession(2)).
fits_with_futures <- function(engine, work) {
  least <- getOption("tekrin.future_work", 6e4)
  if (!is.numeric(least) || length(least) != 1 || is.na(least) || least < 0) {
    stop_tekrin("options(tekrin.future_work) must be a number of fits of at least 0")
  }
  parallel_plan() && (engine$name != "native" || work >= least)
}

# The progress of a search through progressr: one bar over the whole
# search, of the `total` models it plans to fit at most, each update naming
# its stage (a dimension, or a batch of the refinement). `bar()` starts the
# bar on first use and returns it; `tick(stage, m, done)` counts `done` more
# models fitted in this process and moves the bar at most five times a
# second; `finish()` ends it, where the search stopped short of its plan
# too. A search done within 0.2 s starts no bar at all, so small searches
# pay nothing for it.
search_progress <- function(total) {
  state <- new.env(parent = emptyenv())
  state$last <- proc.time()[["elapsed"]]
  # the models fitted since the bar last moved, by stage in the order met:
  # a stage quicker than the bar's pace is still told under its own name
  state$stages <- character()
  state$pending <- numeric()
  bar <- function() {
    if (is.null(state$bar)) {
      state$bar <- progressr::progressor(steps = max(1, total), on_exit = FALSE,
                                         auto_finish = FALSE)
    }
    state$bar
  }
  flush <- function() {
    for (i in seq_along(state$stages)) advance(bar(), state$pending[i], state$stages[i])
    state$stages <- character()
    state$pending <- numeric()
  }
  tick <- function(stage, models, done) {
    now <- proc.time()[["elapsed"]]
    last <- length(state$stages)
    if (last > 0 && identical(state$stages[last], stage)) {
      state$pending[last] <- state$pending[last] + done
    } else {
      state$stages <- c(state$stages, stage)
      state$pending <- c(state$pending, done)
    }
    if (now - state$last >= 0.2) {
      flush()
      state$last <- now
    }
  }
  finish <- function() {
    if (is.null(state$bar)) return(invisible())
    flush()
    state$bar(type = "finish")
  }
  list(bar = bar, tick = tick, finish = finish)
}

# Runs `code` (a search) with its progress shown where a person watches: in
# an interactive session, by progressr's handlers (the user's, when set;
# else a line of the stage and the models done, with the time left where
# the search fits a known number of models, an exhaustive one), shown once
# it has run two seconds. Not where the user's global handlers already
# show it, nor under options(tekrin.progress = FALSE).
with_search_progress <- function(code, exhaustive, watched = interactive()) {
  handlers <- search_progress_handlers(watched, exhaustive)
  if (is.null(handlers)) return(code)
  progressr::with_progress(code, handlers = handlers, enable = TRUE)
}

search_progress_handlers <- function(watched, exhaustive) {
  if (!watched || isFALSE(getOption("tekrin.progress", TRUE)) ||
      isTRUE(progressr::handlers(global = NA))) {
    return(NULL)
  }
  if (!is.null(getOption("progressr.handlers"))) return(progressr::handlers())
  if (!requireNamespace("cli", quietly = TRUE)) {
    return(list(progressr::handler_txtprogressbar(enable_after = 2, clear = TRUE)))
  }
  # a guided search's total is only a bound: no time left is made of it
  count <- "{prettyNum(cli::pb_current, big.mark = ',')}"
  format <- if (exhaustive) {
    paste0("{cli::pb_spin} {cli::pb_status}: ", count,
           " of {prettyNum(cli::pb_total, big.mark = ',')} models, {cli::pb_eta} left")
  } else {
    paste0("{cli::pb_spin} {cli::pb_status}: ", count, " models fitted in {cli::pb_elapsed}")
  }
  list(progressr::handler_cli(show_after = 2, clear = TRUE, format = format))
}

# Signals that `models` more models of `stage` are fitted.
advance <- function(bar, models, stage) bar(amount = models, message = stage)

# The fitter of a search under a parallel plan: a function(variables,
# dimension, width), as the search calls it, that fits the dimension's models
# as chunks of futures with `engine`, noting their messages in `messages`.
future_fitter <- function(X, groups, labels, engine, problem, progress, messages) {
  columns_of <- split(seq_len(ncol(X)), groups)
  function(variables, dimension, width, start, refining) {
    stage <- stage_label(dimension, refining, nrow(variables))
    bar <- progress$bar()
    chunks <- chunk_rows(nrow(variables), future::nbrOfWorkers(), least_chunk_models(nrow(X)))
    # An interrupt, or an error in one chunk, stops the chunks still running
    # and collects them, so that their workers are free for what comes next;
    # launching a chunk waits for a free worker, so that can happen at once.
    launch <- function(rows) {
      payload <- c(if (isFALSE(engine$columns)) {
        list(X = X, groups = groups, variables = variables[rows, , drop = FALSE])
      } else chunk_payload(X, columns_of, variables[rows, , drop = FALSE]),
                   list(engine = engine$name, problem = problem, stage = stage, width = width,
                        start = if (is.null(start)) NULL else start[rows, , drop = FALSE]))
      future::future(fit_chunk(payload, bar), substitute = TRUE, packages = "tekrin", seed = NULL,
                     globals = list(fit_chunk = fit_chunk, payload = payload, bar = bar))
    }
    futures <- list()
    on.exit(stop_chunks(futures))
    for (rows in chunks) futures[[length(futures) + 1]] <- launch(rows)
    # A chunk whose worker was lost (a batch job cancelled or killed, a
    # process gone) runs again, twice at most: its fits do not depend on
    # where they run. An error in the chunk's own code is no such loss.
    fits <- lapply(seq_along(futures), function(i) {
      for (attempt in 0:2) {
        value <- tryCatch(future::value(futures[[i]]), FutureError = function(e) e)
        if (!inherits(value, "FutureError")) return(value)
        if (attempt == 2) stop(value)
        futures[[i]] <<- launch(chunks[[i]])
      }
    })
    for (i in seq_along(fits)) {
      note_messages(messages, fits[[i]]$messages, variables[chunks[[i]], , drop = FALSE], labels,
                    stage_label(dimension, refining))
    }
    df <- lapply(fits, `[[`, "df")
    c(list(aic = do.call(rbind, lapply(fits, `[[`, "aic")),
           beta = do.call(rbind, lapply(fits, `[[`, "beta")),
           p_value = do.call(rbind, lapply(fits, `[[`, "p_value")),
           flags = do.call(rbind, lapply(fits, `[[`, "flags"))),
      if (!any(vapply(df, is.null, TRUE))) list(df = unlist(df)))
  }
}

stop_chunks <- function(futures) {
  running <- Filter(function(f) !future::resolved(f), futures)
  for (f in running) future::cancel(f)
  for (f in running) suppressWarnings(tryCatch(future::value(f), error = function(e) NULL))
}

# Rows 1..m cut into about two chunks per worker, so that a slow chunk does
# not hold the others up, and none smaller than `least` rows (but one);
# never more chunks than rows.
chunk_rows <- function(m, workers, least = 1) {
  if (m == 0) return(list(integer()))
  chunks <- max(1, min(m, 2 * workers, floor(m / least)))
  unname(split(seq_len(m), ceiling(seq_len(m) * chunks / m)))
}

# The fewest models a chunk of `n` observations carries. A batch job costs
# seconds to start, so under a batchtools plan each job gets at least
# `batch_chunk_work` rows x models of fitting, about 20 s of one core
# (bench/cluster.R measured the start-up cost against the size of the
# chunk); processes on this machine start in milliseconds and take any
# share. The option tekrin.chunk_models sets the number of models itself.
least_chunk_models <- function(n) {
  given <- getOption("tekrin.chunk_models")
  if (!is.null(given)) return(check_whole(given, "options(tekrin.chunk_models)", lower = 1,
                                          what = "a whole number of at least 1"))
  if (inherits(future::plan(), "batchtools")) ceiling(batch_chunk_work / n) else 1
}
batch_chunk_work <- 5e7

# The columns of X that a chunk's models use, and the models renumbered to
# them.
chunk_payload <- function(X, columns_of, variables) {
  used <- sort(unique(as.vector(variables)))
  members <- columns_of[used + 1]
  list(X = X[, unlist(members, use.names = FALSE), drop = FALSE],
       groups = rep(seq_along(used), lengths(members)),
       variables = matrix(match(variables, used) - 1, nrow(variables)))
}

# What a worker runs: the chunk's models with the search's engine, on the
# cores this worker may use.
fit_chunk <- function(payload, bar) {
  engine <- engine_registry()[[payload$engine]]
  fits <- engine$fit(payload$X, payload$groups, payload$problem, payload$variables,
                     payload$width, thread_count(), start = payload$start)
  advance(bar, nrow(payload$variables), payload$stage)
  fits
}
