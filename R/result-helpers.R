# Readers shared by the methods of a "tekrin" result.

# The name of every variable: its term or group, or the caller's column
# names; X1, X2, ... for a result of the registered routine.
variable_labels <- function(x) variables_of(x)$labels

# The name of every column of X (the design without its intercept).
column_labels <- function(x) variables_of(x)$columns

# The terms (or variables) forced into every model, and their design
# columns, which come right after the intercept.
forced_labels <- function(x) as.character(variables_of(x)$forced$labels)
forced_columns <- function(x) as.character(variables_of(x)$forced$columns)

# The names of a model's coefficients, from the design columns of its
# variables: the intercept (none for a Cox model), the forced columns, then
# those; for a multinomial model, "level:term" for every level past the
# first, as vcov() of a multinom names them.
coefficient_names <- function(x, columns) model_slots(x, columns)$names

# The record's layout of a model's coefficients: a row holds the intercept
# (a Cox model's slot of it, NA), the forced columns and the model's
# columns, once per level past the first of a multinomial model.
# `names` are the coefficients' names, `slots` their cells in the row.
model_slots <- function(x, columns) {
  family <- family.tekrin(x)
  block <- record_names(x, columns)
  if (is_multinomial(family)) {
    levels <- data_of(x)$levels[-1]
    return(list(names = paste0(rep(levels, each = length(block)), ":", block),
                slots = seq_len(length(block) * length(levels))))
  }
  if (is_cox(family)) return(list(names = block[-1], slots = seq_along(block)[-1]))
  list(names = block, slots = seq_along(block))
}

# The names of one block of the record's layout: the intercept slot, the
# forced columns, the model's columns.
record_names <- function(x, columns) {
  c("(Intercept)", forced_columns(x), column_labels(x)[columns])
}

# The columns of X that make up each variable.
variable_members <- function(x) {
  groups <- variables_of(x)$groups
  members <- vector("list", length(variable_labels(x)))
  columns <- split(seq_along(groups), groups)
  members[as.integer(names(columns))] <- columns
  unname(members)
}

# One text per row of a matrix of 1-based column numbers: "glu + bmi".
model_labels <- function(models, labels) .model_labels(models, labels)

# What the search was run with, for the headers of print() and summary().
header_settings <- function(x) {
  family <- family.tekrin(x)
  na_action <- data_of(x)$na_action
  used <- settings_of(x)
  list(n = nrow(x$X), p = length(variable_labels(x)), family = family$family,
       link = if (is_cox(family)) NULL else family$link, ties = family$ties,
       fitting = family$fitting,
       events = if (is_cox(family)) criterion_nobs(x),
       alpha = x$alpha, p_max = x$p_max, seed = used$seed,
       dimensions = length(x$lst_AIC), removed = length(na_action),
       by_subset = data_of(x)$removed[["subset"]],
       na_action = if (is.null(na_action)) "" else paste0("na.", class(na_action)[1]),
       engine = used$engine, chosen = used$chosen, exhaustive = isTRUE(used$exhaustive),
       budget = used$budget, max_models = used$max_models,
       kept_cap = if (isTRUE(used$kept_as_first)) length(kept_rows_of(x, 1)),
       stopped_early = isTRUE(used$patience > 0) && length(x$lst_AIC) < x$p_max,
       criterion = used$criterion, gamma = used$gamma,
       chat = used$chat, chat_estimated = isTRUE(used$chat_estimated),
       chat_estimate = used$chat_estimate,
       forced = forced_labels(x), left_out = variables_of(x)$left_out,
       unfitted = unfitted_models(x),
       marginality = isTRUE(data_of(x)$marginality) && !is.null(term_margins(data_of(x)$terms)),
       rules = !is.null(variables_of(x)$exclusions) || !is.null(variables_of(x)$rule),
       p_min = smallest_ranked(x))
}

# p_max and max_models bound a guided search; it mostly stops well inside
# them, so they are named as caps and the table below says what was fitted.
search_caps <- function(settings) {
  chosen <- intersect(c("p_max", "max_models"), settings$chosen)
  mark <- function(name) if (name %in% chosen && length(chosen) == 1) " (chosen)" else ""
  models <- if (is.null(settings$max_models)) NULL else if (is.na(settings$max_models)) {
    "max_models = the pairs of kept variables"
  } else {
    sprintf("max_models = %s%s models a dimension", format_count(settings$max_models),
            mark("max_models"))
  }
  sprintf("  (caps%s: %s)", if (length(chosen) == 2) ", chosen" else "",
          paste(c(sprintf("p_max = %d%s variables", settings$p_max, mark("p_max")), models),
                collapse = ", "))
}

format_settings <- function(settings) {
  removed <- c(if (isTRUE(settings$removed > 0)) {
    sprintf("  (%d observations with missing values removed by %s)", settings$removed,
            settings$na_action)
  }, if (isTRUE(settings$by_subset > 0)) {
    sprintf("  (%s left out by `subset`)", counted(settings$by_subset, "observation"))
  })
  seed <- if (is.null(settings$seed)) "" else paste0(", seed = ", settings$seed)
  mark <- function(name) if (name %in% settings$chosen) " (chosen)" else ""
  engine <- if (is.null(settings$engine)) "" else sprintf("; %s engine", settings$engine)
  if (!is.null(settings$fitting)) engine <- sprintf("; each model fitted by %s", settings$fitting)
  search <- if (settings$exhaustive) {
    c(sprintf("Every model of up to %d variables (p_max = %d%s: they fit the budget of %s fits)",
              settings$p_max, settings$p_max, mark("p_max"), format_count(settings$budget)),
      if (settings$marginality) "  (every interaction beside its margins, as step() has it)",
      if (isTRUE(settings$rules)) "  (every model the rules allow)",
      if (isTRUE(settings$unfitted > 0)) {
        sprintf("  (%s of them could not be fitted and are not ranked)",
                format_count(settings$unfitted))
      })
  } else {
    stopped <- if (settings$stopped_early) {
      sprintf("  (stopped after dimension %d: no better model in the last two)", settings$dimensions)
    } else if (settings$dimensions < settings$p_max) {
      sprintf("  (no new candidates after dimension %d)", settings$dimensions)
    }
    caps <- search_caps(settings)
    kept_cap <- if (!is.null(settings$kept_cap)) {
      sprintf("  (each dimension from 2 on keeps at most %s models, as many as dimension 1)",
              format_count(settings$kept_cap))
    }
    unfitted <- if (isTRUE(settings$unfitted > 0)) {
      sprintf("  (%s could not be fitted and %s not ranked)", counted(settings$unfitted, "model"),
              if (settings$unfitted == 1) "is" else "are")
    }
    c(sprintf("alpha = %s%s%s", format(signif(settings$alpha, 3)), mark("alpha"), seed),
      caps, kept_cap, stopped, unfitted)
  }
  smallest <- if (isTRUE(settings$p_min > 0)) {
    sprintf("  (models of fewer than %s are fitted, not ranked: p_min = %d)",
            counted(settings$p_min, "variable"), settings$p_min)
  }
  criterion <- if (is.null(settings$criterion)) character() else {
    chat <- if (is.null(settings$chat)) "" else {
      floored <- isTRUE(settings$chat_estimate < settings$chat)
      sprintf(", c-hat = %s%s", format(signif(settings$chat, 4)),
              if (floored) {
                sprintf(paste(" (the model of every candidate estimates %s, below 1: no",
                              "underdispersion is credited)"), format(signif(settings$chat_estimate, 3)))
              } else if (settings$chat_estimated) " (estimated from the model of every candidate)" else "")
    }
    c(sprintf("Criterion: %s%s%s%s", settings$criterion, gamma_text(settings), mark("criterion"),
              chat),
      why_criterion(settings))
  }
  forced <- if (length(settings$forced)) {
    wrapped_line(sprintf("In every model: %s", paste(settings$forced, collapse = " + ")))
  }
  left_out <- if (length(settings$left_out)) {
    wrapped_line(sprintf("Left out, as they add nothing to any model: %s",
                     paste0(names(settings$left_out), " (", settings$left_out, ")",
                            collapse = ", ")))
  }
  events <- if (is.null(settings$events)) "" else sprintf(" (%s)", counted(settings$events, "event"))
  family <- if (identical(settings$family, "cox")) {
    sprintf("Family: %s (proportional hazards, %s ties)", settings$family, settings$ties)
  } else if (is.null(settings$link)) {
    "Family: the fitting function's own"
  } else sprintf("Family: %s (link %s)", settings$family, settings$link)
  c(sprintf("tekrin search: %s, %s%s", counted(settings$p, "candidate variable"),
            counted(settings$n, "observation"), events),
    forced, left_out, removed, paste0(family, engine), search, smallest, criterion)
}

# ", gamma = 0.41" after EBIC.
gamma_text <- function(settings) {
  if (!identical(settings$criterion, "EBIC") || is.null(settings$gamma)) return("")
  sprintf(", gamma = %s%s", format(signif(settings$gamma, 2)),
          if ("gamma" %in% settings$chosen && !"criterion" %in% settings$chosen) " (chosen)" else "")
}

# Why the search chose its criterion (or EBIC's gamma): the candidates for
# the observations.
why_criterion <- function(settings) {
  chose_criterion <- "criterion" %in% settings$chosen && settings$criterion %in% c("BIC", "EBIC")
  chose_gamma <- "gamma" %in% settings$chosen && identical(settings$criterion, "EBIC")
  if (!chose_criterion && !chose_gamma) return(character())
  p <- settings$p
  # a Cox model's n is its events
  n <- if (is.null(settings$events)) counted(settings$n, "observation") else {
    counted(settings$events, "event")
  }
  if (settings$gamma == 0) {
    return(wrapped_line(sprintf(paste("  (%s for %s: few enough, at most sqrt(n), for BIC;",
                                      "EBIC's charge for looking at many grows from there)"),
                                counted(p, "candidate"), n)))
  }
  wrapped_line(sprintf(paste("  (%s for %s: gamma = 2 - log(n) / log(p), from 0 (BIC) at p =",
                             "sqrt(n) to 1 at p = n)"),
                       counted(p, "candidate"), n))
}

# "1 candidate variable", "2,000 candidate variables".
counted <- function(count, thing) {
  paste(format_count(count), if (count == 1) thing else paste0(thing, "s"))
}

# The models of the search and its refinement that could not be fitted.
unfitted_models <- function(x) {
  flags <- c(dimensions_of(x)$flags, refined_of(x)$flags)
  sum(vapply(flags, function(f) sum(f[, "fitted"] == 0L), integer(1)))
}

# 20000 as "20,000", Inf as "Inf".
format_count <- function(count) {
  if (!is.finite(count)) return(format(count))
  formatC(count, format = "d", big.mark = ",")
}
format_counts <- function(counts) vapply(counts, format_count, character(1), USE.NAMES = FALSE)

# Each dimension's bound at or below which its models were kept (the
# alpha-quantile of their AIC), as the search recorded it. A result of the
# registered routine records none: there it is worked out again.
kept_thresholds <- function(x) {
  thresholds <- dimensions_of(x)$thresholds
  if (!is.null(thresholds)) return(thresholds)
  vapply(x$lst_AIC, function(aic) {
    aic <- aic[!is.na(aic[, 1]), 1]
    if (length(aic) == 0) return(NA_real_)
    stats::quantile(aic, x$alpha, names = FALSE, type = 7)
  }, numeric(1))
}

# TRUE for each model of dimension d that was kept, in the order fitted.
is_kept <- function(x, d) {
  seq_len(nrow(x$lst_AIC[[d]])) %in% x$lst_index_selected_models[[d]]
}

# Row numbers of a dimension's kept models.
kept_rows_of <- function(x, d) as.vector(x$lst_index_selected_models[[d]])

# What the search kept its models by, and so the scale of its thresholds.
kept_by <- function(x) if (is.null(settings_of(x)$chat)) "AIC" else settings_of(x)$criterion
