# The candidate variables: which design columns make up each, the forced
# terms taken out of them, the rules on the model space, and the aliased
# candidates left out, all before the search.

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

# `keep` of the matrix method as variable numbers: names of variables (or of
# columns, without groups) or their numbers.
forced_variables <- function(keep, labels) {
  if (is.null(keep)) return(integer())
  numbers <- if (is.character(keep)) match(keep, labels) else if (is.numeric(keep) &&
    all(is.finite(keep)) && all(keep == round(keep))) keep else NA
  if (anyNA(numbers) || any(numbers < 1 | numbers > length(labels))) {
    stop_tekrin(sprintf(paste("`keep` must name variables of the search (or give their numbers,",
                              "1 to %d)"), length(labels)))
  }
  as.integer(numbers)
}

# The forced variables (`keep`, as 1-based numbers) taken out of the
# candidates: their columns go to every model, and the candidates left are
# renumbered, their margins with them.
split_forced <- function(X, variables, forced) {
  if (length(forced) == 0) return(list(X = X, variables = variables, forced = NULL))
  forced <- sort(unique(forced))
  remaining <- setdiff(seq_along(variables$labels), forced)
  if (length(remaining) == 0) stop_tekrin("`keep` must leave at least one candidate variable")
  in_forced <- variables$groups %in% forced
  forced_X <- X[, in_forced, drop = FALSE]
  colnames(forced_X) <- variables$columns[in_forced]
  list(X = X[, !in_forced, drop = FALSE], variables = subset_variables(variables, remaining),
       forced = list(X = forced_X, labels = variables$labels[forced]))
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
       columns = variables$columns[in_remaining], rule = variables$rule)
}

# The rules on the model space added to the variables: `requires` (a named
# list, each name a variable that may enter only beside the ones it names)
# joins the margins, `exclude` (a list of sets of variables, no two of a set
# together) becomes each variable's exclusions, 0-based, and `rule` (a
# logical expression over their names, see R/rules.R) is checked and kept
# by name. Forced terms (`keep`, 1-based) are in every model: a rule may
# require them, not more.
with_rules <- function(variables, exclude, requires, forced = integer(), rule = NULL) {
  rule <- rule_expression(rule, variables$labels)
  if (!is.null(rule)) {
    check_rule(rule, variables$labels)
    check_rule_reaches(rule, variables$labels, forced)
    variables$rule <- rule
  }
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
    if (any(numbers %in% forced)) {
      stop_tekrin(sprintf("`%s` names %s, which `keep` puts in every model", argument,
                          paste0("`", labels[intersect(numbers, forced)], "`", collapse = ", ")))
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
      needed <- if (all(required %in% forced)) integer() else
        setdiff(numbers_of(requires[[name]][!required %in% forced], "requires"), forced)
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
  check_some_model(variables, forced)
  variables
}

# Refuses rules under which a candidate can never enter a model because it
# needs itself through others (a requires b, b requires a: neither could
# enter first), and rules under which no candidate can enter at all; names
# in a message the candidates the rules keep out of every model otherwise
# (one that needs two variables excluded from each other, say).
check_some_model <- function(variables, forced) {
  p <- length(variables$labels)
  labels <- variables$labels
  needs <- if (is.null(variables$margins)) rep(list(integer()), p) else variables$margins
  needs <- lapply(needs, function(m) setdiff(m + 1L, forced))
  # every variable each one needs, through the others
  closure <- lapply(seq_len(p), function(v) {
    reached <- needs[[v]]
    repeat {
      more <- setdiff(unlist(needs[reached]), reached)
      if (length(more) == 0) return(reached)
      reached <- c(reached, more)
    }
  })
  circular <- which(vapply(seq_len(p), function(v) v %in% closure[[v]], logical(1)))
  if (length(circular)) {
    stop_tekrin(sprintf(paste("`requires` makes %s need %s through the others, so none of them",
                              "could enter a model first; drop a rule of the circle, or join",
                              "them as one variable (`groups`)"),
                        paste0("`", labels[circular], "`", collapse = ", "),
                        ngettext(length(circular), "itself", "themselves")))
  }
  excluded <- if (is.null(variables$exclusions)) rep(list(integer()), p) else
    lapply(variables$exclusions, function(e) e + 1L)
  never <- vapply(seq_len(p), function(v) {
    together <- c(v, closure[[v]])
    any(vapply(together, function(u) any(excluded[[u]] %in% together), logical(1)))
  }, logical(1))
  never[forced] <- FALSE
  if (all(never[setdiff(seq_len(p), forced)])) {
    stop_tekrin(paste("the rules (`requires`, `exclude`) leave no model with a candidate variable:",
                      "each needs another it may not be with"))
  }
  if (any(never)) {
    message(sprintf(paste("tekrin: the rules keep %s out of every model: %s another it may not",
                          "be with"), paste0("`", labels[never], "`", collapse = ", "),
                    ngettext(sum(never), "it needs", "each needs")))
  }
}

# Candidates whose columns are all constant, or repeat those of an earlier
# candidate (or of a forced term), are left out and named once in a message:
# every model holding one has a twin of the same fit, which would be
# counted twice. Forced terms stay as given. Returns the design, variables
# and forced variables renumbered, and what was left out.
drop_aliased <- function(X, variables, forced) {
  p <- length(variables$labels)
  verdict <- .aliased_variables(X, as.integer(variables$groups),
                                as.integer(c(forced, setdiff(seq_len(p), forced))))
  dropped <- setdiff(which(verdict != 0), forced)
  if (length(dropped) == 0) return(list(X = X, variables = variables, forced = forced))
  remaining <- setdiff(seq_len(p), dropped)
  if (length(remaining) == length(forced)) {
    stop_tekrin(paste("no candidate variable is left: each is constant or a copy of another",
                      "variable"), "tekrin_not_fittable")
  }
  why <- ifelse(verdict[dropped] < 0, "constant",
                paste0("a copy of ", variables$labels[pmax(verdict[dropped], 1L)]))
  message(sprintf("tekrin: left out of the search, as they add nothing to any model: %s",
                  paste0(variables$labels[dropped], " (", why, ")", collapse = ", ")))
  list(X = X[, variables$groups %in% remaining, drop = FALSE],
       variables = subset_variables(variables, remaining), forced = match(forced, remaining),
       left_out = stats::setNames(why, variables$labels[dropped]))
}
