#' @rdname tekrin
#' @param formula A model formula, `response ~ terms` (or a string holding
#'   one, as [stats::glm()] takes it), as [stats::glm()] reads it: every term is a candidate variable, `offset()` terms are kept
#'   in every model, and the intercept is always there. A binomial response
#'   may be 0/1, logical, a factor (its first level is failure), proportions
#'   with `weights` giving the trials, or `cbind(successes, failures)`.
#' @param data A data frame (or list or environment) holding the variables of
#'   `formula`; those not found there are taken from the formula's
#'   environment.
#' @param subset An optional vector choosing the observations to use.
#' @param marginality `TRUE` (the default) to let an interaction term enter
#'   a model only together with all its marginal terms, as [stats::step()]
#'   does; `FALSE` lifts the rule.
#' @param na.action What to do with observations holding missing values; by
#'   default `getOption("na.action")`, usually [stats::na.omit()]. The rows
#'   removed are counted in the result and shown by `print()`.
#' @export
tekrin.formula <- function(formula, data, subset, weights, na.action, offset,
                           family = stats::binomial(), marginality = TRUE, keep = NULL,
                           exclude = NULL, requires = NULL, rule = NULL, ...) {
  rule <- rule_call(substitute(rule), parent.frame())
  call <- match.call()
  call[[1L]] <- quote(tekrin)
  if (is.character(formula) && length(formula) == 1) {
    formula <- stats::as.formula(formula, env = parent.frame())
    call$formula <- formula
  }
  settings <- search_settings_of(list(...))
  family_given <- !missing(family)
  family <- resolve_family(family)
  if (!is.logical(marginality) || length(marginality) != 1 || is.na(marginality)) {
    stop_tekrin("`marginality` must be TRUE or FALSE")
  }
  if (length(formula) != 3) {
    stop_tekrin("`formula` must have a response on its left, as in y ~ x1 + x2")
  }
  frame_call <- call[c(1L, match(c("formula", "data", "subset", "weights", "na.action", "offset"),
                                 names(call), 0L))]
  frame_call$drop.unused.levels <- TRUE
  frame_call[[1L]] <- quote(stats::model.frame)
  if (identical(settings$engine, "function")) {
    return(function_search(formula, frame_call, if (family_given) family, settings, marginality,
                           keep, exclude, requires, rule, call, parent.frame()))
  }
  if (has_bar(formula[[length(formula)]])) {
    stop_tekrin(paste("`formula` holds random-effects terms, (1 | group), which only a fitting",
                      "function fits: give one as `engine`, such as engine = lme4::glmer"))
  }
  if (is_surv_call(formula[[2]])) refuse_coxph_specials(formula)
  frame <- tryCatch(eval(frame_call, parent.frame()), error = function(e) {
    stop_tekrin(sprintf("cannot build the data of `formula`: %s", conditionMessage(e)))
  })

  # the raw variables, from the frame's terms: terms() of thousands of terms
  # takes seconds, and get_all_vars() would work them out again
  source <- if (missing(data)) environment(formula) else data
  raw <- tryCatch(stats::get_all_vars(attr(frame, "terms"), source), error = function(e) NULL)
  # and those of an `offset` argument, which a negative binomial refit
  # writes into its formula
  for (name in if (!is.null(raw)) setdiff(all.vars(call$offset), names(raw))) {
    value <- tryCatch(eval(as.name(name), source, environment(formula)), error = function(e) NULL)
    if (is.atomic(value) && length(value) == nrow(raw)) raw[[name]] <- value
  }
  removed <- rows_removed(frame, raw)
  if (nrow(frame) == 0) {
    stop_tekrin(sprintf("no observations are left to fit%s", removed_text(removed)),
                "tekrin_not_fittable")
  }
  terms <- attr(frame, "terms")
  all_labels <- attr(terms, "term.labels")
  family <- survival_family(stats::model.response(frame, "any"), family, family_given)
  # strata() terms stratify every Cox model; they are never candidates (as
  # coxph() has them, by that name: survival::strata() is a covariate)
  strata_terms <- which(startsWith(all_labels, "strata("))
  if (length(strata_terms) && !is_cox(family)) {
    stop_tekrin("`formula` holds strata() terms, which only a Cox search (a Surv() response) takes")
  }
  # cluster() asks coxph() for a robust variance: in every model's refit,
  # never a candidate (the partial likelihood, and so the search, is the same)
  cluster_term <- if (is_cox(family)) which(grepl("^(survival::)?cluster\\(", all_labels))
  if (length(cluster_term) > 1) {
    stop_tekrin("`formula` must hold at most one cluster() term, as coxph() takes one")
  }
  not_candidates <- c(strata_terms, cluster_term)
  labels <- all_labels[setdiff(seq_along(all_labels), not_candidates)]
  if (attr(terms, "intercept") == 0 && has_intercept(family)) {
    stop_tekrin("`formula` must keep the intercept: every model of the search has one")
  }
  if (length(labels) == 0) stop_tekrin("`formula` must name at least one candidate term")
  say_subset_is_rows(call$subset, labels, removed)
  response <- formula_response(stats::model.response(frame, "any"), family)
  if (!family_given) say_factor_response(stats::model.response(frame, "any"), formula[[2]])
  X <- term_design(terms, frame, labels, dropped = not_candidates)
  variables <- list(groups = X$groups, labels = labels,
                    margins = if (marginality) {
                      margins_without(term_margins(terms), not_candidates)
                    },
                    columns = colnames(X$columns))

  forced <- forced_terms(keep, labels)
  variables <- with_rules(variables, exclude, requires, forced, rule)
  check_enough_rows(response, stats::model.weights(frame), sum(X$groups %in% forced), removed)
  candidates <- drop_aliased(X$columns, variables, forced)
  split <- split_forced(candidates$X, candidates$variables, candidates$forced)
  strata <- if (length(strata_terms)) {
    interaction(frame[all_labels[strata_terms]], drop = TRUE, lex.order = TRUE)
  }
  result <- search_glm(split$X, response, split$variables, family, stats::model.weights(frame),
                       stats::model.offset(frame), settings, split$forced, strata)
  result$call <- call
  result$variables$left_out <- candidates$left_out
  result$data <- c(result$data, list(
    formula = stats::formula(terms), terms = terms, marginality = marginality,
    strata_terms = all_labels[strata_terms], cluster_term = all_labels[cluster_term],
    cluster = if (length(cluster_term)) as.vector(frame[[all_labels[cluster_term]]]),
    xlevels = stats::.getXlevels(terms, frame), contrasts = X$contrasts,
    na_action = attr(frame, "na.action"), removed = removed,
    refit = list(data = refit_data(raw, frame),
                 weights = stats::model.weights(frame), offset = frame[["(offset)"]])))
  result
}

# Whether a response is a call of Surv() (survival::Surv()).
is_surv_call <- function(response) {
  is.call(response) && (identical(response[[1]], as.name("Surv")) ||
                          identical(response[[1]], quote(survival::Surv)))
}

# Refuses the terms of coxph() in `formula` that are no covariates and no
# strata or clusters: the native Cox search would take them for columns,
# or not find their functions at all.
refuse_coxph_specials <- function(formula) {
  # the terms only where the formula names a special: terms() of thousands
  # of terms takes seconds (and a `.` needs the data, and holds none)
  named <- all.names(formula[[3]])
  if (!any(named %in% c("pspline", "frailty", "ridge", "tt", "strata") |
           startsWith(named, "frailty."))) {
    return(invisible())
  }
  labels <- tryCatch(attr(stats::terms(formula[-2]), "term.labels"), error = function(e) character())
  special <- labels[grepl("^(survival::)?(pspline|frailty|frailty\\.[a-z]+|ridge|tt)\\(",
                          labels) | startsWith(labels, "survival::strata(")]
  if (length(special) == 0) return(invisible())
  if (startsWith(special[1], "survival::strata(")) {
    stop_tekrin(sprintf(paste("`formula` holds %s, which coxph() reads as a covariate, not as",
                              "strata: write strata(), with survival attached"), special[1]))
  }
  stop_tekrin(sprintf(paste("`formula` holds %s, a penalised or time-transformed term that only",
                            "coxph() fits: give engine = survival::coxph"), special[1]))
}

# The rows of the data that missing values (na.action) and `subset` took
# out of the model frame.
rows_removed <- function(frame, raw) {
  by_na <- length(attr(frame, "na.action"))
  by_subset <- if (is.null(raw)) 0L else max(0L, nrow(raw) - nrow(frame) - by_na)
  c(na.action = by_na, subset = by_subset)
}

# Says that `subset` chose rows, where it reads as a rule on the models
# (dredge()'s `subset = !(smoke & ui)`): a logical expression of candidate
# names only, that left rows out.
say_subset_is_rows <- function(subset, labels, removed) {
  if (!is.call(subset) || removed[["subset"]] == 0) return(invisible())
  names_only <- tryCatch(length(check_rule(subset, labels)) > 0, tekrin_error = function(e) FALSE)
  if (!names_only) return(invisible())
  message(sprintf(paste("`subset = %s` chooses rows, as in glm(): it left out %s. To restrict",
                        "the models instead, as dredge()'s `subset` does, give it as `rule`"),
                  deparse1(subset), counted(removed[["subset"]], "observation")))
}

# `removed` as a parenthesis for a refusal: " (12 rows removed by na.action,
# 88 by subset)", or nothing.
removed_text <- function(removed) {
  if (is.null(removed) || all(removed == 0)) return("")
  parts <- c(if (removed[["na.action"]] > 0) sprintf("%d by na.action for missing values",
                                                    removed[["na.action"]]),
             if (removed[["subset"]] > 0) sprintf("%d by `subset`", removed[["subset"]]))
  sprintf(" (rows removed: %s)", paste(parts, collapse = ", "))
}

# `keep` of the formula method as term numbers: a one-sided formula or term
# labels, each a term of the search's formula.
forced_terms <- function(keep, labels) {
  if (is.null(keep)) return(integer())
  if (inherits(keep, "formula")) keep <- attr(stats::terms(keep), "term.labels")
  numbers <- if (is.character(keep)) match(keep, labels) else NA
  if (length(keep) == 0 || anyNA(numbers)) {
    stop_tekrin(sprintf("`keep` must be a one-sided formula or term labels among those of `formula`: %s",
                        paste(labels, collapse = ", ")))
  }
  numbers
}

# For each term, the other terms it needs beside it, as step() has it: those
# whose variables are all among its own (a and b for a:b; a, b, c, a:b, a:c
# and b:c for a:b:c), 0-based. NULL when no term needs another.
term_margins <- function(terms) {
  factors <- attr(terms, "factors")
  if (length(factors) == 0) return(NULL)
  uses <- factors > 0
  sizes <- colSums(uses)
  # Only an interaction has margins; with thousands of terms, a search
  # through every pair of terms one by one took seconds.
  interactions <- which(sizes > 1)
  if (length(interactions) == 0) return(NULL)
  # shared[j, i]: the variables term j shares with interaction i; j is
  # inside i when it shares all of its own, and has fewer
  shared <- crossprod(uses + 0, uses[, interactions, drop = FALSE] + 0)
  margins <- rep(list(integer()), ncol(uses))
  margins[interactions] <- lapply(seq_along(interactions), function(k) {
    which(shared[, k] == sizes & sizes < sizes[interactions[k]]) - 1L
  })
  margins
}

# Margins of the terms (as term_margins() gives them, numbered from 0) once
# the terms `dropped` (numbered from 1, as strata() terms) are left out:
# the others renumbered, and no margin on a dropped term.
margins_without <- function(margins, dropped) {
  if (is.null(margins) || length(dropped) == 0) return(margins)
  kept <- setdiff(seq_along(margins), dropped)
  renumbered <- match(seq_along(margins), kept) - 1L
  lapply(margins[kept], function(m) {
    m <- renumbered[m + 1L]
    m[!is.na(m)]
  })
}

# The family a response takes: a Surv() response is a Cox model's (with
# `family` left out, or given as cox()), and only a Surv() response is.
survival_family <- function(y, family, given) {
  surv <- inherits(y, "Surv")
  if (surv && !given) return(cox())
  if (surv && !is_cox(family)) {
    stop_tekrin(sprintf(paste("a Surv() response is modelled by a Cox search: leave `family` out",
                              "or give family = cox(), not the %s family"),
                        default_family(family)$family))
  }
  if (!surv && is_cox(family)) {
    stop_tekrin("family = cox() needs a Surv() response, as Surv(time, event) ~ ...")
  }
  family
}

# A factor response of three or more levels with `family` left out is
# fitted as glm() fits it, the first level against the others: said, since
# a multinomial search may be what was meant.
say_factor_response <- function(y, response) {
  if (!is.factor(y) || nlevels(y) < 3) return(invisible())
  message(sprintf(paste("tekrin: the response %s has %d levels; the binomial search models %s",
                        "against the others, as glm() does. family = multinomial() models every level"),
                  deparse1(response), nlevels(y), levels(y)[1]))
}

# The response as the fitters take it: numeric, or the two columns of
# successes and failures of a binomial response; a Cox search's Surv()
# object; a multinomial search's factor.
formula_response <- function(y, family) {
  if (is_cox(family)) return(check_surv(y))
  if (is_multinomial(family)) return(multinomial_response(y))
  binomial <- default_family(family)$family %in% c("binomial", "quasibinomial")
  if (is.factor(y)) {
    if (!binomial) {
      stop_tekrin(sprintf("a factor response fits only the binomial family, not %s", family$family))
    }
    # glm(): the first level is failure, every other level success
    y <- as.numeric(y != levels(y)[1L])
  }
  if (is.logical(y)) y <- as.numeric(y)
  if (is.matrix(y) && ncol(y) == 1) y <- y[, 1]
  two_columns <- is.matrix(y) && ncol(y) == 2 && is.numeric(y)
  if (two_columns && !binomial) {
    stop_tekrin("a two-column response (successes, failures) fits only the binomial family")
  }
  if (!(two_columns || (is.numeric(y) && is.null(dim(y))))) {
    stop_tekrin(paste("the response must be numeric, logical, a factor or (binomial) a two-column",
               "matrix of successes and failures"))
  }
  if (!all(is.finite(y))) {
    stop_tekrin("the response must hold only finite values (no NaN or Inf)")
  }
  if (two_columns) storage.mode(y) <- "double" else y <- as.double(y)
  y
}

# The design of the terms without its intercept, and each column's term
# (the terms `dropped`, as strata(), left out).
term_design <- function(terms, frame, labels, dropped = integer()) {
  # A factor of one level would leave its terms without a column.
  predictors <- frame[setdiff(names(frame), c(names(frame)[1], "(weights)", "(offset)"))]
  for (name in names(predictors)) {
    values <- predictors[[name]]
    if ((is.factor(values) || is.character(values) || is.logical(values)) &&
        length(unique(values)) < 2) {
      stop_tekrin(sprintf(paste("`%s` takes a single value in the data searched, so its terms have no",
                         "column left after contrasts"), name))
    }
  }
  check_design_size(terms, frame)
  design <- stats::model.matrix(terms, frame)
  assign <- attr(design, "assign")
  kept <- assign > 0 & !assign %in% dropped
  columns <- design[, kept, drop = FALSE]
  groups <- match(assign[kept], setdiff(seq_along(attr(terms, "term.labels")), dropped))
  empty <- labels[tabulate(groups, nbins = length(labels)) == 0]
  if (length(empty)) {
    stop_tekrin(sprintf("term `%s` has no column left after contrasts", empty[1]))
  }
  # one pass over the design; only a design that fails it is read again,
  # for the term to name
  largest <- .largest_magnitude(columns)
  if (!is.finite(largest)) {
    not_finite <- unique(groups[!apply(is.finite(columns), 2, all)])
    stop_tekrin(sprintf("term `%s` has values that are not finite numbers (NaN or Inf)",
                 labels[not_finite[1]]))
  }
  check_scale(columns, colnames(columns), largest)
  list(columns = columns, groups = groups, contrasts = attr(design, "contrasts"))
}

# The raw variables of the formula (`raw`, before any transformation) on the
# rows the search used, so that a chosen model can be refitted by glm() on
# them.
# Their attribute "rows" holds their positions among the rows of `data`
# (and "of", how many it has) when the search left some out.
refit_data <- function(raw, frame) {
  if (is.null(raw)) stop_tekrin("cannot read the variables of `formula` from `data` again")
  rows <- match(rownames(frame), rownames(raw))
  used <- raw[rows, , drop = FALSE]
  if (length(rows) < nrow(raw)) attr(used, "rows") <- structure(rows, of = nrow(raw))
  used
}
