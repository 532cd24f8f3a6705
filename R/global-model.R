#' Search among the terms of a fitted model
#'
#' `tekrin()` of a fitted model searches the subsets of its terms, as
#' `MuMIn::dredge()` does with a global model: the model's formula, data,
#' family, weights, offset, `subset` and `na.action`, and for mixed, additive
#' and ordinal models the function that fitted it (as `engine`, with the
#' model's family where it has one), are taken
#' as [stats::update()] would take them: the data is looked up where
#' `tekrin()` is called, and a clear error says when it cannot be found
#' (give it as `data =`). Every other argument goes to the formula method,
#' as do `keep`, `rule` and the search's settings; an argument given here
#' replaces the model's own.
#'
#' | fitted by | searched as |
#' |---|---|
#' | [stats::lm()], [stats::glm()] | its family (`gaussian()` for `lm`) |
#' | [MASS::glm.nb()] | `family = "negbin"` |
#' | [survival::coxph()] | [cox()], with its `ties` |
#' | [nnet::multinom()] | [multinomial()] |
#' | [lme4::lmer()], [lme4::glmer()], `glmmTMB::glmmTMB()` | `engine =` that function, and its family |
#' | [mgcv::gam()], [MASS::polr()], `ordinal::clm()` | `engine =` that function, and its family |
#'
#' @param X A fitted model of one of the classes above.
#' @param ... Arguments of the formula method of [tekrin()]: they replace
#'   the model's own.
#' @return A search, as [tekrin()] returns: its call is the formula
#'   method's, so that [stats::update()] of it works as usual.
#' @name global_model
#' @examples
#' births <- MASS::birthwt
#' global <- glm(low ~ age + lwt + smoke + ht + ui, family = binomial, data = births)
#' search <- tekrin(global, threads = 1)
#' search
#' # the model's settings, and the search's own
#' tekrin(global, keep = ~ smoke, criterion = "AIC", threads = 1)
NULL

#' @rdname global_model
#' @export
tekrin.lm <- function(X, ...) global_model_search(X, typed_arguments(...), parent.frame())

#' @rdname global_model
#' @export
tekrin.coxph <- function(X, ...) global_model_search(X, typed_arguments(...), parent.frame())

#' @rdname global_model
#' @export
tekrin.multinom <- function(X, ...) global_model_search(X, typed_arguments(...), parent.frame())

#' @rdname global_model
#' @export
tekrin.merMod <- function(X, ...) global_model_search(X, typed_arguments(...), parent.frame())

#' @rdname global_model
#' @export
tekrin.glmmTMB <- function(X, ...) global_model_search(X, typed_arguments(...), parent.frame())

#' @rdname global_model
#' @export
tekrin.polr <- function(X, ...) global_model_search(X, typed_arguments(...), parent.frame())

#' @rdname global_model
#' @export
tekrin.clm <- function(X, ...) global_model_search(X, typed_arguments(...), parent.frame())

# The arguments given with the model, as typed: a rule or a subset is an
# expression of the data's columns, evaluated by the formula method.
typed_arguments <- function(...) as.list(substitute(list(...)))[-1]

# How each class of fitted model is searched: the arguments its model adds
# to the formula method's call, as expressions the call shows (a family as
# the model's call typed it), first class first (a gam and a negbin are
# glms, and every glm an lm).
global_model_arguments <- function(model) {
  typed <- stats::getCall(model)$family
  family <- list(family = if (is.null(typed)) quote(gaussian()) else typed)
  engine <- function(package, name) list(engine = call("::", as.name(package), as.name(name)))
  if (inherits(model, "gam")) return(c(engine("mgcv", "gam"), family))
  if (inherits(model, "negbin")) return(list(family = "negbin"))
  if (inherits(model, "glm") || inherits(model, "lm")) return(family)
  if (inherits(model, "coxph")) {
    return(list(family = as.call(list(quote(tekrin::cox), ties = model$method))))
  }
  if (inherits(model, "multinom")) return(list(family = quote(tekrin::multinomial())))
  if (inherits(model, "glmerMod")) return(c(engine("lme4", "glmer"), family))
  if (inherits(model, "lmerMod")) return(engine("lme4", "lmer"))
  if (inherits(model, "glmmTMB")) {
    return(c(engine("glmmTMB", "glmmTMB"), if (!is.null(typed)) family))
  }
  if (inherits(model, "polr")) return(engine("MASS", "polr"))
  if (inherits(model, "clm")) return(engine("ordinal", "clm"))
  stop_tekrin(sprintf("tekrin() cannot search a model of class \"%s\"", class(model)[1]))
}

# The formula method's search of `model`'s terms: its call built from the
# model's own (data, weights, offset, subset, na.action as the caller typed
# them, evaluated where tekrin() was called, as update() evaluates them),
# the class's arguments and the caller's `given`, which replace them.
global_model_search <- function(model, given, env) {
  call <- stats::getCall(model)
  if (is.null(call)) stop_tekrin("the model holds no call to take its data and settings from")
  typed <- as.list(call)[intersect(c("data", "weights", "offset", "subset", "na.action"),
                                   names(call))]
  arguments <- utils::modifyList(c(list(formula = stats::formula(model)), typed,
                                   global_model_arguments(model)), given, keep.null = TRUE)
  if (is.language(arguments$data)) {
    found <- tryCatch(eval(arguments$data, env), error = function(e) NULL)
    if (!is.data.frame(found)) {
      stop_tekrin(sprintf(paste("cannot find the data of the model, `%s`, where tekrin() is",
                                "called: give it as `data =`"), deparse1(arguments$data)))
    }
  }
  eval(as.call(c(list(quote(tekrin::tekrin)), arguments)), env)
}
