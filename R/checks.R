# Checks of the arguments both methods take, each refusing bad input with a
# message that names the argument and what it must be.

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
  # whole numbers once as doubles, not again at each compiled routine
  if (is.integer(X)) storage.mode(X) <- "double"
  X
}

# X's values: finite, and not so large that sums of squares overflow. One
# pass over X for both, without the logical matrix of is.finite(X): X can
# take gigabytes.
check_values <- function(X, columns) {
  largest <- .largest_magnitude(X)
  if (!is.finite(largest)) stop_tekrin("`X` must hold only finite values (no NA, NaN or Inf)")
  check_scale(X, columns, largest)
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

# A response of its own class (a Surv() object, a factor) with one value
# per row of X.
check_rows <- function(y, n) {
  if (NROW(y) != n) {
    stop_tekrin(sprintf("`y` must have one value per row of `X` (%d), not %d", n, NROW(y)))
  }
  y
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
    if (family == "cox") return(cox())
    if (family == "multinomial") return(multinomial())
    family <- tryCatch(get(family, mode = "function", envir = parent.frame(2)), error = refuse)
  }
  if (is.function(family)) family <- tryCatch(family(), error = refuse)
  if (!is.null(family) && !inherits(family, "family")) refuse()
  family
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

# Refuses columns so large that the fits' sums of their squares would
# overflow (glm() itself would still fit them, by a QR that scales): a
# column of 1e200 made every AIC wrong, silently. `largest` is X's largest
# absolute value (.largest_magnitude()).
check_scale <- function(X, columns, largest) {
  limit <- sqrt(.Machine$double.xmax / nrow(X)) * 1e-4
  if (largest <= limit) return(invisible())
  for (j in seq_len(ncol(X))) {
    largest <- max(abs(X[, j]))
    if (largest > limit) {
      stop_tekrin(sprintf(paste("column `%s` reaches %s: the sums of squares of the fits would",
                                "overflow; rescale it (divide it by a power of ten, say)"),
                          columns[j], format(largest, digits = 3)), "tekrin_not_fittable")
    }
  }
}

# Refuses, before model.matrix() allocates it, a design larger than the
# memory available (a factor of a million levels, say).
check_design_size <- function(terms, frame) {
  factors <- attr(terms, "factors")
  if (length(factors) == 0) return(invisible())
  width <- vapply(rownames(factors), function(name) {
    values <- frame[[name]]
    if (is.factor(values)) nlevels(values) else if (is.character(values)) {
      length(unique(values))
    } else if (is.matrix(values)) ncol(values) else 1
  }, numeric(1))
  columns <- vapply(seq_len(ncol(factors)), function(term) prod(width[factors[, term] > 0]),
                    numeric(1))
  bytes <- 8 * nrow(frame) * sum(columns)
  if (bytes < 64 * 2^20 || bytes <= .memory_available()) return(invisible())
  widest <- which.max(columns)
  stop_tekrin(sprintf(paste("the design of `formula` would take %.1f GB (%s columns, %s of them",
                            "for term `%s`), more than the %.1f GB of memory available"),
                      bytes / 1e9, format_count(sum(columns)), format_count(columns[widest]),
                      colnames(factors)[widest], .memory_available() / 1e9),
              "tekrin_too_large")
}

# Refuses, before any fit, a search whose candidates a dimension could not
# index: keeping every model (alpha = 1) under no rules, dimension d + 1
# extends each kept model of d variables (every one fitted, up to the cap)
# by each candidate, and the search indexes those pairs, and their d + 1
# variables, in 32 bits. (Under rules fewer models are kept, and the search
# refuses such a dimension when it comes to it.)
check_enumeration_size <- function(p, settings, variables) {
  if (!isTRUE(settings$alpha == 1) || !is.null(variables$margins) ||
      !is.null(variables$exclusions) || !is.null(variables$rule)) {
    return(invisible())
  }
  cap <- if (is.na(settings$max_models)) choose(p, 2) else settings$max_models
  for (d in seq_len(min(settings$p_max, p) - 1)) {
    kept <- min(choose(p, d), cap)
    pairs <- kept * p
    if ((pairs > 65535 || d + 1 > 65535) && pairs * (d + 1) > 4294967295) {
      stop_tekrin(sprintf(paste("dimension %d would extend %s kept models of %d variables by %d",
                                "candidates each, more than the search can index: `p_max` of at",
                                "most %d, or a smaller `alpha`, keeps the search within it"),
                          d + 1, format_count(kept), d, p, d), "tekrin_too_large")
    }
  }
}

# Refuses, before any fit, a search whose widest model's fit the memory
# cannot hold on every thread at once. A multinomial model of q = (levels -
# 1) x columns coefficients holds its information, factor and inverse (q^2
# each), and per row a weight for each pair of levels: a factor of 600
# levels and 50 classes reached for about 19 GB.
check_fit_memory <- function(problem, sizes, forced_columns, settings) {
  if (!is_multinomial(problem$family)) return(invisible())
  widest <- sum(utils::head(sort(sizes, decreasing = TRUE), settings$p_max))
  k <- 1 + forced_columns + widest
  levels <- problem$levels
  q <- (levels - 1) * k
  n <- length(problem$y)
  bytes <- 8 * (3 * q^2 + n * k + 2 * n * (levels - 1) + n * (levels - 1) * levels / 2) *
    settings$threads
  if (bytes <= .memory_available()) return(invisible())
  stop_tekrin(sprintf(paste("the widest multinomial model of the search has %s coefficients (%d",
                            "levels past the first x %s columns), whose fits take %.1f GB on %s,",
                            "more than the %.1f GB of memory available: fewer `threads`, a",
                            "smaller `p_max`, or factors of fewer levels keep within it"),
                      format_count(q), levels - 1, format_count(k), bytes / 1e9,
                      counted(settings$threads, "thread"), .memory_available() / 1e9),
              "tekrin_too_large")
}

# Says what an exhaustive search past the default budget will cost, and
# refuses one the memory cannot hold, or one past a day under `budget = Inf`:
# a budget given as a number is a cost the caller has accepted.
check_exhaustive_cost <- function(settings, p, columns, engine, X, groups, problem) {
  if (!settings$exhaustive) return(invisible())
  cost <- exhaustive_cost(settings, p, columns, engine, X, groups, problem)
  if (is.null(cost)) return(invisible())
  said <- sprintf(paste("fitting every one of the %s models of up to %d variables takes about %s",
                        "on %s and %.1f GB"), format_count(cost$models), cost$largest,
                  duration_text(cost$seconds), counted(cost$threads, "thread"), cost$bytes / 1e9)
  if (cost$bytes > .memory_available()) {
    stop_tekrin(sprintf(paste("%s, more than the %.1f GB of memory available: a smaller",
                              "`p_max`, or `alpha` or `max_models` for a guided search, keeps",
                              "within it"),
                        said, .memory_available() / 1e9), "tekrin_too_large")
  }
  if (cost$seconds > 86400 && is.infinite(settings$budget)) {
    stop_tekrin(sprintf(paste("%s: past a day, `budget = Inf` is not taken as a yes. Give `budget`",
                              "as a number of fits (%s covers it) to run it anyway, or a smaller",
                              "`p_max`"), said, format_count(ceiling(cost$fits))),
                "tekrin_too_large")
  }
  if (cost$seconds > 60) message(said)
  invisible()
}

# The cost of fitting every model of up to p_max variables (the plan's
# `model_counts`, by size), when its work passes the default budget's: the
# models, their size, the budget's fits,
# the seconds on the threads that fit them, timed on a batch of the
# search's own fits (of the size that holds most of the work), and the bytes
# the search holds. NULL below it.
exhaustive_cost <- function(settings, p, columns, engine, X, groups, problem) {
  counts <- settings$model_counts
  sizes <- seq_along(counts)
  work <- counts * fit_weight(1 + sizes * columns)
  if (sum(work) * settings$fit_cost <= setting_defaults()$budget) return(NULL)
  heaviest <- which.max(work)
  native <- engine$name == "native"
  timed <- min(counts[heaviest], if (native) 64 * settings$threads else 4)
  # models of consecutive candidates, wrapping round: any will do for time
  models <- outer(seq_len(2 * timed) - 1, seq_len(heaviest) - 1, function(i, j) (i + j) %% p)
  group_sizes <- tabulate(groups, p)
  width <- 1 + max(apply(models, 1, function(m) sum(group_sizes[m + 1])))
  time_of <- function(rows) {
    system.time(engine$fit(X, groups, problem, models[rows, , drop = FALSE], width,
                           settings$threads))[["elapsed"]]
  }
  once <- time_of(seq_len(timed))
  # a native batch first makes what its fits share (least squares'
  # cross-products), which the search makes once: the second half's time
  # is the fits' own
  took <- if (native) max(time_of(seq_len(2 * timed)) - once, once / 2) else once
  # the native fits' time grows with their width as the budget weighs them;
  # another engine's is mostly its own overhead, the same for every model
  seconds <- if (native) sum(work) * took / timed / fit_weight(width) else {
    sum(counts) * took / timed
  }
  list(models = sum(counts), largest = max(sizes), fits = sum(work) * settings$fit_cost,
       seconds = seconds, threads = if (native) settings$threads else 1L,
       bytes = 2 * sum(counts * (8 * (2 * (1 + sizes * columns) + 1) + 4 * (2 * sizes + 5))))
}

# The groups of `cluster` (one per row of `n`) as whole numbers from 1, in
# the order they first appear; every row its own group when NULL.
check_cluster <- function(cluster, n, name = "cluster") {
  if (is.null(cluster)) return(seq_len(n))
  if (!is.atomic(cluster) || is.matrix(cluster) || length(cluster) != n || anyNA(cluster)) {
    stop_tekrin(sprintf(paste("`%s` must be a vector of one group per observation of the search",
                              "(%d of them), with no missing value"), name, n))
  }
  match(cluster, unique(cluster))
}

# Each row's fold, checked: whole numbers from 1, every fold from 1 to the
# largest holding a row, at least two folds.
check_foldid <- function(foldid, n) {
  if (!is.numeric(foldid) || length(foldid) != n || anyNA(foldid) || any(foldid < 1) ||
      any(foldid != round(foldid)) || max(foldid) < 2 ||
      length(unique(foldid)) != max(foldid)) {
    stop_tekrin(sprintf(paste("`foldid` must be each of the %d observations' fold, whole numbers",
                              "from 1 with every fold up to the largest holding one, at least 2"), n))
  }
  as.integer(foldid)
}
