# One real data set per family, searched with every link the native engine
# fits; models that glm() or either engine cannot fit are compared by flag.
engine_cases <- list(
  list(formula = type ~ npreg + glu + bmi + ped + age, data = MASS::Pima.tr, family = binomial,
       links = c("logit", "probit", "cloglog", "cauchit")),
  list(formula = low ~ smoke + ht + ui + ptl + age, data = MASS::birthwt, family = binomial,
       links = "log"),
  list(formula = Days ~ Eth + Sex + Age + Lrn, data = MASS::quine, family = poisson,
       links = c("log", "identity", "sqrt")),
  list(formula = mpg ~ wt + hp + qsec + factor(cyl), data = mtcars, family = gaussian,
       links = c("identity", "log", "inverse")),
  list(formula = mpg ~ wt + hp + qsec + factor(cyl), data = mtcars, family = Gamma,
       links = c("inverse", "identity", "log")),
  list(formula = mpg ~ wt + hp + qsec + factor(cyl), data = mtcars, family = inverse.gaussian,
       links = c("1/mu^2", "inverse", "identity", "log"))
)

test_that("the C++ family table is the one R reads, and every row of it is tested above", {
  table <- .native_families()
  expect_identical(anyDuplicated(table), 0L)
  for (i in seq_len(nrow(table))) {
    # each row names one of R's own families with a link its constructor
    # takes, and that family is routed to the native engine
    constructor <- get(table$family[i], mode = "function", envir = asNamespace("stats"))
    family <- constructor(link = table$link[i])
    expect_identical(c(family$family, family$link), c(table$family[i], table$link[i]))
    expect_true(native_fits_family(family))
  }
  tested <- do.call(rbind, lapply(engine_cases, function(case) {
    data.frame(family = case$family()$family, link = case$links)
  }))
  expect_setequal(paste(tested$family, tested$link), paste(table$family, table$link))
  expect_false(native_fits_family(quasipoisson()))
})

test_that("every family and link agrees with the fastglm path and with glm()", {
  for (case in engine_cases) {
    for (link in case$links) {
      family <- case$family(link = link)
      run <- function(engine) {
        suppressWarnings(tekrin(case$formula, data = case$data, family = family, p_max = 3,
                                alpha = 1, engine = engine, threads = 1))
      }
      native <- run("native")
      fastglm <- run("fastglm")
      expect_identical(settings_of(native)$engine, "native")
      # Started from the models they extend, native fits can succeed where
      # fastglm's (and glm()'s) own start fails; never the other way. Where
      # the engines fitted the same candidates, they agree model by model.
      compared <- 0
      for (d in seq_along(native$lst_AIC)) {
        if (!identical(native$lst_var_mat[[d]], fastglm$lst_var_mat[d][[1]])) break
        flags <- dimensions_of(native)$flags[[d]]
        fastglm_flags <- dimensions_of(fastglm)$flags[[d]]
        expect_true(all(flags[, "fitted"] >= fastglm_flags[, "fitted"]))
        both <- flags[, "converged"] == 1 & fastglm_flags[, "converged"] == 1
        compared <- compared + sum(both)
        expect_equal(native$lst_AIC[[d]][both, 1], fastglm$lst_AIC[[d]][both, 1], tolerance = 1e-8)
        expect_equal(native$lst_estimated_beta[[d]][both, ], fastglm$lst_estimated_beta[[d]][both, ],
                     tolerance = glm_precision$coefficients)
        # fastglm, like glm(), takes standard errors from the weights of its
        # last step, a step behind the estimate: p-values agree to its precision
        expect_equal(native$lst_p_value[[d]][both, ], fastglm$lst_p_value[[d]][both, ],
                     tolerance = 1e-2)
        if (all(flags[, "fitted"] == fastglm_flags[, "fitted"])) {
          expect_identical(native$lst_selected_models[[d]], fastglm$lst_selected_models[[d]])
        }
      }
      expect_gt(compared, 0)

      # The one-variable models against glm(), where glm() fits them.
      labels <- variable_labels(native)
      for (j in seq_along(labels)) {
        fit <- tryCatch(suppressWarnings(exact_glm(reformulate(labels[j], case$formula[[2]]),
                                                   data = case$data, family = family)),
                        error = function(e) NULL)
        if (is.null(fit) || !fit$converged || dimensions_of(native)$flags[[1]][j, "fitted"] == 0) next
        used <- seq_along(coef(fit))
        expect_equal(native$lst_AIC[[1]][j, 1], AIC(fit), tolerance = glm_precision$aic)
        expect_equal(native$lst_estimated_beta[[1]][j, used], unname(coef(fit)),
                     tolerance = glm_precision$coefficients)
        expect_equal(native$lst_p_value[[1]][j, used], unname(summary(fit)$coefficients[, 4]),
                     tolerance = glm_precision$p_value)
      }
    }
  }
})

test_that("the result is the same for one and two threads", {
  X <- pima_X()
  y <- pima_y()
  one <- tekrin(X, y, p_max = 4, alpha = 0.9, threads = 1)
  two <- tekrin(X, y, p_max = 4, alpha = 0.9, threads = 2)
  two$call <- one$call
  expect_identical(two, one)
  old <- options(tekrin.threads = 2)
  on.exit(options(old))
  by_option <- tekrin(X, y, p_max = 4, alpha = 0.9)
  by_option$call <- one$call
  expect_identical(by_option, one)
})

test_that("a model fits the same alone or after others from the same start", {
  # One-variable models from the null model's fit reuse the first one's pass
  # at that start; a model from another start must not.
  X <- pima_X()
  y <- pima_y()
  for (family in list(binomial(), poisson())) {
    problem <- glm_problem(family, y, NULL, NULL, 0L)
    null <- problem$null$coefficients
    variables <- matrix(c(0:6, 2), ncol = 1)
    start <- cbind(null, c(rep(0, 7), 0.01))
    together <- .native_fits(X, 0:6, problem, variables, 2, start, 1L, NULL)
    for (i in c(1, 5, 8)) {
      alone <- .native_fits(X, 0:6, problem, variables[i, , drop = FALSE], 2,
                            start[i, , drop = FALSE], 1L, NULL)
      for (part in c("aic", "beta", "p_value", "flags")) {
        expect_identical(together[[part]][i, , drop = FALSE], alone[[part]])
      }
    }
  }
})

test_that("one-pass fits are glm()'s, with unit weights and without", {
  # the binomial-logit and the Gamma-log fit a step a pass; with every
  # weight 1 the logistic sums its deviance over blocks of rows, row by row
  # otherwise (532 rows)
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  boston <- MASS::Boston
  cases <- list(
    list(formula = type ~ ., data = pima, family = binomial(), always = character()),
    # the value per room, the number of rooms an offset
    list(formula = medv ~ crim + nox + lstat + ptratio + offset(log(rm)), data = boston,
         family = Gamma("log"), always = "offset(log(rm))"))
  for (case in cases) for (unit in c(TRUE, FALSE)) {
    w <- if (unit) NULL else rep(1:3, length.out = nrow(case$data))
    search <- tekrin(case$formula, data = case$data, family = case$family, weights = w,
                     p_max = 2, alpha = 1, threads = 1)
    expect_identical(settings_of(search)$engine, "native")
    expect_fits_match_glm(search, all.vars(case$formula)[1], case$data, case$family, weights = w,
                          always = case$always)
  }
})

# Pima measurements beside a constant, a copy of glu and glu + 2 bmi.
degenerate_X <- function() {
  X <- pima_X()[, c("glu", "bmi", "age")]
  cbind(X, one = 1, glu_again = X[, "glu"], sum = X[, "glu"] + 2 * X[, "bmi"])
}

test_that("aliased columns are NA as glm() has them, the rest are glm()'s numbers", {
  # near_glu is glu moved by a millionth of its spread: not aliased, but
  # too near glu for the normal equations, so its models take the QR path
  set.seed(5)
  X <- degenerate_X()
  X <- cbind(X, near_glu = X[, "glu"] + 1e-6 * sd(X[, "glu"]) * rnorm(nrow(X)))
  cases <- list(list(family = binomial(), y = pima_y()),
                list(family = gaussian(), y = MASS::Pima.tr$bp))
  models <- list(c("one", "glu"), c("glu", "glu_again"), c("glu", "bmi", "sum"),
                 c("sum", "glu", "bmi"), c("bmi", "sum", "age", "glu"), c("glu", "near_glu"),
                 c("bmi", "near_glu", "glu"))
  for (case in cases) for (i in seq_along(models)) {
    y <- case$y
    # one variable of all the model's columns: a constant or copied
    # candidate alone would be left out before the search
    search <- tekrin(X[, models[[i]]], y, family = case$family, groups = rep(1, length(models[[i]])),
                     threads = 1)
    d <- 1L
    fit <- exact_glm(y ~ X[, models[[i]]], family = case$family)
    expect_equal(search$lst_AIC[[d]][1, 1], AIC(fit), tolerance = 1e-8)
    expect_identical(is.na(search$lst_estimated_beta[[d]][1, ]), is.na(unname(coef(fit))))
    expect_equal(search$lst_estimated_beta[[d]][1, ], unname(coef(fit)), tolerance = glm_precision$coefficients)
    p_value <- rep(NA_real_, length(coef(fit)))
    p_value[!is.na(coef(fit))] <- summary(fit)$coefficients[, 4]
    expect_equal(search$lst_p_value[[d]][1, ], p_value, tolerance = glm_precision$p_value)
    expect_identical(unname(dimensions_of(search)$flags[[d]][1, "rank"]), fit$rank)
  }
})

test_that("fits that stop short or at the boundary are flagged, warned once per kind", {
  # glu separates the classes of this subset completely
  data <- MASS::Pima.tr[order(MASS::Pima.tr$glu), ]
  data$type <- factor(seq_len(nrow(data)) > 150, labels = c("No", "Yes"))
  search <- NULL
  warnings <- character()
  withCallingHandlers(
    search <- tekrin(type ~ glu + bmi + age + npreg, data = data, p_max = 2, alpha = 1,
                     threads = 1),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  # glm() warns of the same models, and gives up on the same ones
  verdicts <- do.call(rbind, lapply(seq_along(search$lst_AIC), function(d) {
    t(apply(search$lst_var_mat[[d]], 1, function(row) {
      terms <- variable_labels(search)[row]
      caught <- FALSE
      fit <- withCallingHandlers(glm(reformulate(terms, "type"), data = data, family = binomial()),
                                 warning = function(w) {
                                   caught <<- caught || grepl("fitted probabilities numerically 0 or 1",
                                                              conditionMessage(w))
                                   invokeRestart("muffleWarning")
                                 })
      c(boundary = caught, converged = fit$converged)
    }))
  }))
  flags <- do.call(rbind, dimensions_of(search)$flags)
  expect_gt(sum(verdicts[, "boundary"]), 0)
  expect_gt(sum(!verdicts[, "converged"]), 0)
  expect_identical(unname(flags[, "boundary"]), as.integer(verdicts[, "boundary"]))
  expect_identical(unname(flags[, "converged"]), as.integer(verdicts[, "converged"]))
  fitted_labels <- unlist(lapply(search$lst_var_mat, function(models) {
    apply(models, 1, function(row) paste(variable_labels(search)[row], collapse = " + "))
  }))
  first_of <- function(which) {
    first <- which(which)[1]
    sprintf("%s (dimension %d)", fitted_labels[first], if (first > 4) 2L else 1L)
  }
  expect_identical(warnings, c(
    sprintf("%d of 10 models did not converge; the first: %s", sum(!verdicts[, "converged"]),
            first_of(!verdicts[, "converged"])),
    sprintf("%d of 10 models have fitted probabilities numerically 0 or 1; the first: %s",
            sum(verdicts[, "boundary"]), first_of(verdicts[, "boundary"]))))

  # Two iterations are too few for any of these models to converge.
  problem <- tekrin:::glm_problem(binomial(), pima_y(), NULL, NULL, 0L)
  problem$maxit <- 2L
  short <- tekrin:::.native_fits(pima_X(), 0:6, problem, cbind(0:6, c(1:6, 0)), 3, NULL, 1, NULL)
  expect_identical(unname(short$flags[, "converged"]), rep(0L, 7))
  expect_identical(unname(short$flags[, "fitted"]), rep(1L, 7))
})

test_that("a model that cannot be fitted gets no AIC and a flag, and the search goes on", {
  # glm() finds no valid coefficients for Eth + Age with an identity link
  # from its own start, and neither does fastglm
  expect_error(suppressWarnings(glm(Days ~ Eth + Age, data = MASS::quine,
                                   family = poisson("identity"))))
  expect_warning(
    search <- tekrin(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine,
                     family = poisson("identity"), p_max = 3, alpha = 1, engine = "fastglm"),
    "^[0-9]+ of [0-9]+ models could not be fitted: .*; the first: Eth \\+ Age \\(dimension 2\\)$")
  unfitted <- unlist(lapply(dimensions_of(search)$flags, function(f) f[, "fitted"] == 0))
  expect_identical(is.nan(unlist(search$lst_AIC)), unfitted)
  row <- which(apply(search$lst_var_mat[[2]], 1, identical, c(1L, 3L)))
  expect_true(is.nan(search$lst_AIC[[2]][row, 1]))
  expect_identical(unname(dimensions_of(search)$flags[[2]][row, "fitted"]), 0L)
  expect_false(row %in% search$lst_index_selected_models[[2]])
  expect_length(search$lst_AIC, 3)

  # The native engine from glm()'s own start fails the same way; the search
  # starts it from the model it extends instead, and reaches what glm()
  # reaches from valid starting values.
  data <- MASS::quine
  X <- model.matrix(~ Eth + Age, data)[, -1]
  problem <- glm_problem(poisson("identity"), data$Days, NULL, NULL, 0L)
  cold <- .native_fits(X, c(0L, 1L, 1L, 1L), problem, cbind(0, 1), 5, NULL, 1L, NULL)
  expect_identical(unname(cold$flags[, "fitted"]), 0L)
  native <- suppressWarnings(tekrin(Days ~ Eth + Sex + Age + Lrn, data = data,
                                    family = poisson("identity"), p_max = 3, alpha = 1,
                                    threads = 1))
  row <- which(apply(native$lst_var_mat[[2]], 1, identical, c(1L, 3L)))
  started <- glm(Days ~ Eth + Age, data = data, family = poisson("identity"),
                 start = c(mean(data$Days), 0, 0, 0, 0))
  expect_equal(native$lst_AIC[[2]][row, 1], AIC(started), tolerance = glm_precision$aic)
  expect_equal(native$lst_estimated_beta[[2]][row, ], unname(coef(started)),
               tolerance = glm_precision$coefficients)
})

test_that("families the native engine does not fit go to fastglm, or are refused", {
  X <- pima_X()
  y <- pima_y()
  negative_binomial <- MASS::negative.binomial(theta = 2)
  expect_identical(settings_of(tekrin(X, y, p_max = 1, family = negative_binomial))$engine,
                   "fastglm")
  expect_identical(settings_of(tekrin(X, y, p_max = 1, method = 2))$engine, "fastglm")
  # a binomial family whose functions were changed is not R's own
  expect_identical(settings_of(tekrin(X, y, p_max = 1, family = nan_aic_family(0)))$engine,
                   "fastglm")
  expect_identical(settings_of(tekrin(X, y, p_max = 1, family = poisson("sqrt")))$engine, "native")
  expect_error(tekrin(X, y, family = negative_binomial, engine = "native"),
               paste("does not fit the Negative Binomial(2) family with the log link; it fits",
                     "R's own families binomial (logit, probit, cloglog, cauchit, log); poisson"),
               fixed = TRUE)
  expect_error(tekrin(X, y, method = 2, engine = "native"), "`method` must be 0 (it is 2)",
               fixed = TRUE)
  # fastglm is only suggested: where it is missing, its engine says so
  local({
    installed <- getFromNamespace("fastglm_installed", "tekrin")
    assignInNamespace("fastglm_installed", function() FALSE, "tekrin")
    on.exit(assignInNamespace("fastglm_installed", installed, "tekrin"))
    missing <- 'needs the fastglm package: install.packages("fastglm")'
    expect_error(tekrin(X, y, engine = "fastglm"), missing, fixed = TRUE, class = "tekrin_bad_input")
    expect_error(tekrin(X, y, p_max = 1, family = negative_binomial),
                 paste("no engine fits the Negative Binomial(2) family with the log link:",
                       '`engine = "fastglm"`', missing), fixed = TRUE)
    expect_error(tekrin(X, y, p_max = 1, method = 2), "link and `method = 2`: `engine", fixed = TRUE)
    expect_identical(settings_of(tekrin(X, y, p_max = 1))$engine, "native")
  })
  for (bad in list("nat", c("native", "fastglm"), 1, NA)) {
    expect_error(tekrin(X, y, engine = bad), '`engine` must be "auto", "native", "negbin" or "fastglm"',
                 fixed = TRUE)
  }
  for (bad in list(0, 1.5, "2", NA, c(1, 2))) {
    expect_error(tekrin(X, y, threads = bad), "`threads` must be a whole number of at least 1",
                 fixed = TRUE)
  }
})

test_that("separated fits read not converged, as glm() says, and print marks them", {
  for (engine in c("native", "fastglm")) {
    search <- suppressWarnings(tekrin(am ~ wt + gear + hp + qsec, data = mtcars, threads = 1,
                                      engine = engine, criterion = "AIC"))
    table <- models(search)
    table <- table[table$dimension > 0, ]
    for (i in seq_len(nrow(table))) {
      terms <- strsplit(table$variables[i], " + ", fixed = TRUE)[[1]]
      fit <- suppressWarnings(glm(reformulate(terms, "am"), family = binomial, data = mtcars))
      expect_identical(table$converged[i], fit$converged, label = paste(engine, table$variables[i]))
    }
    # the native engine's numbers are glm()'s even where no estimate is
    # finite: such a fit goes glm()'s own way from glm()'s own start
    if (engine == "native") {
      ranked <- models(search)
      for (rank in seq_len(nrow(ranked))) {
        fit <- suppressWarnings(get_model(search, rank = rank))
        expect_equal(coef(search, rank = rank), coef(fit), tolerance = 1e-6,
                     label = paste("coefficients of", ranked$variables[rank]))
        expect_equal(ranked$AIC[rank], AIC(fit), tolerance = 1e-8)
      }
    }
    expect_false(table$converged[1])
    printed <- capture.output(print(search))
    expect_true(any(grepl("[not converged, boundary]", printed, fixed = TRUE)))
    expect_true(any(grepl("Some of its fitted probabilities are numerically 0 or 1", printed,
                          fixed = TRUE)))
  }
})
