# A rule on the model space as a logical expression over candidate names
# (`rule = !(age & age2) | dis`): checked once against the candidates,
# compiled into steps the search asks of each candidate in C++ (no R call
# per model), beside `exclude`, `requires` and marginality.

# The rule as the caller typed it, read once the candidates are known (see
# rule_expression()); NULL for none.
rule_call <- function(expr, env) {
  if (is.null(expr)) return(NULL)
  list(expr = expr, env = env)
}

# The rule as the caller wrote it: an expression, a one-sided formula, a
# string, or a name holding one; NULL for none. A name that is one of the
# candidates `labels` is that candidate, whatever the caller's environment
# holds under it.
rule_expression <- function(rule, labels) {
  if (is.null(rule)) return(NULL)
  expr <- rule$expr
  env <- rule$env
  # a name or call that holds a rule (rule = my_rule, rule = rules[[1]],
  # rule = quote(...)), rather than being one
  computed <- is.name(expr) && !as.character(expr) %in% labels &&
    exists(as.character(expr), envir = env) ||
    is.call(expr) && !(is.name(expr[[1]]) &&
                         as.character(expr[[1]]) %in% c(names(rule_operators), "~", ":"))
  if (is.character(expr)) expr <- rule_text(expr)
  if (computed) {
    value <- tryCatch(eval(expr, env), error = function(e) NULL)
    if (is.character(value)) value <- rule_text(value)
    if (is.language(value) || inherits(value, "formula") || is.expression(value) ||
        (is.logical(value) && length(value) == 1 && !is.na(value))) expr <- value
  }
  if (is.expression(expr)) expr <- expr[[1]]
  if (inherits(expr, "formula") || (is.call(expr) && identical(expr[[1]], as.name("~")))) {
    if (length(expr) != 2) stop_tekrin("`rule` as a formula must be one-sided, as ~ !(a & b)")
    expr <- expr[[2]]
  }
  expr
}

# A rule written as text, "!(a & b) | c", parsed.
rule_text <- function(text) {
  if (length(text) != 1 || is.na(text)) stop_tekrin("`rule` as text must be a single string")
  tryCatch(str2lang(text), error = function(e) {
    stop_tekrin(sprintf("`rule` cannot be read as an expression: %s", conditionMessage(e)))
  })
}

# The operators a rule may use, and how many operands each takes.
rule_operators <- c("!" = 1L, "&" = 2L, "&&" = 2L, "|" = 2L, "||" = 2L, "(" = 1L)

# The candidate (or forced term) a name or an interaction `a:b` stands for,
# or NA.
rule_name <- function(node, names) {
  text <- if (is.name(node)) as.character(node) else if (is.call(node) &&
    identical(node[[1]], as.name(":"))) deparse1(node) else return(NA_character_)
  if (text %in% names) text else NA_character_
}

# Refuses a rule that is not a logical expression of candidate names, or
# names no candidate; returns the names it uses.
check_rule <- function(expr, labels) {
  used <- character()
  visit <- function(node) {
    if (is.logical(node) && length(node) == 1 && !is.na(node)) return(invisible())
    name <- rule_name(node, labels)
    if (!is.na(name)) {
      used <<- c(used, name)
      return(invisible())
    }
    if (is.name(node) || (is.call(node) && identical(node[[1]], as.name(":")))) {
      stop_tekrin(sprintf("`rule` names `%s`, not a candidate: the candidates are %s",
                          deparse1(node), paste(utils::head(labels, 20), collapse = ", ")))
    }
    operator <- if (is.call(node) && is.name(node[[1]])) as.character(node[[1]]) else ""
    if (!operator %in% names(rule_operators) || length(node) - 1L != rule_operators[[operator]]) {
      stop_tekrin(sprintf(paste("`rule` must be a logical expression of candidate names joined by",
                                "!, &, | and parentheses, as !(a & b) | c; `%s` is not one"),
                          deparse1(node)))
    }
    for (operand in as.list(node)[-1]) visit(operand)
  }
  visit(expr)
  unique(used)
}

# Refuses a rule that allows no model of one candidate (rule = a & b, or
# FALSE): the search grows its models one variable at a time from those, so
# it would fit no model at all.
check_rule_reaches <- function(expr, labels, forced = integer()) {
  held <- labels[forced]
  # (most rules allow the first candidate: stop there)
  for (label in labels[setdiff(seq_along(labels), forced)]) {
    if (rule_allows(expr, label, held)) return(invisible())
  }
  stop_tekrin(paste("`rule` allows no model of one candidate variable, and the search grows its",
                    "models one variable at a time from those: it would fit none. A variable",
                    "that every model must hold belongs in `keep`"))
}

# The rule as the search's steps (see ModelRule in src/combinations.h), over
# the candidates `labels` (0-based, in order): a forced term is in every
# model, a candidate left out before the search in none.
compile_rule <- function(expr, labels, forced = character()) {
  if (is.null(expr)) return(NULL)
  steps <- integer()
  push <- function(step) steps <<- c(steps, step)
  visit <- function(node) {
    if (is.logical(node)) return(push(if (node) -4L else -5L))
    name <- rule_name(node, c(labels, forced))
    if (!is.na(name)) return(push(if (name %in% forced) -4L else match(name, labels) - 1L))
    if (is.name(node) || (is.call(node) && identical(node[[1]], as.name(":")))) {
      return(push(-5L))  # a candidate left out: in no model
    }
    operator <- as.character(node[[1]])
    operands <- as.list(node)[-1]
    for (operand in operands) visit(operand)
    switch(operator, "!" = push(-1L), "&" = , "&&" = push(-2L), "|" = , "||" = push(-3L))
  }
  visit(expr)
  steps
}

# Whether a rule allows the model of the given variables (and the forced
# terms), as the search asks it.
rule_allows <- function(expr, held, forced = character()) {
  if (is.null(expr)) return(TRUE)
  value <- function(node) {
    if (is.logical(node)) return(node)
    name <- rule_name(node, c(held, forced))
    if (!is.na(name)) return(TRUE)
    if (is.name(node) || (is.call(node) && identical(node[[1]], as.name(":")))) return(FALSE)
    operator <- as.character(node[[1]])
    operands <- lapply(as.list(node)[-1], value)
    switch(operator, "!" = !operands[[1]], "(" = operands[[1]], "&" = , "&&" = operands[[1]] && operands[[2]],
           "|" = , "||" = operands[[1]] || operands[[2]])
  }
  isTRUE(value(expr))
}

# Whether the rules of `search` (margins, exclusions, the rule) allow the
# model of `variables` (their numbers), which the search need not have fitted.
rules_allow <- function(search, variables) {
  rules <- variables_of(search)
  needed <- unlist(rules$margins[variables]) + 1L
  excluded <- unlist(rules$exclusions[variables]) + 1L
  all(needed %in% variables) && !any(excluded %in% variables) &&
    rule_allows(rules$rule, rules$labels[variables], forced_labels(search))
}
