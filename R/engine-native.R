# The native engine: the package's own fits in C++, every batch spread over
# threads: IRLS for R's own families with the links its table lists, Cox
# models by their partial likelihood, multinomial logits.
native_engine <- list(
  name = "native",
  supports = function(family, method) {
    if (method != 0) {
      return(sprintf(paste('`engine = "native"` fits by pivoted QR: `method` must be 0 (it is %d);',
                           "use the fastglm engine for other decompositions"), method))
    }
    if (native_fits_family(family)) return(TRUE)
    table <- .native_families()
    links <- vapply(split(table$link, factor(table$family, unique(table$family))), paste,
                    character(1), collapse = ", ")
    sprintf(paste('`engine = "native"` does not fit the %s family with the %s link;',
                  "it fits R's own families %s. Use engine = \"fastglm\" or \"auto\"."),
            family$family, family$link, paste(sprintf("%s (%s)", names(links), links), collapse = "; "))
  },
  fit = function(X, groups, problem, variables, width, threads, progress = NULL, start = NULL) {
    c(.native_fits(X, groups - 1L, problem, variables, width, start, threads, progress),
      list(messages = list()))
  }
)

# TRUE when `family` is one of R's own families with a link of the native
# table. A family carrying the same name but other functions (a family a
# user changed) is not: only fastglm calls the family's own functions.
native_fits_family <- function(family) {
  if (is_cox(family) || is_multinomial(family)) return(TRUE)
  table <- .native_families()
  if (!any(table$family == family$family & table$link == family$link)) return(FALSE)
  constructor <- get(family$family, mode = "function", envir = asNamespace("stats"))
  stock <- constructor(link = family$link)
  parts <- c("linkfun", "linkinv", "variance", "dev.resids", "aic", "mu.eta", "initialize",
             "validmu", "valideta")
  all(vapply(parts, function(part) {
    identical(family[[part]], stock[[part]], ignore.environment = TRUE)
  }, logical(1)))
}
