# Rules on the model space (`exclude`, `requires`), against an exhaustive
# enumeration under the same rules fitted by glm().

rule_keeping <- function(model, exclude, requires) {
  all(vapply(exclude, function(set) sum(set %in% model) < 2, TRUE)) &&
    all(vapply(names(requires), function(v) !(v %in% model) || all(requires[[v]] %in% model), TRUE))
}

test_that("the search, the refinement and the table keep the rules, and find the exhaustive best", {
  boston <- MASS::Boston
  terms <- c("crim", "indus", "nox", "rm", "age", "dis", "tax", "ptratio", "lstat")
  exclude <- list(c("nox", "indus"), c("tax", "rm", "ptratio"))
  requires <- list(age = "dis", crim = c("lstat", "rm"))
  subsets <- unlist(lapply(0:length(terms), function(k) combn(terms, k, simplify = FALSE)),
                    recursive = FALSE)
  keeping <- Filter(function(m) rule_keeping(m, exclude, requires), subsets)
  aic <- vapply(keeping, function(m) {
    AIC(glm(reformulate(if (length(m)) m else "1", "medv"), data = boston))
  }, 1)
  formula <- reformulate(terms, "medv")
  # every model (exhaustive), then a narrow search with its refinement
  for (settings in list(list(criterion = "AIC"),
                        list(alpha = 0.3, p_max = 6, max_models = 20, criterion = "AIC"))) {
    search <- do.call(tekrin, c(list(formula, data = boston, family = gaussian(), exclude = exclude,
                                     requires = requires, threads = 1), settings))
    table <- models(search)
    held <- strsplit(table$variables[table$dimension > 0], " + ", fixed = TRUE)
    expect_true(all(vapply(held, rule_keeping, TRUE, exclude = exclude, requires = requires)))
    expect_equal(table$AIC[1], min(aic), tolerance = 1e-6)
    expect_setequal(attr(terms(get_model(search)), "term.labels"), keeping[[which.min(aic)]])
  }
  # the exhaustive search fitted exactly the models that keep the rules
  expect_identical(nrow(models(tekrin(formula, data = boston, family = gaussian(),
                                      exclude = exclude, requires = requires, threads = 1, criterion = "AIC"))),
                   length(keeping))
})

test_that("the refinement's start from the widest model keeps the rules too", {
  set.seed(31)
  n <- 400
  X <- matrix(rnorm(n * 30), n, 30, dimnames = list(NULL, paste0("x", 1:30)))
  y <- rbinom(n, 1, plogis(X[, 1] + X[, 2] - X[, 3]))
  exclude <- list(c("x1", "x2"), c("x3", "x4", "x5"))
  requires <- list(x7 = "x8")
  search <- tekrin(X, y, exclude = exclude, requires = requires, threads = 1)
  # the refinement started from the widest model the rules allow (few columns)
  expect_gt(max(models(search)$dimension), 20)
  held <- strsplit(models(search)$variables, " + ", fixed = TRUE)
  expect_true(all(vapply(held, rule_keeping, TRUE, exclude = exclude, requires = requires)))
  expect_true(rule_keeping(attr(terms(get_model(search)), "term.labels"), exclude, requires))
})

test_that("rules on the matrix method, with forced terms and renumbered candidates", {
  X <- pima_X()
  y <- pima_y()
  search <- tekrin(cbind(X, flat = 1), y, keep = "age", exclude = list(c("glu", "bmi")),
                   requires = list(skin = c("bp", "age")), threads = 1)
  held <- strsplit(models(search)$variables, " + ", fixed = TRUE)
  expect_false(any(vapply(held, function(m) all(c("glu", "bmi") %in% m), TRUE)))
  expect_true(all(vapply(held, function(m) !("skin" %in% m) || "bp" %in% m, TRUE)))
})

test_that("rules naming no candidate, or leaving no model, are refused by class", {
  X <- pima_X()
  y <- pima_y()
  cases <- list(
    list(list(exclude = list(c("glu", "nope"))), "`exclude` names `nope`, not a candidate"),
    list(list(requires = list(nope = "glu")), "`requires` names `nope`, not a candidate"),
    list(list(requires = list(glu = "glu")), "`requires` makes `glu` require itself"),
    list(list(exclude = list("glu")), "`exclude` must hold sets of at least two variables"),
    list(list(requires = list("glu")), "`requires` must be a named list"),
    list(list(keep = "glu", exclude = list(c("glu", "bmi"))), "which `keep` puts in every model"),
    # a circle of requirements: none of its variables could enter first
    list(list(requires = list(glu = "bmi", bmi = "glu")),
         "`requires` makes `glu`, `bmi` need themselves through the others"),
    list(list(requires = setNames(as.list(c(colnames(X)[-1], colnames(X)[1])), colnames(X))),
         "need themselves through the others"))
  for (case in cases) {
    expect_error(do.call(tekrin, c(list(X, y, threads = 1), case[[1]])), case[[2]], fixed = TRUE,
                 class = "tekrin_bad_input")
  }
  # a variable that needs one it is excluded from is named, not silently absent
  expect_message(search <- tekrin(X, y, requires = list(skin = "bp"), exclude = list(c("skin", "bp")),
                                  threads = 1),
                 "the rules keep `skin` out of every model", fixed = TRUE)
  expect_false(any(grepl("skin", models(search)$variables)))
})

test_that("a rule as an expression holds on every path, and the exhaustive search finds its best", {
  boston <- MASS::Boston
  boston$age2 <- boston$age^2
  terms <- c("age", "age2", "dis", "rm", "lstat", "crim")
  allowed <- function(model) !("age" %in% model && "age2" %in% model) || "dis" %in% model
  subsets <- unlist(lapply(0:6, function(k) combn(terms, k, simplify = FALSE)), recursive = FALSE)
  keeping <- Filter(allowed, subsets)
  bic <- vapply(keeping, function(m) {
    BIC(glm(reformulate(if (length(m)) m else "1", "medv"), data = boston))
  }, 1)
  formula <- reformulate(terms, "medv")
  search <- tekrin(formula, data = boston, family = gaussian(), rule = !(age & age2) | dis,
                   threads = 1)
  table <- models(search)
  expect_identical(nrow(table), length(keeping))
  expect_equal(table$BIC[1], min(bic), tolerance = 1e-8)
  # a guided search and its refinement keep it too, and so does a rule given
  # as a formula or as text, with a forced term
  for (settings in list(list(alpha = 0.4, p_max = 5, max_models = 5),
                        list(rule = ~ !(age & age2) | dis, keep = ~ crim),
                        list(rule = "!(age & age2) | dis", keep = ~ crim))) {
    rule <- if (is.null(settings$rule)) quote(!(age & age2) | dis) else settings$rule
    guided <- do.call(tekrin, c(list(formula, data = boston, family = gaussian(), threads = 1,
                                     rule = rule),
                                settings[setdiff(names(settings), "rule")]))
    held <- strsplit(models(guided)$variables, " + ", fixed = TRUE)
    expect_true(all(vapply(held, allowed, TRUE)))
  }
  # a rule the null model breaks is asked of the candidates' models only: the
  # null model stays the baseline, and get_model() hands it back
  every_dis <- tekrin(medv ~ age + dis + rm, data = boston, family = gaussian(), rule = dis,
                      threads = 1)
  table <- models(every_dis)
  expect_true(all(grepl("dis", table$variables[table$dimension > 0])))
  expect_identical(sum(table$dimension > 0), 4L)
  expect_identical(sum(table$dimension == 0), 1L)
  expect_equal(table$BIC[table$dimension == 0], BIC(glm(medv ~ 1, data = boston)), tolerance = 1e-8)
  expect_equal(coef(get_model(every_dis, dimension = 0)), coef(glm(medv ~ 1, data = boston)))
  expect_output(print(search), "(every model the rules allow)", fixed = TRUE)
})

test_that("an exhaustive search fits every model a rule allows, those it allows only whole too", {
  pima <- MASS::Pima.tr
  terms <- c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")
  # skin and bmi together or not at all: neither alone, so no model of one
  # of them leads to the models of both
  search <- tekrin(reformulate(terms, "type"), data = pima, rule = (skin & bmi) | !(skin | bmi),
                   threads = 1)
  subsets <- unlist(lapply(0:7, function(k) combn(terms, k, simplify = FALSE)), recursive = FALSE)
  allowed <- Filter(function(m) ("skin" %in% m) == ("bmi" %in% m), subsets)
  table <- models(search)
  expect_identical(nrow(table), length(allowed))
  expect_setequal(table$variables[table$dimension > 0],
                  vapply(allowed[lengths(allowed) > 0], paste, "", collapse = " + "))
  bic <- vapply(allowed, function(m) {
    BIC(glm(reformulate(if (length(m)) m else "1", "type"), binomial, pima))
  }, 1)
  expect_equal(table$BIC[1], min(bic), tolerance = 1e-8)
  expect_output(print(search), "(every model the rules allow)", fixed = TRUE)
})

test_that("a guided search moves the variables a rule allows only together in and out at once", {
  pima <- MASS::Pima.tr
  terms <- c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")
  subsets <- unlist(lapply(0:7, function(k) combn(terms, k, simplify = FALSE)), recursive = FALSE)
  allowed <- Filter(function(m) ("skin" %in% m) == ("bmi" %in% m), subsets)
  # every allowed model fitted once, read by both criteria
  fits <- lapply(allowed, function(m) glm(reformulate(if (length(m)) m else "1", "type"), binomial,
                                          pima))
  aic <- vapply(fits, AIC, 1)
  # the best allowed model holds both, which no one-variable step reaches
  expect_true(all(c("skin", "bmi") %in% allowed[[which.min(aic)]]))
  search <- tekrin(reformulate(terms, "type"), data = pima, rule = (skin & bmi) | !(skin | bmi),
                   alpha = 0.3, max_models = 3, criterion = "AIC", threads = 1)
  expect_false(settings_of(search)$exhaustive)
  table <- models(search)
  expect_equal(table$AIC[1], min(aic), tolerance = 1e-8)
  held <- strsplit(table$variables[table$dimension > 0], " + ", fixed = TRUE)
  expect_true(all(vapply(held, function(m) ("skin" %in% m) == ("bmi" %in% m), TRUE)))
  # and out again: from the model of every allowed variable, under BIC
  bic <- vapply(fits, BIC, 1)
  expect_false(all(c("skin", "bmi") %in% allowed[[which.min(bic)]]))
  backward <- tekrin(reformulate(terms, "type"), data = pima, rule = (skin & bmi) | !(skin | bmi),
                     alpha = 0.3, max_models = 3, criterion = "BIC", threads = 1)
  expect_equal(models(backward)$BIC[1], min(bic), tolerance = 1e-8)
})

test_that("a candidate's name in a rule is the candidate, whatever the caller's variables hold", {
  births <- MASS::birthwt
  by_name <- function() {
    age <- "lwt & ht"
    tekrin(low ~ age + lwt + ht + smoke, data = births, rule = age, threads = 1)
  }
  search <- by_name()
  table <- models(search)
  held <- strsplit(table$variables[table$dimension > 0], " + ", fixed = TRUE)
  expect_true(all(vapply(held, function(m) "age" %in% m, TRUE)))
  # every model holding age, and the null model: 2^3 + 1, each glm()'s BIC
  expect_identical(nrow(table), 9L)
  by_glm <- vapply(c(list("1"), held), function(m) {
    BIC(glm(reformulate(m, "low"), binomial, births))
  }, 1)
  expect_equal(table$BIC[order(table$dimension > 0)], by_glm, tolerance = 1e-8)
  # a name that is no candidate still reads the rule it holds
  apart <- quote(!(lwt & ht))
  held <- strsplit(models(tekrin(low ~ age + lwt + ht, data = births, rule = apart,
                                 threads = 1))$variables, " + ", fixed = TRUE)
  expect_false(any(vapply(held, function(m) all(c("lwt", "ht") %in% m), TRUE)))
})

test_that("a rule that allows no model of one candidate is refused, not searched", {
  for (rule in list(quote(lwt & ht), FALSE, quote(!age & !lwt & !ht))) {
    expect_error(tekrin(low ~ age + lwt + ht, data = MASS::birthwt, rule = rule, threads = 1),
                 "`rule` allows no model of one candidate variable", class = "tekrin_bad_input")
  }
  # with lwt forced, lwt & ht is a rule on ht alone
  search <- tekrin(low ~ age + lwt + ht, data = MASS::birthwt, rule = lwt & ht, keep = ~ lwt,
                   threads = 1)
  expect_true(all(grepl("ht", models(search)$variables[models(search)$dimension > 0])))
})

test_that("a rule that is not a logical expression of candidate names is refused by class", {
  cases <- list(
    list(quote(age + dis), "`rule` must be a logical expression of candidate names"),
    list(quote(!nox), "`rule` names `nox`, not a candidate"),
    list(quote(age > 3), "`age > 3` is not one"),
    list(quote(sum(age)), "is not one"))
  for (case in cases) {
    expect_error(tekrin(medv ~ age + dis, data = MASS::Boston, family = gaussian(), rule = case[[1]],
                        threads = 1), case[[2]], fixed = TRUE, class = "tekrin_bad_input")
  }
})
