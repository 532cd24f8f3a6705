# The final choice with no tuning: every model when that is cheap, the
# refinement past the search, marginality, and refits that reproduce what
# the search fitted.

test_that("a cheap search fits every model, each with glm()'s AIC", {
  data <- births()
  terms <- c("age", "lwt", "race", "smoke", "ht", "ui")
  search <- tekrin(reformulate(terms, "low"), data = data, threads = 1, criterion = "AIC")
  table <- models(search)
  subsets <- unlist(lapply(seq_along(terms), function(k) combn(terms, k, simplify = FALSE)),
                    recursive = FALSE)
  expect_identical(sum(table$dimension > 0), length(subsets))
  expect_false(any(table$refined))
  by_glm <- vapply(subsets, function(s) {
    AIC(glm(reformulate(s, "low"), data = data, family = binomial()))
  }, numeric(1))
  labels <- vapply(subsets, paste, character(1), collapse = " + ")
  expect_equal(table$AIC[match(labels, table$variables)], by_glm, tolerance = 1e-8)
  # the exhaustive optimum, and the settings say how it was chosen
  expect_identical(table$variables[1], labels[which.min(by_glm)])
  settings <- settings_of(search)
  expect_true(settings$exhaustive)
  expect_setequal(settings$chosen, c("p_max", "alpha", "max_models", "gamma"))
  expect_identical(search[c("p_max", "alpha")], list(p_max = 6L, alpha = 1))
  expect_true(attr(variable_importance(search), "complete"))
})

# The exchange search written plainly with glm(): from a model, every
# removal, swap and addition within p_max, moving to the best while the AIC
# falls. The path of models it moves through.
exchange_by_hand <- function(start, terms, data, p_max) {
  aic <- function(model) AIC(glm(reformulate(model, "low"), data = data, family = binomial()))
  current <- start
  path <- list(current)
  repeat {
    others <- setdiff(terms, current)
    moves <- c(
      if (length(current) > 1) lapply(seq_along(current), function(i) current[-i]),
      unlist(lapply(seq_along(current), function(i) {
        lapply(others, function(v) c(current[-i], v))
      }), recursive = FALSE),
      if (length(current) < p_max) lapply(others, function(v) c(current, v)))
    values <- vapply(moves, aic, numeric(1))
    if (min(values) >= aic(current) - 1e-8) return(path)
    current <- moves[[which.min(values)]]
    path[[length(path) + 1]] <- current
  }
}

test_that("the refinement moves as a hand-written exchange search does", {
  data <- births()
  terms <- c("age", "lwt", "race", "smoke", "ptl", "ht", "ui", "ftv")
  # alpha given: the search keeps only some models, and misses the best
  search <- tekrin(reformulate(terms, "low"), data = data, p_max = 8, alpha = 0.5, threads = 1, criterion = "AIC")
  table <- models(search)
  searched <- table[!table$refined & table$dimension > 0, ]
  start <- strsplit(searched$variables[1], " + ", fixed = TRUE)[[1]]
  by_hand <- exchange_by_hand(start, terms, data, p_max = 8)
  expect_gt(length(by_hand), 1)

  # the first start is the search's best model
  path <- refined_of(search)$path
  path <- path[path$start == 1, ]
  walked <- vapply(seq_len(nrow(path)), function(i) {
    record <- if (path$refined[i]) refined_of(search) else search
    paste(sort(variable_labels(search)[record$lst_var_mat[[path$dimension[i]]][path$row[i], ]]),
          collapse = " + ")
  }, character(1))
  expect_identical(walked, vapply(by_hand, function(m) paste(sort(m), collapse = " + "),
                                  character(1)))
  # its end is the exhaustive optimum here, and the best model of the table
  best <- glm(reformulate(by_hand[[length(by_hand)]], "low"), data = data, family = binomial())
  expect_equal(table$AIC[1], AIC(best), tolerance = 1e-8)
  expect_true(table$refined[1])
  expect_equal(AIC(get_model(search)), AIC(best), tolerance = 1e-8)
  printed <- capture.output(print(search))
  expect_true("  found by the refinement; the search alone found" %in% printed)
  # refine = FALSE leaves the search alone
  alone <- tekrin(reformulate(terms, "low"), data = data, p_max = 8, alpha = 0.5, refine = FALSE,
                  threads = 1, criterion = "AIC")
  expect_null(refined_of(alone))
  expect_identical(models(alone)$variables[1], searched$variables[1])
})

test_that("with interactions the answer is never worse than stepAIC's from the full or null model", {
  cases <- list(
    list(formula = rating ~ (complaints + privileges + learning + raises + critical + advance)^2,
         data = attitude, family = gaussian()),
    list(formula = mpg ~ (wt + hp + qsec + drat + disp + cyl)^2, data = mtcars, family = gaussian()),
    list(formula = y ~ (M + So + Ed + Po1 + LF + M.F + Pop + NW + U1)^2, data = MASS::UScrime,
         family = gaussian()),
    list(formula = low ~ (age + lwt + race + smoke + ht + ui)^2, data = births(),
         family = binomial()))
  for (case in cases) {
    search <- suppressWarnings(tekrin(case$formula, data = case$data, family = case$family,
                                      criterion = "AIC", threads = 1))
    full <- suppressWarnings(glm(case$formula, family = case$family, data = case$data))
    null <- suppressWarnings(glm(update(case$formula, . ~ 1), family = case$family, data = case$data))
    backward <- suppressWarnings(MASS::stepAIC(full, direction = "both", trace = 0))
    forward <- suppressWarnings(MASS::stepAIC(null, scope = list(lower = ~1, upper = case$formula),
                                              direction = "both", trace = 0))
    best <- AIC(get_model(search))
    label <- deparse(case$formula[[3]])
    expect_lte(best, AIC(backward) + 1e-6, label = label)
    expect_lte(best, AIC(forward) + 1e-6, label = label)
    # the chosen model keeps every interaction beside its margins
    held <- attr(terms(get_model(search)), "term.labels")
    margins <- unlist(strsplit(held[grepl(":", held)], ":", fixed = TRUE))
    expect_true(all(margins %in% held), label = label)
  }
})

test_that("from 60 to 150 columns of pairs the answer is never worse than stepAIC's from the full model", {
  skip_unless_torture()
  columns <- c("status", "age", "sex", "ascites", "hepato", "spiders", "edema", "bili", "albumin",
               "copper", "alk.phos", "ast", "protime")
  pbc <- na.omit(survival::pbc[columns])
  pbc$dead <- as.numeric(pbc$status == 2)
  colon_vars <- c("rx", "sex", "age", "obstruct", "perfor", "adhere", "nodes", "differ", "extent",
                  "surg", "node4")
  colon <- survival::colon[survival::colon$etype == 2, ]
  colon <- colon[complete.cases(colon[c("status", colon_vars)]), ]
  colon$differ <- factor(colon$differ)
  colon$extent <- factor(colon$extent)
  cases <- list(
    # 78 columns
    list(formula = dead ~ (age + sex + ascites + hepato + spiders + edema + bili + albumin + copper +
                             alk.phos + ast + protime)^2, data = pbc, criteria = c("AIC", "BIC")),
    # 115 columns; the backward path's end is near-separated
    list(formula = reformulate(sprintf("(%s)^2", paste(colon_vars, collapse = " + ")), "status"),
         data = colon, criteria = "AIC"))
  for (case in cases) {
    full <- suppressWarnings(glm(case$formula, binomial, case$data))
    for (criterion in case$criteria) {
      search <- suppressWarnings(tekrin(case$formula, data = case$data, family = binomial(),
                                        criterion = criterion, threads = 1))
      k <- if (criterion == "AIC") 2 else log(nobs(full))
      backward <- suppressWarnings(MASS::stepAIC(full, direction = "both", trace = 0, k = k))
      value <- function(fit) -2 * as.numeric(logLik(fit)) + k * attr(logLik(fit), "df")
      expect_lte(models(search)[[criterion]][1], value(backward) + 1e-6,
                 label = paste(deparse1(case$formula[[2]]), criterion))
    }
  }
})

test_that("an addition's gain is glm()'s score statistic, and for least squares its drop in AIC", {
  set.seed(11)
  n <- 91  # odd: the score sums take two rows at a time, the last alone
  X <- matrix(rnorm(n * 6), n, dimnames = list(NULL, paste0("x", 1:6)))
  weights <- sample(1:3, n, replace = TRUE)
  offset <- runif(n, -0.2, 0.2)
  eta <- 0.5 + 0.8 * X[, 1] - 0.5 * X[, 2] + 0.4 * X[, 3]
  cases <- list(
    list(family = binomial(), y = rbinom(n, 1, plogis(eta))),
    list(family = binomial("probit"), y = rbinom(n, 1, pnorm(eta / 2))),
    list(family = poisson(), y = rpois(n, exp(eta / 2))),
    list(family = gaussian(), y = rnorm(n, eta)))
  data <- data.frame(X)
  for (case in cases) {
    data$y <- case$y
    problem <- glm_problem(case$family, case$y, weights, offset, 0L)
    # converged far past glm()'s default, so that the statistic is taken at the estimate
    base <- glm(y ~ x1 + x2, family = case$family, data = data, weights = weights, offset = offset,
                control = glm.control(epsilon = 1e-14, maxit = 100))
    # x6 and x5 make one variable of two columns: no one-column statistic
    gains <- .addition_gains(X, c(0:4, 4L), problem, 0:1, unname(coef(base)), 2:4)
    expect_identical(gains[3], Inf)
    for (v in 3:4) {
      bigger <- update(base, reformulate(c("x1", "x2", paste0("x", v)), "y"))
      expected <- if (case$family$family == "gaussian") {
        AIC(base) - AIC(bigger) + 2
      } else {
        anova(bigger, test = "Rao")$Rao[4]
      }
      expect_equal(gains[v - 2], expected, tolerance = 1e-6)
    }
  }
})

test_that("where a dispersion is estimated, an addition's gain is what its score says the deviance drops, as a likelihood", {
  # -2 log-likelihood of a fit of deviance `dev`: a function of the
  # deviance alone for these families (checked below against logLik())
  deviance_likelihood <- function(family, y, w, dev) {
    switch(family$family,
           gaussian = length(y) * (log(2 * pi * dev / length(y)) + 1) - sum(log(w)),
           inverse.gaussian = sum(w) * (1 + log(2 * pi * dev / sum(w))) + 3 * sum(log(y) * w),
           Gamma = {
             shape <- sum(w) / dev
             2 * sum(w * log(y)) + sum(w) +
               2 * sum(w) * (shape + lgamma(shape) - shape * log(shape))
           })
  }
  set.seed(16)
  n <- 91
  X <- matrix(rnorm(n * 5), n, dimnames = list(NULL, paste0("x", 1:5)))
  weights <- sample(1:3, n, replace = TRUE)
  mu <- exp(1 + 0.3 * X[, 1] - 0.2 * X[, 2] + 0.15 * X[, 3])
  cases <- list(list(family = gaussian("log"), y = rnorm(n, mu, 0.5)),
                list(family = Gamma("log"), y = rgamma(n, shape = 3, rate = 3 / mu)),
                list(family = Gamma("inverse"), y = rgamma(n, shape = 3, rate = 3 / mu)),
                list(family = inverse.gaussian("log"), y = rgamma(n, shape = 3, rate = 3 / mu)))
  data <- data.frame(X)
  for (case in cases) {
    data$y <- case$y
    problem <- glm_problem(case$family, case$y, weights, rep(0, n), 0L)
    base <- glm(y ~ x1 + x2, family = case$family, data = data, weights = weights,
                control = glm.control(epsilon = 1e-14, maxit = 100))
    label <- paste(case$family$family, case$family$link)
    expect_equal(deviance_likelihood(case$family, case$y, weights, deviance(base)),
                 -2 * as.numeric(logLik(base)), tolerance = 1e-10, label = label)
    gains <- .addition_gains(X, 0:4, problem, 0:1, unname(coef(base)), 2:4)
    for (v in 3:5) {
      bigger <- update(base, reformulate(paste0("x", c(1, 2, v)), "y"))
      # anova()'s Rao statistic: the drop in deviance the score says
      drop <- anova(bigger, test = "Rao")$Rao[4]
      expected <- -2 * as.numeric(logLik(base)) -
        deviance_likelihood(case$family, case$y, weights, deviance(base) - drop)
      expect_equal(gains[v - 2], expected, tolerance = 1e-6, label = label)
    }
  }
})

test_that("the gains of additions to a model wider than eight columns are glm()'s score statistics", {
  set.seed(12)
  n <- 91
  X <- matrix(rnorm(n * 13), n, dimnames = list(NULL, paste0("x", 1:13)))
  eta <- drop(X[, 1:3] %*% c(0.4, -0.3, 0.2))
  data <- data.frame(X)
  for (family in list(binomial(), poisson())) {
    data$y <- if (family$family == "binomial") rbinom(n, 1, plogis(eta)) else rpois(n, exp(eta / 2))
    problem <- glm_problem(family, data$y, rep(1, n), rep(0, n), 0L)
    # ten variables and the intercept: eight columns summed at once, then three
    base <- glm(reformulate(paste0("x", 1:10), "y"), family = family, data = data,
                control = glm.control(epsilon = 1e-14, maxit = 100))
    gains <- .addition_gains(X, 0:12, problem, 0:9, unname(coef(base)), 10:12)
    expected <- vapply(11:13, function(v) {
      anova(update(base, reformulate(paste0("x", c(1:10, v)), "y")), test = "Rao")$Rao[12]
    }, 1)
    expect_equal(gains, expected, tolerance = 1e-6)
  }
})

test_that("a removal's Wald statistic is b' V^-1 b over the variable's columns, V glm()'s covariance", {
  set.seed(14)
  n <- 91
  frame <- data.frame(x1 = rnorm(n), f = factor(sample(c("a", "b", "c"), n, TRUE)), x2 = rnorm(n))
  X <- cbind(x1 = frame$x1, model.matrix(~ f, frame)[, -1], x2 = frame$x2)
  groups <- c(0L, 1L, 1L, 2L)
  weights <- sample(1:3, n, replace = TRUE)
  eta <- 0.3 + 0.4 * frame$x1 + 0.5 * (frame$f == "b") - 0.2 * frame$x2
  cases <- list(list(family = binomial(), y = rbinom(n, 1, plogis(eta))),
                list(family = poisson(), y = rpois(n, exp(eta))),
                list(family = Gamma("log"), y = rgamma(n, shape = 4, rate = 4 / exp(eta))))
  for (case in cases) {
    frame$y <- case$y
    problem <- glm_problem(case$family, case$y, weights, rep(0, n), 0L)
    fit <- glm(y ~ x1 + f + x2, family = case$family, data = frame, weights = weights,
               control = glm.control(epsilon = 1e-14, maxit = 100))
    wald <- .wald_statistics(X, groups, problem, 0:2, unname(coef(fit)))
    # the factor's two coefficients are one block
    columns <- list(2, 3:4, 5)
    expected <- vapply(columns, function(j) {
      b <- coef(fit)[j]
      drop(t(b) %*% solve(vcov(fit)[j, j, drop = FALSE], b))
    }, 1)
    expect_equal(wald, expected, tolerance = 1e-6, label = case$family$family)
  }
})

test_that("a swap's gain is the score statistic at its base, with the information of the model it leaves", {
  set.seed(13)
  n <- 91
  frame <- data.frame(x1 = rnorm(n), f = factor(sample(c("a", "b", "c"), n, TRUE)), x2 = rnorm(n),
                      x3 = rnorm(n), x4 = rnorm(n))
  # the factor's two columns make one variable: taking it out drops a block
  X <- cbind(x1 = frame$x1, model.matrix(~ f, frame)[, -1], as.matrix(frame[, c("x2", "x3", "x4")]))
  groups <- c(0L, 1L, 1L, 2L, 3L, 4L)
  weights <- sample(1:3, n, replace = TRUE)
  offset <- runif(n, -0.2, 0.2)
  eta <- 0.3 + 0.7 * frame$x1 + 0.5 * (frame$f == "b") - 0.4 * frame$x2 + 0.5 * frame$x3
  cases <- list(
    list(family = binomial(), y = rbinom(n, 1, plogis(eta))),
    list(family = binomial("probit"), y = rbinom(n, 1, pnorm(eta / 2))),
    list(family = poisson(), y = rpois(n, exp(eta / 2))))
  terms <- c("x1", "f", "x2")
  for (case in cases) {
    frame$y <- case$y
    problem <- glm_problem(case$family, case$y, weights, offset, 0L)
    fit <- function(held) {
      glm(reformulate(held, "y"), family = case$family, data = frame, weights = weights,
          offset = offset, control = glm.control(epsilon = 1e-14, maxit = 100))
    }
    model <- fit(terms)
    removed <- c(-1L, 0:2)
    bases <- lapply(removed, function(r) fit(terms[seq_along(terms) - 1 != r]))
    gains <- .swap_gains(X, groups, problem, 0:2, unname(coef(model)), removed,
                         lapply(bases, function(b) unname(coef(b))), 3:4, 1L)
    # computed apart: x'r at the base's fit, over x's weighted square beyond
    # the base's columns with the model's weights (glm()'s own weights are
    # those of its last step's start)
    family <- case$family
    working_weights <- function(fit) {
      weights * family$mu.eta(fit$linear.predictors)^2 / family$variance(fitted(fit))
    }
    w <- working_weights(model)
    for (b in seq_along(bases)) {
      design <- model.matrix(bases[[b]])
      at_base <- bases[[b]]$linear.predictors
      r <- weights * (frame$y - fitted(bases[[b]])) * family$mu.eta(at_base) /
        family$variance(fitted(bases[[b]]))
      expected <- vapply(c("x3", "x4"), function(v) {
        x <- frame[[v]]
        cross <- crossprod(design, w * x)
        beyond <- sum(w * x^2) - drop(crossprod(cross, solve(crossprod(design, w * design), cross)))
        sum(x * r)^2 / beyond
      }, 1)
      expect_equal(gains[, b], unname(expected), tolerance = 1e-8)
    }
    # the model as its own base: the additions' score statistics
    expect_equal(gains[, 1], .addition_gains(X, groups, problem, 0:2, unname(coef(model)), 3:4),
                 tolerance = 1e-12)
  }
  # no estimate for least squares (its gains are exact) or beside an aliased column
  gaussian_problem <- glm_problem(gaussian(), eta + rnorm(n), weights, offset, 0L)
  expect_null(.swap_gains(X, groups, gaussian_problem, 0:2, rep(0.1, 5), -1L, list(rep(0.1, 5)),
                          3:4, 1L))
  expect_null(.swap_gains(X, groups, problem, 0:2, c(0.1, 0.1, NA, 0.1, 0.1), -1L,
                          list(c(0.1, 0.1, NA, 0.1, 0.1)), 3:4, 1L))
})

test_that("among many candidates the refinement fits the moves scores promise and ends where fitting all ends", {
  set.seed(1)
  n <- 200
  p <- 520
  X <- matrix(rnorm(n * p), n, dimnames = list(NULL, paste0("x", seq_len(p))))
  X[, 2] <- X[, 1] + 0.4 * X[, 2]
  y <- rpois(n, exp(0.3 * (4 * (X[, 1] - X[, 2]) + 0.8 * X[, 3] - 0.6 * X[, 4])))
  settings <- list(X = X, y = y, family = poisson, p_max = 6, alpha = 0.02, max_models = 200,
                   criterion = "AIC", refine = TRUE)
  # the refinement's own fits, without the sampler's after it
  old <- options(tekrin.sampler = FALSE)
  on.exit(options(old))
  scored <- do.call(tekrin, c(settings, engine = "native", threads = 1))
  # the fastglm engine gives no scores: every move is fitted
  every <- do.call(tekrin, c(settings, engine = "fastglm"))
  walked <- function(search) {
    path <- refined_of(search)$path
    vapply(seq_len(nrow(path)), function(i) {
      record <- if (path$refined[i]) refined_of(search) else search
      paste(colnames(X)[sort(record$lst_var_mat[[path$dimension[i]]][path$row[i], ])], collapse = " + ")
    }, character(1))
  }
  expect_gt(length(walked(every)), 1)
  expect_identical(walked(scored), walked(every))
  expect_identical(models(scored)$variables[1], models(every)$variables[1])
  refined <- function(search) models(search)$variables[models(search)$refined]
  expect_lt(length(refined(scored)), length(refined(every)) / 10)
  expect_true(all(refined(scored) %in% refined(every)))
})

test_that("among many candidates and weak signals the refinement also starts from small models", {
  # poisson, 100 rows, 1,000 candidates, ten true at 0.5: the search's best
  # model led the exchange to a model 117 worse by EBIC than the truth
  set.seed(5004)
  n <- 100
  p <- 1000
  X <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  truth <- round(seq(1, p, length.out = 10))
  y <- rpois(n, exp(drop(X[, truth] %*% rep(0.5, 10))))
  search <- tekrin(X, y, family = poisson(), threads = 1)
  expect_identical(search$settings$criterion, "EBIC")
  true_fit <- glm(y ~ X[, truth], family = poisson())
  true_ebic <- BIC(true_fit) + 2 * search$settings$gamma * lchoose(p, length(truth))
  expect_lte(models(search)$EBIC[1], true_ebic + 1e-6)
  path <- refined_of(search)$path
  expect_true(any(path$start > 1))

  # where the exchange cannot improve on the search's best model, it starts
  # nowhere else
  clear <- rpois(n, exp(X[, 1] - X[, 2]))
  easy <- tekrin(X, clear, family = poisson(), threads = 1)
  expect_identical(unique(refined_of(easy)$path$start), 1L)
  expect_setequal(strsplit(models(easy)$variables[1], " + ", fixed = TRUE)[[1]], c("x1", "x2"))
})

# Every model a search fitted holds the margins of each of its interactions.
respects_margins <- function(search) {
  margins <- term_margins(data_of(search)$terms)
  records <- Filter(Negate(is.null), list(search, refined_of(search)))
  all(vapply(records, function(record) {
    all(vapply(record$lst_var_mat, function(models) {
      all(apply(models, 1, function(m) all(unlist(margins[m]) + 1L %in% m)))
    }, logical(1)))
  }, logical(1)))
}

test_that("an interaction enters only beside its margins, unless marginality = FALSE", {
  formula <- breaks ~ wool + tension + wool:tension
  with_margins <- tekrin(formula, data = warpbreaks, family = poisson, threads = 1)
  expect_true(respects_margins(with_margins))
  expect_setequal(models(with_margins)$variables[models(with_margins)$dimension > 0],
                  c("wool", "tension", "wool + tension", "wool + tension + wool:tension"))
  without <- tekrin(formula, data = warpbreaks, family = poisson, marginality = FALSE, threads = 1)
  expect_false(respects_margins(without))
  expect_true("wool + wool:tension" %in% models(without)$variables)

  wide <- tekrin(medv ~ (crim + nox + rm + age)^2, data = MASS::Boston, family = gaussian,
                 p_max = 4, alpha = 0.5, threads = 1)
  expect_true(respects_margins(wide))
  expect_gt(sum(models(wide)$refined), 0)
})

test_that("under margins the search counts the models that keep them, and fits them all when they fit", {
  # every subset of the terms that keeps each interaction beside its margins,
  # by size, counted apart
  marginal_counts <- function(formula, max_size) {
    terms <- terms(formula)
    labels <- attr(terms, "term.labels")
    margins <- term_margins(terms)
    subsets <- as.matrix(expand.grid(rep(list(c(FALSE, TRUE)), length(labels))))
    keeps <- apply(subsets, 1, function(held) {
      all(vapply(which(held), function(v) all(held[margins[[v]] + 1L]), logical(1)))
    })
    tabulate(rowSums(subsets[keeps, , drop = FALSE]) + 1L, nbins = max_size + 1L)
  }
  for (formula in list(y ~ (a + b + c + d)^3, y ~ (a + b + c + d + e)^2, y ~ a * b + c)) {
    p <- length(attr(terms(formula), "term.labels"))
    counts <- .marginal_model_counts(term_margins(terms(formula)), p, Inf)
    expect_equal(counts, marginal_counts(formula, p), label = deparse1(formula))
    # only up to a size, and none past a ceiling on the count
    expect_equal(.marginal_model_counts(term_margins(terms(formula)), 2L, Inf),
                 marginal_counts(formula, p)[1:3])
    expect_null(.marginal_model_counts(term_margins(terms(formula)), p, sum(counts) - 1))
  }
  # four factors of the solder data and their pairs: 1,024 subsets of which
  # these keep their margins, each fitted by glm()
  solder <- rpart::solder
  formula <- skips ~ (Opening + Solder + Mask + Panel)^2
  search <- tekrin(formula, data = solder, family = poisson, criterion = "AIC", threads = 1)
  expect_true(settings_of(search)$exhaustive)
  table <- models(search)
  expect_identical(nrow(table), as.integer(sum(marginal_counts(formula, 10))))
  best <- glm(reformulate(strsplit(table$variables[1], " + ", fixed = TRUE)[[1]], "skips"),
              poisson, solder)
  expect_equal(table$AIC[1], AIC(best), tolerance = 1e-8)
  # the five factors and their pairs: 1,450 models, where every subset of
  # the 15 terms would not fit the budget
  five <- tekrin(skips ~ (Opening + Solder + Mask + PadType + Panel)^2, data = solder,
                 family = poisson, criterion = "AIC", threads = 1)
  expect_true(settings_of(five)$exhaustive)
  expect_identical(nrow(models(five)), 1450L)
})

# coef() of the search and of the refitted glm, and their AICs, for every
# fitted model of a search.
expect_refits_agree <- function(search) {
  table <- models(search)
  ranked <- table[!is.na(table$delta), ]
  for (k in seq_len(nrow(ranked))) {
    model <- get_model(search, rank = k)
    expect_equal(unname(coef(search, rank = k)), unname(coef(model)),
                 tolerance = glm_precision$coefficients)
    expect_equal(AIC(model), ranked$AIC[k], tolerance = 1e-8)
  }
}

test_that("get_model() refits exactly the model the search fitted", {
  formula <- breaks ~ wool + tension + wool:tension
  for (marginality in c(TRUE, FALSE)) {
    expect_refits_agree(tekrin(formula, data = warpbreaks, family = poisson,
                               marginality = marginality, threads = 1))
  }
  data <- births()
  expect_refits_agree(tekrin(low ~ poly(age, 2) + race + lwt, data = data, threads = 1))
  expect_refits_agree(tekrin(low ~ age * race + lwt, data = data, marginality = FALSE,
                             threads = 1))
})

test_that("the settings left to the search follow the problem and the budget", {
  cases <- list(
    # every model of every size fits: all of them, by BIC (8 <= sqrt(189))
    list(p = 8, n = 189, given = list(), p_max = 8L, alpha = 1, max_models = Inf,
         exhaustive = TRUE, criterion = "BIC", prune = FALSE),
    # p_max given and cheap: every model up to it
    list(p = 30, n = 500, given = list(p_max = 3), p_max = 3L, alpha = 1, max_models = Inf,
         exhaustive = TRUE, criterion = "EBIC", prune = FALSE),
    # past the budget: about 40 kept variables, the budget over the dimensions,
    # candidates screened by score
    list(p = 2000, n = 1000, given = list(), p_max = 998L, alpha = 0.02,
         max_models = floor((2e5 - 2000) / 9), exhaustive = FALSE, criterion = "EBIC",
         prune = TRUE),
    list(p = 100, n = 500, given = list(p_max = 5), p_max = 5L, alpha = 0.3,
         max_models = floor((2e5 - 100) / 4), exhaustive = FALSE, criterion = "EBIC",
         prune = TRUE),
    # alpha given: never every model, but the same criterion, and every
    # candidate fitted
    list(p = 8, n = 189, given = list(alpha = 0.5), p_max = 8L, alpha = 0.5,
         max_models = floor((2e5 - 8) / 7), exhaustive = FALSE, criterion = "BIC",
         prune = FALSE),
    # a model can have no more parameters than observations; p >= n: gamma 1
    list(p = 12, n = 6, given = list(), p_max = 4L, alpha = 1, max_models = Inf,
         exhaustive = TRUE, criterion = "EBIC", prune = FALSE),
    # past 1,000 rows a fit counts as n / 1,000: 65,535 models of 5,000 rows
    # are too many, unless they are least squares from cross-products; the
    # criterion is the same either way
    list(p = 16, n = 5000, given = list(), p_max = 16L, alpha = 0.3,
         max_models = floor((2e5 - 16) / 9), exhaustive = FALSE, criterion = "BIC", prune = TRUE),
    list(p = 16, n = 5000, given = list(), passes_rows = FALSE, p_max = 16L, alpha = 1,
         max_models = Inf, exhaustive = TRUE, criterion = "BIC", prune = FALSE),
    # a fit's work grows with its columns squared: every model of 17
    # variables is too much, and of 16 factors of three columns each
    list(p = 17, n = 500, given = list(), p_max = 17L, alpha = 0.3,
         max_models = floor((2e5 - 17) / 9), exhaustive = FALSE, criterion = "BIC", prune = TRUE),
    list(p = 16, n = 500, given = list(), columns = 3, p_max = 16L, alpha = 0.3,
         max_models = floor((2e5 - 16) / 9), exhaustive = FALSE, criterion = "BIC", prune = TRUE))
  for (case in cases) {
    settings <- search_settings_of(c(case$given, list(threads = 1)))
    planned <- plan_search(settings, case$p, case$n, passes_rows = !isFALSE(case$passes_rows),
                           columns = if (is.null(case$columns)) 1 else case$columns)
    fields <- c("p_max", "alpha", "max_models", "exhaustive", "criterion", "prune")
    expect_identical(planned[fields], case[fields],
                     label = paste(case$p, names(case$given)))
    # EBIC's gamma: 2 - log(n) / log(p), kept within [0, 1]
    expect_equal(planned$gamma, min(1, max(0, 2 - log(case$n) / log(case$p))))
    # a chosen alpha caps the later dimensions' kept models where it screens them
    expect_identical(planned$kept_as_first, case$prune)
  }
  # the stopping rule comes with a p_max left to the search past the budget
  expect_identical(plan_search(search_settings_of(list(threads = 1)), 2000, 1000)$patience, 2L)
  expect_identical(plan_search(search_settings_of(list(p_max = 5, threads = 1)), 2000, 1000)$patience,
                   0L)
})

test_that("alpha, p_max and max_models given keep the specified search", {
  X <- pima_X()
  y <- pima_y()
  calls <- list(
    list(p_max = 4, alpha = 0.9, max_models = "pairs", seed = 5),
    list(p_max = 3, alpha = 0.5, max_models = "pairs", seed = 1),
    list(p_max = 4, alpha = 1, max_models = "pairs", seed = -1))
  for (call in calls) {
    searched <- do.call(tekrin, c(list(X = X, y = y, threads = 1), call))
    registered <- .tekrin_search(X, y, as.integer(call$p_max), binomial(), 0L, call$alpha, FALSE,
                                 as.integer(call$seed))
    same <- c("lst_var_mat", "lst_selected_models", "lst_index_selected_models",
              "vec_selected_variables_dimension_1", "y", "p_max", "alpha", "method")
    expect_identical(unclass(searched)[same], unclass(registered)[same])
    # X as the caller gave it, not copied without its names
    expect_identical(searched$X, X)
    expect_identical(unname(searched$X), registered$X)
    for (part in c("lst_AIC", "lst_estimated_beta")) {
      expect_equal(searched[[part]], registered[[part]], tolerance = glm_precision$coefficients)
    }
    expect_equal(searched$lst_p_value, registered$lst_p_value, tolerance = glm_precision$p_value)
  }
  # a numeric cap: the subsamples are those of the building blocks
  capped <- tekrin(X, y, p_max = 4, alpha = 1, max_models = 10, seed = 4, threads = 1)
  expect_identical(capped$lst_var_mat,
                   replay_search(X, y, 4, NULL, 0L, 1, 4L, cap = 10)$lst_var_mat)
})

test_that("a subset of candidate names only says it chose rows, and that `rule` restricts models", {
  data <- births()
  expect_message(by_rows <- tekrin(low ~ age + lwt + smoke + ui, data = data,
                                   subset = !(smoke & ui), threads = 1),
                 "`subset = !(smoke & ui)` chooses rows, as in glm(): it left out 13 observations",
                 fixed = TRUE)
  # the rows glm() would fit on
  expect_identical(nobs(get_model(by_rows, dimension = 0)),
                   nrow(subset(data, !(smoke & ui))))
  # a filter on other columns, or one that leaves every row, says nothing
  expect_silent(tekrin(low ~ age + lwt + smoke, data = data, subset = race != 3, threads = 1))
  expect_silent(tekrin(low ~ age + lwt + smoke + ui, data = data, subset = smoke | !smoke,
                       threads = 1))
})

test_that("misspelt and unnamed settings are refused by their own names", {
  data <- births()
  expect_error(tekrin(low ~ age + lwt, data = data, alhpa = 0.3),
               "unused argument: `alhpa` (did you mean `alpha`?)", fixed = TRUE,
               class = "tekrin_bad_input")
  expect_error(search_settings_of(list(3)), "every setting must be named",
               class = "tekrin_bad_input")
  # another package's words lead to tekrin's own, not to a near spelling
  # (`fixed` is nearest `refine`)
  peers <- list(list(fixed = ~ age, to = "`keep` puts variables in every model"),
                list(rank = "AICc", to = "models are ranked by `criterion`"),
                list(m.lim = c(0, 3), to = "`p_min` and `p_max` are the smallest and largest"),
                list(m.min = 1, to = "`p_min` is the smallest size"),
                list(nvmax = 3, to = "`p_max`"),
                list(trace = TRUE, to = "`verbose`"))
  for (peer in peers) {
    expect_error(do.call(tekrin, c(list(low ~ age + lwt, data = data), peer[1])),
                 sprintf("unused argument: `%s` (%s", names(peer)[1], peer$to), fixed = TRUE,
                 class = "tekrin_bad_input")
  }
  for (bad in list(0, NA, "many", c(10, 20))) {
    expect_error(tekrin(pima_X(), pima_y(), budget = bad), "`budget` must be a number of fits",
                 class = "tekrin_bad_input")
  }
  expect_error(tekrin(pima_X(), pima_y(), refine = NA), "`refine` must be TRUE or FALSE")
  expect_error(tekrin(low ~ age, data = data, marginality = "yes"),
               "`marginality` must be TRUE or FALSE")
})

test_that("p_min ranks only the models of at least that size, as an enumeration by glm() does", {
  data <- births()
  terms <- c("age", "lwt", "smoke", "ht", "ui")
  search <- tekrin(reformulate(terms, "low"), data = data, p_min = 2, criterion = "AIC", threads = 1)
  subsets <- unlist(lapply(2:5, function(k) combn(terms, k, simplify = FALSE)), recursive = FALSE)
  aic <- vapply(subsets, function(s) AIC(glm(reformulate(s, "low"), binomial, data)), 1)
  weight <- exp(-(aic - min(aic)) / 2)
  weight <- weight / sum(weight)
  table <- models(search)
  ranked <- table[!is.na(table$delta), ]
  expect_true(all(ranked$dimension >= 2))
  at <- match(ranked$variables, vapply(subsets, paste, "", collapse = " + "))
  expect_false(anyNA(at))
  expect_equal(ranked$weight, weight[at], tolerance = 1e-8)
  # the smaller models were fitted, for the search to grow from, and weigh nothing
  expect_true(all(table$weight[table$dimension < 2] == 0))
  expect_identical(length(formula(get_model(search))[[3]]) > 1, TRUE)
  expect_equal(AIC(search), min(aic), tolerance = 1e-8)
  expect_true(any(grepl("models of fewer than 2 variables are fitted, not ranked: p_min = 2",
                        capture.output(print(search)), fixed = TRUE)))
  importance <- variable_importance(search)
  for (v in terms) {
    held <- vapply(subsets, function(s) v %in% s, TRUE)
    expect_equal(importance$importance[importance$variable == v], sum(weight[held]),
                 tolerance = 1e-8)
  }
  expect_error(tekrin(low ~ age + lwt, data = data, p_min = 3, p_max = 2),
               "`p_min` (3) must be at most `p_max` (2)", fixed = TRUE)
  expect_error(tekrin(low ~ age + lwt, data = data, p_min = 3),
               "must be at most the largest model the search fits, 2 variables", fixed = TRUE)
  expect_error(tekrin(low ~ age + lwt, data = data, p_min = -1), "`p_min` must be a whole number")
})
