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
