# Errors tekrin raises itself carry the class "tekrin_error" and a kind, so
# that callers can catch them by class rather than by message:
#   "tekrin_bad_input"     an argument or the data cannot be used as given;
#   "tekrin_not_fittable"  the response cannot be modelled as asked;
#   "tekrin_too_large"     the request exceeds the memory or a 32-bit count;
#   "tekrin_unsupported"   a model class has no such thing (standard errors
#                          of probabilities, a link scale), also a bad input.
# The C++ routines raise the same classes.
stop_tekrin <- function(message, kind = "tekrin_bad_input") {
  stop(structure(class = c(kind, "tekrin_error", "error", "condition"),
                 list(message = message, call = NULL)))
}

stop_unsupported <- function(message) {
  stop_tekrin(message, c("tekrin_unsupported", "tekrin_bad_input"))
}

# "a", "b" or "c", for messages that list the values an argument takes.
quoted_choices <- function(values) {
  quoted <- sprintf('"%s"', values)
  if (length(quoted) < 2) return(quoted)
  paste(paste(quoted[-length(quoted)], collapse = ", "), "or", quoted[length(quoted)])
}
