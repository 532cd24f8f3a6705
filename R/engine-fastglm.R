# The fastglm engine: fastglm() and its summary for each model, one model at
# a time on R's thread, in a loop here; it fits any family glm() takes and
# every `method`.
fastglm_engine <- list(
  name = "fastglm",
  supports = function(family, method) {
    if (is_cox(family) || is_multinomial(family)) {
      return(sprintf('`engine = "fastglm"` fits GLMs, not %s models: they take engine = "native"',
                     family$family))
    }
    if (is_negbin(family)) {
      return('`engine = "fastglm"` does not estimate theta: the negbin family takes engine = "negbin"')
    }
    if (!fastglm_installed()) return(fastglm_missing)
    TRUE
  },
  # Starting values are not passed on: fastglm's own start keeps its fits
  # those of the registered routines.
  fit = function(X, groups, problem, variables, width, threads, progress = NULL, start = NULL) {
    fastglm_batch(X, groups, problem, variables, width, progress)
  }
)

# fastglm is suggested, not imported: it compiles for minutes, and only
# links and decompositions the native engine lacks need it.
fastglm_installed <- function() requireNamespace("fastglm", quietly = TRUE)
fastglm_missing <- '`engine = "fastglm"` needs the fastglm package: install.packages("fastglm")'

# The fastglm engine on one batch of models (rows of 0-based variable
# numbers): each model's design is the intercept and its variables' columns
# of X (`groups` the variable of each column), fitted with the problem's
# response, weights, offset, family and method. A model fastglm cannot fit
# is recorded as not fitted; fastglm's warnings of not converging or of the
# boundary become the model's flags, and the other warnings and the errors
# come back counted in `messages` (each with how many models said it and
# the first; those starting like one of `problem$warned` are said already).
fastglm_batch <- function(X, groups, problem, variables, width, progress = NULL) {
  namespace <- asNamespace("fastglm")
  fastglm <- get("fastglm", envir = namespace)
  summarise <- get("summary.fastglm", envir = namespace)
  m <- nrow(variables)
  n <- nrow(X)
  aic <- matrix(NaN, m, 1)
  beta <- p_value <- matrix(NA_real_, m, width)
  flags <- matrix(0L, m, length(fit_flag_names), dimnames = list(NULL, fit_flag_names))
  members <- split(seq_len(ncol(X)), groups)
  binomial <- problem$family$family %in% c("binomial", "quasibinomial")
  counts <- list()
  note <- function(message, row) {
    seen <- counts[[message]]
    if (is.null(seen)) {
      counts[[message]] <<- list(count = 1L, row = row, last = row)
    } else if (seen$last != row) {
      counts[[message]] <<- list(count = seen$count + 1L, row = seen$row, last = row)
    }
  }
  boundary <- FALSE
  read_messages <- function(call, row) {
    for (message in call$messages) {
      if (message %in% boundary_warnings) {
        boundary <<- TRUE
      } else if (message != "fit_glm: algorithm did not converge" &&
                 !any(startsWith(message, problem$warned))) {
        note(message, row)
      }
    }
  }
  for (i in seq_len(m)) {
    columns <- unlist(members[variables[i, ] + 1L], use.names = FALSE)
    k <- length(columns) + 1L
    x <- matrix(1, n, k)
    x[, -1] <- X[, columns]
    fit <- guarded_call(fastglm, x = x, y = problem$response, family = problem$family,
                        method = as.integer(problem$method), weights = problem$prior_weights,
                        offset = problem$offset, maxit = as.integer(problem$maxit))
    if (!is.null(progress)) progress(1)
    boundary <- FALSE
    read_messages(fit, i)
    if (inherits(fit$value, "error")) {
      note(paste("could not be fitted:", conditionMessage(fit$value)), i)
      next
    }
    summary <- guarded_call(summarise, fit$value)
    read_messages(summary, i)
    if (inherits(summary$value, "error")) {
      note(paste("could not be fitted:", conditionMessage(summary$value)), i)
      next
    }
    model <- fit$value
    rank <- model$rank
    flags[i, "rank"] <- as.integer(rank)
    problem_text <- .fastglm_fit_problem(model, summary$value, k)
    if (nzchar(problem_text)) {
      note(paste("could not be fitted:", problem_text), i)
      next
    }
    table <- as.matrix(summary$value$coefficients)
    separated <- binomial && .separated(problem$y, model$fitted.values, problem$weights)
    flags[i, c("converged", "boundary", "fitted")] <-
      c(as.integer(isTRUE(model$converged) && !separated), as.integer(boundary), 1L)
    aic[i, 1] <- model$aic
    # fastglm leaves made-up values for the columns it found aliased: NA,
    # as glm() has them
    aliased <- rank < k & is.na(table[, 4])
    beta[i, seq_len(k)] <- ifelse(aliased, NA_real_, as.double(model$coefficients))
    p_value[i, seq_len(k)] <- table[, 4]
  }
  messages <- lapply(counts[order(as.character(names(counts)), method = "radix")], `[`, c("count", "row"))
  list(aic = aic, beta = beta, p_value = p_value, flags = flags, messages = messages)
}

# fastglm's own warnings of the boundary, which become a flag of the model.
boundary_warnings <- c("fit_glm: fitted probabilities numerically 0 or 1 occurred",
                       "fit_glm: fitted rates numerically 0 occurred")

# f(...), with its warnings muffled and kept, and an error returned as the
# condition instead of raised: what the fastglm engine needs to record a
# model that cannot be fitted and go on.
guarded_call <- function(f, ...) {
  messages <- character()
  value <- withCallingHandlers(
    tryCatch(f(...), error = function(e) e),
    warning = function(w) {
      messages <<- c(messages, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = value, messages = messages)
}
