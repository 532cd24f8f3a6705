# A fitted model as the global model: its formula, data, family, weights,
# offset and fitting function, as update() would take them.

test_that("a fitted model of each class is searched as its formula would be", {
  births <- MASS::birthwt
  quine <- MASS::quine
  lung <- survival::lung
  w <- rep(1:2, length.out = nrow(births))
  cases <- list(
    list(model = glm(low ~ age + lwt + smoke + ht, binomial, births, weights = w),
         typed = function() tekrin(low ~ age + lwt + smoke + ht, data = births, weights = w,
                                   threads = 1)),
    list(model = lm(bwt ~ age + lwt + smoke + ht, births),
         typed = function() tekrin(bwt ~ age + lwt + smoke + ht, data = births,
                                   family = gaussian(), threads = 1)),
    list(model = glm(Days ~ Eth + Sex + Age, poisson, quine, offset = log(rep(2, 146))),
         typed = function() tekrin(Days ~ Eth + Sex + Age, data = quine, family = poisson,
                                   offset = log(rep(2, 146)), threads = 1)),
    list(model = MASS::glm.nb(Days ~ Eth + Sex + Age, data = quine),
         typed = function() tekrin(Days ~ Eth + Sex + Age, data = quine, family = "negbin",
                                   threads = 1)),
    list(model = survival::coxph(survival::Surv(time, status) ~ age + sex + ph.ecog, lung,
                                 ties = "breslow"),
         typed = function() tekrin(survival::Surv(time, status) ~ age + sex + ph.ecog, data = lung,
                                   family = cox(ties = "breslow"), threads = 1)),
    list(model = nnet::multinom(factor(race) ~ age + lwt + smoke, births, trace = FALSE),
         typed = function() tekrin(factor(race) ~ age + lwt + smoke, data = births,
                                   family = multinomial(), threads = 1)))
  for (case in cases) {
    searched <- tekrin(case$model, threads = 1)
    typed <- case$typed()
    expect_equal(models(searched), models(typed), tolerance = 1e-10)
    # the widest model is the global model itself
    widest <- models(searched)
    widest <- widest[widest$dimension == max(widest$dimension), ]
    expect_equal(widest$logLik, as.numeric(logLik(case$model)), tolerance = 1e-6)
    # and the search's call is the formula method's, which update() reruns
    expect_equal(models(update(searched, criterion = "AIC")),
                 models(update(typed, criterion = "AIC")), tolerance = 1e-10)
  }
})

test_that("a mixed or additive model is searched with its fitting function", {
  skip_if_not_installed("lme4")
  skip_if_not_installed("mgcv")
  cbpp <- lme4::cbpp
  cbpp$noise <- rep(c(0.3, -1.1, 0.8, 0.1), length.out = nrow(cbpp))
  mixed <- lme4::glmer(cbind(incidence, size - incidence) ~ period + noise + (1 | herd),
                       family = binomial, data = cbpp)
  searched <- tekrin(mixed, threads = 1)
  expect_true(any(grepl("each model fitted by lme4::glmer", capture.output(print(searched)),
                        fixed = TRUE)))
  table <- models(searched)
  widest <- table[table$variables == "period + noise", ]
  expect_equal(widest$logLik, as.numeric(logLik(mixed)), tolerance = 1e-6)
  airquality <- na.omit(datasets::airquality)
  additive <- mgcv::gam(log(Ozone) ~ s(Wind) + Temp + Solar.R, data = airquality)
  table <- models(tekrin(additive, threads = 1))
  widest <- table[table$dimension == 3, ]
  expect_equal(widest$AIC, AIC(additive), tolerance = 1e-6)
})

test_that("the search's own arguments join the model's, typed, and missing data is named", {
  births <- MASS::birthwt
  global <- glm(low ~ age + lwt + smoke + ht + ui, binomial, births)
  # a rule and `keep` are expressions of the columns, as in the formula method
  searched <- tekrin(global, keep = ~ smoke, rule = !(ht & ui), criterion = "AIC", threads = 1)
  typed <- tekrin(low ~ age + lwt + smoke + ht + ui, data = births, keep = ~ smoke,
                  rule = !(ht & ui), criterion = "AIC", threads = 1)
  expect_equal(models(searched), models(typed), tolerance = 1e-10)
  # data given here replaces the model's
  expect_equal(models(tekrin(global, data = births[1:150, ], threads = 1)),
               models(tekrin(low ~ age + lwt + smoke + ht + ui, data = births[1:150, ],
                             threads = 1)), tolerance = 1e-10)
  fitted_inside <- function() {
    local_births <- births
    glm(low ~ age + lwt, binomial, local_births)
  }
  expect_error(tekrin(fitted_inside()), "cannot find the data of the model, `local_births`",
               class = "tekrin_bad_input")
  expect_error(tekrin(structure(list(), class = "lm")), "holds no call")
})
