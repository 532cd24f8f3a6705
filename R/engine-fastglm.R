# The fastglm engine: fastglm() and its summary for each model, one model at
# a time on R's thread; it fits any family glm() takes and every `method`.
fastglm_engine <- list(
  name = "fastglm",
  supports = function(family, method) {
    if (!is_negbin(family)) return(TRUE)
    '`engine = "fastglm"` does not estimate theta: the negbin family takes engine = "negbin"'
  },
  # Starting values are not passed on: fastglm's own start keeps its fits
  # those of the registered routines.
  fit = function(X, groups, problem, variables, width, threads, progress = NULL, start = NULL) {
    .fastglm_fits(X, groups - 1L, problem, variables, width, guarded_call, progress)
  }
)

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
