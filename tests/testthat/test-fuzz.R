# Random, broken and extreme inputs: every call must end in a result or in
# one of tekrin's classed errors with a message, never in a crash, an
# unexplained C++ exception or an error from deep inside R. The generator is
# seeded, so a failure replays.

# What a call gave: "result", or its error.
outcome_of <- function(call) {
  tryCatch({
    suppressWarnings(force(call))
    "result"
  }, error = identity)
}

# tekrin's own errors carry its classes. The registered routines also pass
# on typed C++ errors (Rcpp's when an argument cannot be converted to the
# type they take, Armadillo's range error on a design with no columns) and
# what the R functions they call (fastglm(), set.seed()) signal, with that
# function's call.
expect_clear_outcome <- function(call, label, registered = FALSE) {
  outcome <- outcome_of(call)
  if (identical(outcome, "result")) return(succeed())
  passed_on <- registered && ((inherits(outcome, "C++Error") && !grepl("unknown reason", conditionMessage(outcome))) ||
                                (identical(class(outcome)[1], "simpleError") && !is.null(conditionCall(outcome))))
  expect_true((inherits(outcome, "tekrin_error") || passed_on) && nzchar(conditionMessage(outcome)),
              label = paste(label, "->", paste(class(outcome), collapse = "/"), ":",
                            conditionMessage(outcome)))
}

# A value of a random kind: matrices of random shapes with NA, NaN, Inf or
# huge values, empty vectors, text, lists, NULL.
random_value <- function() {
  rows <- sample(c(0, 1, 2, 5), 1)
  cols <- sample(c(0, 1, 3), 1)
  cells <- sample(c(-3:9, NA, NaN, Inf, -Inf, 1e300, 2^31, 0.5), rows * cols, replace = TRUE)
  switch(sample(8, 1),
         matrix(cells, rows, cols),
         matrix(as.integer(pmin(pmax(cells, -5), 5)), rows, cols),
         cells,
         numeric(0),
         sample(c(NA, NaN, Inf, -1, 0, 3, 1e10, 2^31), 1),
         "text",
         list(1, "a"),
         NULL)
}

test_that("the registered routines answer random input with a result or a classed error", {
  set.seed(20261216)
  routines <- list(
    removeRowsWithDuplicates = 1, removeDuplicateRowsRegardlessOfOrder = 1, sort_rows = 1,
    compute_all_possible_variable_combinations_cpp = 2, binomial_coefficient = 2,
    identify_selected_combinations_cpp = 3, generate_permutation = 3, my_set_seed = 1,
    estimate_all_model_combinations_cpp = 5, run_estimation_model_one_dimension_cpp = 4,
    .tekrin_search = 8)
  for (name in names(routines)) {
    routine <- get(name, envir = asNamespace("tekrin"))
    for (i in seq_len(40)) {
      args <- replicate(routines[[name]], random_value(), simplify = FALSE)
      # keep the draws small: counts past a few thousand only take time
      if (name == "generate_permutation") {
        args[1:2] <- lapply(args[1:2], function(a) if (is.numeric(a) && length(a) == 1) a %% 1000 else a)
      }
      if (name %in% c("estimate_all_model_combinations_cpp", "run_estimation_model_one_dimension_cpp",
                      ".tekrin_search")) {
        family_at <- if (name == ".tekrin_search") 4 else if (name == "run_estimation_model_one_dimension_cpp") 3 else 4
        args[family_at] <- sample(list(NULL, binomial(), poisson(), "binomial", 3), 1)
      }
      if (name == ".tekrin_search") args[[3]] <- sample(0:3, 1)
      expect_clear_outcome(do.call(routine, args), sprintf("%s #%d", name, i), registered = TRUE)
    }
  }
})

test_that("tekrin() answers random and broken data with a result or a classed error", {
  set.seed(42)
  for (i in seq_len(60)) {
    n <- sample(c(0, 1, 3, 30), 1)
    p <- sample(c(0, 1, 4), 1)
    X <- matrix(rnorm(n * p), n, p)
    if (n * p > 0 && runif(1) < 0.3) X[sample(n * p, 1)] <- sample(c(NA, NaN, Inf), 1)
    y <- sample(list(rbinom(n, 1, 0.5), rpois(n, 2), rnorm(n), rep(1, n), c(NA, rep(0, max(0, n - 1))),
                     letters[seq_len(n)], factor(rbinom(n, 1, 0.5))), 1)[[1]]
    args <- list(X = X, y = y, p_max = sample(list(1, 3, 0, NA, "2"), 1)[[1]],
                 alpha = sample(list(0.5, 1, -1, NaN), 1)[[1]],
                 family = sample(list(binomial(), poisson(), gaussian(), "Gamma", quasipoisson(), NULL), 1)[[1]],
                 engine = sample(c("auto", "native", "fastglm"), 1), threads = 1)
    expect_clear_outcome(do.call(tekrin, args), sprintf("matrix method #%d", i))

    data <- data.frame(y = if (n > 0) y[seq_len(n)] else numeric(0))
    if (n > 0) {
      data$a <- rnorm(n)
      data$f <- factor(sample(c("u", "v", NA), n, replace = TRUE))
      data$b <- sample(c(rnorm(n), NA, Inf), n, replace = TRUE)
    }
    formula <- sample(c(y ~ a + f + b, y ~ a + log(b), y ~ ., ~ a, y ~ a:f + poly(a, 2)), 1)[[1]]
    expect_clear_outcome(tekrin(formula, data = data, family = args$family, p_max = 2,
                                threads = 1), sprintf("formula method #%d", i))
  }
})

test_that("the readers answer random rules, priors, windows, folds and resamples clearly", {
  set.seed(7)
  search <- tekrin(type ~ npreg + glu + bp + skin, data = MASS::Pima.tr, threads = 1)
  rules <- list(quote(!(glu & bp) | skin), quote(glu), quote(nope & glu), quote(glu + bp),
                quote(TRUE), quote(!!glu), quote(glu > 1), quote((npreg | glu) & !(bp & skin)), 3,
                "glu", quote(~ glu | bp))
  priors <- list(NULL, uniform_prior(), quote(beta_binomial(2, 0.5)), quote(beta_binomial(0, 1)),
                 quote(bernoulli_prior(0.3)), quote(bernoulli_prior(2)), "beta", list(), 1)
  for (i in seq_len(40)) {
    rule <- sample(rules, 1)[[1]]
    expect_clear_outcome(tekrin(type ~ npreg + glu + bp + skin, data = MASS::Pima.tr,
                                rule = rule, threads = 1), sprintf("rule #%d", i))
    prior <- sample(priors, 1)[[1]]
    expect_clear_outcome(models(search, prior = eval(prior),
                                occam = sample(list(NULL, 20, 0.5, NA, "x"), 1)[[1]],
                                set = sample(list(NULL, 0.95, 0, 2, c(0.5, 0.9)), 1)[[1]]),
                         sprintf("models #%d", i))
    expect_clear_outcome(cross_validate(search, folds = sample(list(1, 2, 5, 1e6, NA, "3"), 1)[[1]]),
                         sprintf("folds #%d", i))
    expect_clear_outcome(stability(search, B = sample(list(0, 1, 2, 3, 1e9, NA, -2, "4"), 1)[[1]],
                                   resample = sample(c("subsample", "bootstrap"), 1)),
                         sprintf("stability #%d", i))
  }
})

test_that("searches on random data keep models whose AIC is glm()'s", {
  set.seed(99)
  for (family in list(binomial(), poisson(), gaussian(), Gamma("log"))) {
    n <- 60
    X <- matrix(rnorm(n * 6), n, 6, dimnames = list(NULL, paste0("v", 1:6)))
    eta <- 0.5 * X[, 1] - 0.4 * X[, 2]
    y <- switch(family$family, binomial = rbinom(n, 1, plogis(eta)), poisson = rpois(n, exp(eta)),
                gaussian = rnorm(n, eta), Gamma = rgamma(n, shape = 2, rate = 2 / exp(eta)))
    search <- suppressWarnings(tekrin(X, y, family = family, p_max = 3, alpha = 0.5, threads = 1))
    table <- models(search)
    for (i in which(table$kept)) {
      variables <- strsplit(table$variables[i], " + ", fixed = TRUE)[[1]]
      fit <- glm(y ~ X[, variables, drop = FALSE], family = family)
      expect_equal(table$AIC[i], AIC(fit), tolerance = 1e-6)
    }
  }
})
