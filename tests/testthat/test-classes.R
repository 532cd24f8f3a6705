# Every reader of a search, for every model class, against the class's own
# software: each case is a small search that fits every model, and `own()`
# fits any of its models, on any rows, with the class's own function.

sleep <- lme4::sleepstudy
sleep$weekend <- as.numeric(sleep$Days %% 7 >= 5)
herds <- lme4::cbpp
herds$noise <- stats::qnorm(seq(0.05, 0.95, length.out = nrow(herds)))[c(seq(1, 56, 2), seq(2, 56, 2))]
salamanders <- if (requireNamespace("glmmTMB", quietly = TRUE)) {
  # (plain factor levels: glmmTMB 1.1.5 cannot predict an ordered grouping factor's subset)
  transform(glmmTMB::Salamanders, site = factor(as.character(site)))
}
lung_cases <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "wt.loss")])
lung_cases$status <- lung_cases$status - 1
births <- transform(MASS::birthwt, race = factor(race))

class_case <- function(response, candidates, data, own, fixed = NULL, search = list(),
                       package = NULL, categorical = FALSE) {
  list(response = response, candidates = candidates, data = data, own = own, fixed = fixed,
       search = search, package = package, categorical = categorical)
}

class_cases <- list(
  glm = class_case("low", c("age", "lwt", "race", "smoke"), births,
                   function(f, d) do.call(glm, list(f, binomial, d)), search = list(family = binomial)),
  negbin = class_case("Days", c("Age", "Sex", "Eth", "Lrn"), MASS::quine,
                      function(f, d) do.call(MASS::glm.nb, list(f, d)), search = list(family = "negbin")),
  cox = class_case("survival::Surv(time, status)", c("age", "sex", "ph.ecog", "wt.loss"),
                   lung_cases, function(f, d) do.call(survival::coxph, list(f, d))),
  multinomial = class_case("Sat", c("Infl", "Type", "Cont"), MASS::housing,
                           function(f, d) {
                             do.call(nnet::multinom, list(f, d, weights = d$Freq, trace = FALSE,
                                                          maxit = 1000, reltol = 1e-12))
                           },
                           search = list(family = multinomial(), weights = quote(Freq)),
                           categorical = TRUE),
  lmer = class_case("Reaction", c("Days", "I(Days^2)", "weekend"), sleep,
                    function(f, d) do.call(lme4::lmer, list(f, d, REML = FALSE)), fixed = "(1 | Subject)",
                    search = list(engine = quote(lme4::lmer))),
  glmer = class_case("cbind(incidence, size - incidence)", c("period", "noise"), herds,
                     function(f, d) do.call(lme4::glmer, list(f, d, binomial)), fixed = "(1 | herd)",
                     search = list(family = binomial, engine = quote(lme4::glmer))),
  glmmTMB = class_case("count", c("mined", "DOP", "Wtemp"), salamanders,
                       function(f, d) do.call(glmmTMB::glmmTMB, list(f, d, family = poisson)),
                       fixed = "(1 | site)", package = "glmmTMB",
                       search = list(family = poisson, engine = quote(glmmTMB::glmmTMB))),
  gam = class_case("log(Ozone)", c("s(Solar.R)", "s(Wind)", "s(Temp)"), na.omit(airquality),
                   function(f, d) do.call(mgcv::gam, list(f, data = d)), package = "mgcv",
                   search = list(engine = quote(mgcv::gam))),
  polr = class_case("Sat", c("Infl", "Type", "Cont"), MASS::housing,
                    function(f, d) do.call(MASS::polr, list(f, d, weights = d$Freq, Hess = TRUE)),
                    search = list(weights = quote(Freq), engine = quote(MASS::polr)),
                    categorical = TRUE),
  clm = class_case("rating", c("temp", "contact"), if (requireNamespace("ordinal", quietly = TRUE)) {
    ordinal::wine
  }, function(f, d) do.call(ordinal::clm, list(f, data = d)), package = "ordinal",
  search = list(engine = quote(ordinal::clm)), categorical = TRUE)
)

case_formula <- function(case, variables) {
  terms <- c(variables, case$fixed)
  if (length(terms) == 0) terms <- "1"
  stats::as.formula(paste(case$response, "~", paste(terms, collapse = " + ")), env = globalenv())
}

# The case's search, made once: AIC, every model fitted.
case_searches <- new.env()
case_search <- function(name) {
  if (!is.null(case_searches[[name]])) return(case_searches[[name]])
  case <- class_cases[[name]]
  call <- as.call(c(list(quote(tekrin), case_formula(case, case$candidates), data = case$data,
                         criterion = "AIC", threads = 1), case$search))
  case_searches[[name]] <- suppressMessages(suppressWarnings(eval(call)))
}

# Every model of the case by its own software, on `rows` of its data: the
# variables, the fit and its AIC.
case_enumeration <- function(case, rows = seq_len(nrow(case$data))) {
  data <- case$data[rows, , drop = FALSE]
  subsets <- unlist(lapply(0:length(case$candidates), function(k) {
    utils::combn(case$candidates, k, simplify = FALSE)
  }), recursive = FALSE)
  lapply(subsets, function(variables) {
    # (lme4 fails a fit now and then, and fits it the next time, as the search retries it)
    own <- function() suppressMessages(suppressWarnings(case$own(case_formula(case, variables), data)))
    fit <- tryCatch(own(), error = function(e) own())
    list(variables = variables, fit = fit, AIC = AIC(fit))
  })
}
case_enumerations <- new.env()
case_models <- function(name) {
  if (is.null(case_enumerations[[name]])) {
    case_enumerations[[name]] <- case_enumeration(class_cases[[name]])
  }
  case_enumerations[[name]]
}

# The best of a case's own models by AIC: its variables and fit.
best_own <- function(models) models[[which.min(vapply(models, `[[`, numeric(1), "AIC"))]]

akaike_weights <- function(models) {
  aic <- vapply(models, `[[`, numeric(1), "AIC")
  w <- exp(-(aic - min(aic)) / 2)
  w / sum(w)
}

same_set <- function(a, b) length(a) == length(b) && setequal(a, b)

# The class's own coefficients and covariance of a fit, as its users read them.
own_coefficients <- function(fit) {
  if (inherits(fit, "merMod")) return(lme4::fixef(fit))
  if (inherits(fit, "glmmTMB")) return(glmmTMB::fixef(fit)$cond)
  if (inherits(fit, "polr")) return(c(coef(fit), fit$zeta))
  if (inherits(fit, "multinom")) {
    b <- coef(fit)
    return(stats::setNames(as.vector(t(b)), paste(rep(rownames(b), each = ncol(b)), colnames(b),
                                                   sep = ":")))
  }
  coef(fit)
}
own_covariance <- function(fit) {
  if (length(own_coefficients(fit)) == 0) return(matrix(numeric(), 0, 0))
  if (inherits(fit, "glmmTMB")) return(as.matrix(vcov(fit)$cond))
  v <- as.matrix(vcov(fit))
  if (inherits(fit, "multinom")) dimnames(v) <- rep(list(names(own_coefficients(fit))), 2)
  v
}

skip_without_case <- function(name) {
  package <- class_cases[[name]]$package
  if (!is.null(package)) skip_if_not_installed(package)
}

test_that("models() and variable_importance() of every class equal its own software's enumeration", {
  for (name in names(class_cases)) {
    skip_without_case(name)
    search <- case_search(name)
    own <- case_models(name)
    table <- models(search)
    expect_identical(nrow(table), length(own), label = name)
    at <- vapply(table_variables(table), function(v) {
      which(vapply(own, function(m) same_set(m$variables, v), logical(1)))
    }, integer(1))
    expect_equal(table$AIC, vapply(own[at], `[[`, numeric(1), "AIC"), tolerance = 1e-6,
                 label = paste(name, "AIC"))
    expect_equal(table$weight, akaike_weights(own)[at], tolerance = 1e-6, label = name)
    importance <- variable_importance(search)
    w <- akaike_weights(own)
    expected <- vapply(importance$variable, function(v) {
      sum(w[vapply(own, function(m) v %in% m$variables, logical(1))])
    }, numeric(1))
    expect_equal(importance$importance, unname(expected), tolerance = 1e-6, label = name)
  }
})

test_that("model_average() of every class averages its own fits' coefficients, full and conditional", {
  for (name in names(class_cases)) {
    skip_without_case(name)
    average <- model_average(case_search(name), subset = TRUE)
    own <- case_models(name)
    w <- akaike_weights(own)
    b <- lapply(own, function(m) own_coefficients(m$fit))
    v <- lapply(own, function(m) diag(own_covariance(m$fit)))
    terms <- unique(unlist(lapply(b, names)))
    expect_setequal(names(coef(average)), terms)
    for (term in terms) {
      has <- vapply(b, function(x) term %in% names(x), logical(1))
      estimate <- vapply(b, function(x) if (term %in% names(x)) x[[term]] else 0, numeric(1))
      variance <- vapply(v, function(x) if (term %in% names(x)) x[[term]] else 0, numeric(1))
      full <- sum(w * estimate)
      expect_equal(coef(average)[[term]], full, tolerance = 1e-5, label = paste(name, term))
      expect_equal(average$se[[term]], sqrt(sum(w * (variance + (estimate - full)^2))),
                   tolerance = 1e-4, label = paste(name, term, "se"))
      conditional <- sum(w[has] * estimate[has]) / sum(w[has])
      expect_equal(coef(average, full = FALSE)[[term]], conditional, tolerance = 1e-5,
                   label = paste(name, term, "conditional"))
    }
  }
})

test_that("predict() of every class's search and average is its own fits' predict()", {
  for (name in names(class_cases)) {
    skip_without_case(name)
    case <- class_cases[[name]]
    search <- case_search(name)
    own <- case_models(name)
    newdata <- case$data[seq(1, nrow(case$data), length.out = 6), ]
    best <- best_own(own)$fit
    # each class's usual scale: the link, or each level's probability
    own_predict <- function(fit, type) {
      if (inherits(fit, "coxph")) return(predict(fit, newdata, type = c(link = "lp", response = "risk")[[type]]))
      if (inherits(fit, c("multinom", "polr"))) return(predict(fit, newdata, type = "probs"))
      if (inherits(fit, "clm")) {
        return(predict(fit, newdata[names(newdata) != case$response], type = "prob")$fit)
      }
      as.vector(predict(fit, newdata = newdata, type = type))
    }
    types <- if (case$categorical) "response" else c("link", "response")
    for (type in types) {
      expect_equal(unname(as.matrix(predict(search, newdata, type = type))),
                   unname(as.matrix(own_predict(best, type))), tolerance = 1e-5,
                   label = paste(name, type))
      average <- Reduce(`+`, Map(function(m, w) w * as.matrix(own_predict(m$fit, type)), own,
                                 akaike_weights(own)))
      expect_equal(unname(as.matrix(predict(model_average(search, subset = TRUE), newdata,
                                            type = type))),
                   unname(average), tolerance = 1e-5, label = paste(name, type, "average"))
    }
    # unconditional standard errors where the class's predict() gives them
    own_se <- tryCatch(suppressWarnings(predict(best, newdata = newdata, se.fit = TRUE)),
                       error = function(e) NULL)
    if (case$categorical || !is.list(own_se) || is.null(own_se$se.fit)) {
      expect_error(predict(model_average(search), newdata, se.fit = TRUE),
                   class = "tekrin_unsupported", label = name)
      next
    }
    # (coxph's predict() cannot give a null model's standard errors: they are 0)
    fits <- lapply(own, function(m) {
      if (length(coef(m$fit)) == 0) return(list(fit = rep(0, nrow(newdata)), se.fit = 0))
      predict(m$fit, newdata = newdata, se.fit = TRUE)
    })
    w <- akaike_weights(own)
    mean_fit <- Reduce(`+`, Map(function(p, w) w * as.vector(p$fit), fits, w))
    spread <- Reduce(`+`, Map(function(p, w) w * (as.vector(p$se.fit)^2 +
                                                    (as.vector(p$fit) - mean_fit)^2), fits, w))
    expect_equal(unname(predict(model_average(search, subset = TRUE), newdata,
                                se.fit = TRUE)$se.fit), sqrt(spread), tolerance = 1e-4,
                 label = paste(name, "se"))
  }
})

test_that("coef(), vcov(), confint(), get_model(), tidy() and glance() of every class are its own fit's", {
  for (name in names(class_cases)) {
    skip_without_case(name)
    search <- case_search(name)
    own <- case_models(name)
    best <- best_own(own)$fit
    model <- get_model(search)
    expect_true(inherits(model, class(best)[1]), label = name)
    expect_equal(as.numeric(logLik(model)), as.numeric(logLik(best)), tolerance = 1e-6,
                 label = name)
    b <- own_coefficients(best)
    expect_setequal(names(coef(search)), names(b))
    expect_equal(coef(search)[names(b)], b, tolerance = 1e-5, label = name)
    expect_equal(vcov(search), vcov(best), tolerance = 1e-4, ignore_attr = TRUE, label = name)
    tidied <- generics::tidy(search)
    estimated <- !is.na(tidied$estimate)
    expect_equal(tidied$estimate[estimated], unname(b[tidied$term[estimated]]), tolerance = 1e-5,
                 label = name)
    expect_equal(tidied$std.error[estimated],
                 unname(sqrt(diag(own_covariance(best)))[tidied$term[estimated]]),
                 tolerance = 1e-4, label = name)
    glanced <- generics::glance(search)
    expect_equal(glanced$AIC, AIC(best), tolerance = 1e-6, label = name)
  }
  # confidence limits as each class's own confint() (a gam's: Wald limits)
  for (name in c("glm", "cox", "lmer", "gam", "polr", "clm")) {
    skip_without_case(name)
    own <- case_models(name)
    best <- best_own(own)$fit
    expected <- suppressMessages(if (inherits(best, "gam")) confint.default(best) else confint(best))
    expect_equal(suppressMessages(confint(case_search(name))), expected, tolerance = 1e-4,
                 label = name)
  }
})

test_that("augment() gives each class's own fitted values, or says it has none a row", {
  for (name in names(class_cases)) {
    skip_without_case(name)
    search <- case_search(name)
    if (name %in% c("cox", "multinomial", "polr", "clm")) {
      expect_error(generics::augment(search), class = "tekrin_unsupported", label = name)
      next
    }
    own <- case_models(name)
    best <- best_own(own)$fit
    augmented <- generics::augment(search, type.predict = "response")
    expect_equal(augmented$.fitted, unname(as.vector(predict(best, type = "response"))),
                 tolerance = 1e-5, label = name)
    expect_equal(augmented$.resid, unname(as.vector(residuals(best))), tolerance = 1e-5,
                 label = name)
  }
})

test_that("stability() of every class chooses on each half what its own software chooses there", {
  for (name in names(class_cases)) {
    skip_without_case(name)
    case <- class_cases[[name]]
    search <- case_search(name)
    result <- suppressWarnings(stability(search, B = 2, seed = 3))
    # the first pair of complementary halves, drawn as documented
    set.seed(3)
    split <- sample.int(nrow(case$data))
    half <- nrow(case$data) %/% 2
    chosen <- vapply(list(split[seq_len(half)], split[half + seq_len(half)]), function(rows) {
      own <- case_enumeration(case, sort(rows))
      variables <- best_own(own)$variables
      if (length(variables)) paste(variables[order(match(variables, case$candidates))],
                                   collapse = " + ") else ""
    }, character(1))
    chosen[chosen == ""] <- models(search)$variables[models(search)$dimension == 0]
    expect_setequal(result$chosen, chosen)
  }
})

test_that("cross_validate() of every class scores the held-out rows by its own fits", {
  for (name in c("glm", "multinomial", "lmer", "glmer", "gam", "polr", "clm")) {
    skip_without_case(name)
    case <- class_cases[[name]]
    search <- case_search(name)
    cv <- suppressWarnings(cross_validate(search, folds = 3))
    folds <- attr(cv, "foldid")
    variables <- if (cv$size[2] == 0) character() else strsplit(cv$variables[2], " + ", fixed = TRUE)[[1]]
    held_out <- sum(vapply(1:3, function(k) {
      fit <- suppressWarnings(case$own(case_formula(case, variables), case$data[folds != k, ]))
      test <- case$data[folds == k, ]
      if (case$categorical) {
        p <- if (inherits(fit, "clm")) {
          predict(fit, test[names(test) != case$response], type = "prob")$fit
        } else predict(fit, test, type = "probs")
        weights <- if (is.null(test$Freq)) 1 else test$Freq
        return(-2 * sum(weights * log(p[cbind(seq_len(nrow(test)), as.integer(test[[case$response]]))])))
      }
      mu <- if (inherits(fit, "merMod")) predict(fit, test, type = "response", allow.new.levels = TRUE) else
        predict(fit, test, type = "response")
      y <- eval(str2lang(case$response), test)
      weights <- 1
      if (is.matrix(y)) {
        weights <- rowSums(y)
        y <- y[, 1] / weights
      }
      sum(family(fit)$dev.resids(y, as.vector(mu), weights))
    }, numeric(1)))
    expect_equal(cv$deviance[2], held_out, tolerance = 1e-5, label = name)
  }
})

test_that("summary(), print(), plot() and image() read every class", {
  for (name in names(class_cases)) {
    skip_without_case(name)
    search <- case_search(name)
    own <- case_models(name)
    best <- best_own(own)$variables
    expect_output(print(summary(search)), paste(best, collapse = " + "), fixed = TRUE)
    expect_output(print(search), paste("Best model:", paste(best, collapse = " + ")), fixed = TRUE)
    grDevices::pdf(NULL)
    expect_no_error(plot(search))
    expect_no_error(image(search))
    grDevices::dev.off()
  }
})
