# Model averaging against the glm() fits of the same models, weighted by
# hand from their AICs.

test_that("the averages and their unconditional errors match a hand computation from glm()", {
  data <- MASS::birthwt
  data$race <- factor(data$race, labels = c("white", "black", "other"))
  search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht, data = data, threads = 1, criterion = "AIC")
  average <- model_average(search, delta <= 4)
  table <- models(search)
  set <- table[table$dimension > 0 & table$delta <= 4, ]
  expect_identical(nrow(average$models), nrow(set))

  fits <- lapply(set$variables, function(v) {
    glm(reformulate(strsplit(v, " + ", fixed = TRUE)[[1]], "low"), binomial, data)
  })
  aic <- vapply(fits, AIC, numeric(1))
  w <- exp(-(aic - min(aic)) / 2)
  w <- w / sum(w)
  expect_equal(average$models$weight, w, tolerance = 1e-6)
  terms <- names(coef(glm(low ~ age + lwt + race + smoke + ptl + ht, binomial, data)))
  for (term in terms) {
    b <- vapply(fits, function(f) if (term %in% names(coef(f))) coef(f)[[term]] else 0, 1)
    se <- vapply(fits, function(f) {
      if (term %in% names(coef(f))) sqrt(vcov(f)[term, term]) else 0
    }, 1)
    has <- vapply(fits, function(f) term %in% names(coef(f)), TRUE)
    if (!any(has)) {
      expect_false(term %in% names(coef(average)))
      next
    }
    full <- sum(w * b)
    expect_equal(coef(average)[[term]], full, tolerance = 1e-6)
    # the covariances come at the estimates, glm()'s at the weights of its
    # last step, one step behind: they agree to glm()'s own tolerance
    expect_equal(average$se[[term]], sqrt(sum(w * (se^2 + (b - full)^2))), tolerance = 1e-5)
    wc <- w[has] / sum(w[has])
    conditional <- sum(wc * b[has])
    expect_equal(coef(average, full = FALSE)[[term]], conditional, tolerance = 1e-6)
    expect_equal(average$conditional_se[[term]],
                 sqrt(sum(wc * (se[has]^2 + (b[has] - conditional)^2))), tolerance = 1e-5)
    expect_equal(average$importance[[term]], sum(w[has]), tolerance = 1e-6)
  }
  limits <- confint(average, "smoke", level = 0.9)
  expect_equal(unname(limits[1, ]), coef(average)[["smoke"]] + c(-1, 1) * qnorm(0.95) *
                 average$se[["smoke"]], tolerance = 1e-10)

  links <- vapply(fits, function(f) predict(f, data[1:5, ]), numeric(5))
  errors <- vapply(fits, function(f) predict(f, data[1:5, ], se.fit = TRUE)$se.fit, numeric(5))
  predicted <- predict(average, data[1:5, ], se.fit = TRUE)
  expect_equal(predicted$fit, drop(links %*% w), tolerance = 1e-6)
  expect_equal(predicted$se.fit,
               sqrt(drop((errors^2 + (links - drop(links %*% w))^2) %*% w)), tolerance = 1e-5)
})

test_that("a model's covariance and p-values are vcov() and summary() of its glm, a separated one's too", {
  titanic <- as.data.frame(Titanic)
  search <- tekrin(Survived ~ (Class + Sex + Age)^2, data = titanic, weights = Freq,
                   criterion = "AIC", threads = 1)
  table <- models(search)
  # the widest model's Class:Age terms run off to infinity (a cell with no
  # deaths); its standard errors are where glm() stopped, taken as glm()
  # takes them, from its last step. A converged model's p-values in the
  # record come from the fit the search made, from another start: glm()'s
  # to its tolerance.
  cases <- list(list(terms = c("Class", "Sex", "Age", "Class:Sex", "Class:Age", "Sex:Age"),
                     tolerance = 1e-8),
                list(terms = c("Class", "Sex", "Age", "Class:Sex"), tolerance = 1e-4))
  for (case in cases) {
    terms <- case$terms
    fit <- suppressWarnings(glm(reformulate(terms, "Survived"), binomial, titanic, weights = Freq))
    label <- paste(terms, collapse = " + ")
    model <- table[table$variables == label, ]
    single <- model_average(search, variables == label)
    used <- names(coef(fit))[!is.na(coef(fit))]
    covariance <- average_covariances(single, 1)[[1]]
    expect_equal(covariance[used, used], vcov(fit)[used, used], tolerance = 1e-8)
    p_value <- search$lst_p_value[[model$dimension]][model$row, ]
    expect_equal(p_value[!is.na(p_value)], unname(summary(fit)$coefficients[, 4]),
                 tolerance = case$tolerance)
  }
})

test_that("an average the memory left cannot hold is refused before any model's covariance is made", {
  search <- tekrin(type ~ npreg + glu + bp, data = MASS::Pima.tr, threads = 1)
  # a million models of a thousand parameters: a chunk of their covariances
  # alone is tens of gigabytes
  huge <- data.frame(df = rep(1000, 1e6))
  expect_error(check_average_memory(search, huge), "averaging over 1,000,000 models needs about",
               class = "tekrin_too_large")
  expect_silent(check_average_memory(search, data.frame(df = c(3, NA, 5))))
})

test_that("one model averages to itself, and the default set holds 99.9 % of the weight", {
  search <- tekrin(type ~ npreg + glu + bp + skin + bmi + ped + age, data = MASS::Pima.tr,
                   threads = 1, criterion = "AIC")
  single <- model_average(search, delta == 0)
  best <- get_model(search)
  # the search's own estimates, refitting nothing; glm()'s to its tolerance
  expect_identical(coef(single), coef(search))
  expect_equal(coef(single), coef(best), tolerance = 1e-6)
  expect_equal(coef(single, full = FALSE), coef(best), tolerance = 1e-6)
  expect_equal(unname(single$se), unname(sqrt(diag(vcov(best)))), tolerance = 1e-8)
  expect_equal(predict(single, type = "response"), predict(best, type = "response"),
               tolerance = 1e-6)
  expect_equal(predict(single, newdata = MASS::Pima.te, se.fit = TRUE),
               predict(best, newdata = MASS::Pima.te, se.fit = TRUE)[c("fit", "se.fit")],
               tolerance = 1e-5)

  # no model is fitted again, however many the set holds
  suppressMessages(trace("refit_model", where = asNamespace("tekrin"), print = FALSE,
                         tracer = quote(stop("a model was refitted"))))
  average <- tryCatch(model_average(search),
                      finally = suppressMessages(untrace("refit_model", where = asNamespace("tekrin"))))
  expect_gt(nrow(average$models), 1)
  expect_length(predict(average, newdata = MASS::Pima.te), nrow(MASS::Pima.te))
  weights <- models(search)$weight
  expect_gte(average$weight_held, 0.999)
  expect_lt(average$weight_held - weights[nrow(average$models)], 0.999)
  expect_equal(sum(average$models$weight), 1)
  expect_output(print(summary(average)), "Conditional average")
  expect_output(print(average), sprintf("Model average over %d models, weighted by AIC",
                                        nrow(average$models)))

  expect_error(model_average(search, delta < 0), "leaves no fitted model",
               class = "tekrin_bad_input")
  expect_error(model_average(search, "delta"), "must be a logical condition",
               class = "tekrin_bad_input")
})

test_that("an average over thousands of models, made a chunk at a time, is every model's own", {
  # 8,192 models: their covariances are made, and read by predict(), in
  # chunks; each model here is worked out with lm.fit(), as glm() would.
  # (newdata a matrix, as the search's X was)
  set.seed(3)
  X <- matrix(rnorm(60 * 13), 60, 13, dimnames = list(NULL, paste0("x", 1:13)))
  y <- drop(X[, 1:3] %*% c(0.6, -0.4, 0.3)) + rnorm(60)
  search <- tekrin(X, y, family = gaussian(), criterion = "AIC", threads = 1)
  average <- model_average(search, subset = TRUE)
  expect_equal(nrow(average$models), 2^13)
  new <- X[1:4, ]
  each <- lapply(strsplit(average$models$variables, " + ", fixed = TRUE), function(used) {
    used <- setdiff(used, "(intercept only)")
    design <- cbind("(Intercept)" = 1, X[, used, drop = FALSE])
    fit <- lm.fit(design, y)
    covariance <- sum(fit$residuals^2) / fit$df.residual * chol2inv(fit$qr$qr)
    at <- cbind(1, new[, used, drop = FALSE])
    list(b = setNames(fit$coefficients, colnames(design))[colnames(X)], se_b = sqrt(diag(covariance))[-1],
         fit = drop(at %*% fit$coefficients), se = sqrt(rowSums((at %*% covariance) * at)))
  })
  w <- average$models$weight
  b <- vapply(each, `[[`, numeric(13), "b")
  b[is.na(b)] <- 0
  expect_equal(coef(average)[colnames(X)], setNames(drop(b %*% w), colnames(X)), tolerance = 1e-8)
  fits <- vapply(each, `[[`, numeric(4), "fit")
  ses <- vapply(each, `[[`, numeric(4), "se")
  predicted <- predict(average, new, se.fit = TRUE)
  expect_equal(unname(predicted$fit), drop(fits %*% w), tolerance = 1e-8)
  expect_equal(unname(predicted$se.fit),
               sqrt(drop((ses^2 + (fits - drop(fits %*% w))^2) %*% w)), tolerance = 1e-8)
})

test_that("standardised averages are MuMIn's beta = \"sd\" and \"partial.sd\", worked by hand", {
  pima <- MASS::Pima.tr
  terms <- c("glu", "bmi", "ped", "age")
  search <- tekrin(reformulate(terms, "type"), data = pima, criterion = "AIC", threads = 1)
  y <- as.numeric(pima$type == "Yes")
  subsets <- unlist(lapply(0:4, function(k) combn(terms, k, simplify = FALSE)), recursive = FALSE)
  fits <- lapply(subsets, function(s) glm(reformulate(if (length(s)) s else "1", "type"), binomial, pima))
  aic <- vapply(fits, AIC, 1)
  w <- exp(-(aic - min(aic)) / 2)
  w <- w / sum(w)
  n <- nrow(pima)
  standardised <- function(fit, beta) {
    b <- coef(fit)
    v <- vcov(fit)
    X <- model.matrix(fit)
    scale <- apply(X, 2, sd)
    if (beta == "sd") {
      scale <- scale / sd(y)
    } else if (length(b) > 2) {
      slopes <- names(b) != "(Intercept)"
      vif <- diag(solve(cov2cor(v[slopes, slopes])))
      scale[slopes] <- scale[slopes] / sqrt(vif) * sqrt((n - 1) / (n - sum(slopes)))
    } else {
      scale[-1] <- scale[-1] * sqrt((n - 1) / (n - 1))
    }
    list(b = b * scale, se = sqrt(diag(v)) * scale)
  }
  for (beta in c("sd", "partial.sd")) {
    average <- model_average(search, subset = TRUE, beta = beta)
    each <- lapply(fits, standardised, beta = beta)
    for (term in terms) {
      b <- vapply(each, function(e) if (term %in% names(e$b)) e$b[[term]] else 0, 1)
      se <- vapply(each, function(e) if (term %in% names(e$se)) e$se[[term]] else 0, 1)
      mean <- sum(w * b)
      expect_equal(coef(average)[[term]], mean, tolerance = 1e-6, label = paste(beta, term))
      expect_equal(average$se[[term]], sqrt(sum(w * (se^2 + (b - mean)^2))), tolerance = 1e-5)
    }
    expect_equal(coef(average)[["(Intercept)"]], 0)
    expect_output(print(average), sprintf('standardised (beta = "%s")', beta), fixed = TRUE)
    expect_error(predict(average), "does not predict")
  }
  cox_search <- tekrin(survival::Surv(time, status) ~ age + sex, data = survival::lung, threads = 1)
  expect_error(model_average(cox_search, beta = "sd"), "have none of their own")
})

test_that("tidy() and glance() of an average follow broom's columns", {
  skip_if_not_installed("generics")
  search <- tekrin(type ~ glu + bmi + ped + age, data = MASS::Pima.tr, threads = 1)
  average <- model_average(search)
  tidied <- generics::tidy(average, conf.int = TRUE, conf.level = 0.9)
  expect_identical(names(tidied), c("term", "estimate", "std.error", "statistic", "p.value",
                                    "importance", "conf.low", "conf.high"))
  expect_equal(tidied$estimate, unname(coef(average)))
  expect_equal(tidied$std.error, unname(average$se))
  expect_equal(tidied$p.value, 2 * pnorm(-abs(tidied$estimate / tidied$std.error)))
  expect_equal(as.matrix(tidied[c("conf.low", "conf.high")]),
               unname(confint(average, level = 0.9)), ignore_attr = TRUE)
  conditional <- generics::tidy(average, full = FALSE, conf.int = TRUE, method = "mixture")
  expect_equal(conditional$estimate, unname(coef(average, full = FALSE)))
  expect_equal(conditional$conf.low, unname(confint(average, full = FALSE, method = "mixture")[, 1]))
  glanced <- generics::glance(average)
  expect_identical(nrow(glanced), 1L)
  expect_identical(glanced$models, nrow(average$models))
  expect_equal(glanced$weight_held, average$weight_held)
  expect_identical(glanced$nobs, nrow(MASS::Pima.tr))
})
