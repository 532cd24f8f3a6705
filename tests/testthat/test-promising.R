# Screening a dimension's candidates by score statistics: a search that fits
# only the candidates whose scores promise ends where fitting them all ends,
# and says how many it passed over.

# The best model of a search by its criterion, and the models it fitted.
best_of <- function(search) {
  table <- models(search)
  list(variables = table$variables[1], value = table[[settings_of(search)$criterion]][1])
}
fitted_count <- function(search) sum(vapply(search$lst_AIC, nrow, integer(1)))

# Boston's 13 variables and the squares of the 12 numeric ones, for the
# chance of a house above $25,000.
boston_squares <- function() {
  boston <- MASS::Boston
  numeric <- setdiff(names(boston), c("chas", "medv"))
  squares <- sapply(boston[numeric], function(x) (x - mean(x))^2)
  colnames(squares) <- paste0(numeric, "_sq")
  list(X = cbind(as.matrix(boston[setdiff(names(boston), "medv")]), squares),
       y = as.numeric(boston$medv > 25))
}

test_that("a screened search ends where fitting every candidate ends, on real data", {
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  boston <- MASS::Boston
  cases <- list(
    # where the search finds the best of every model of up to p_max variables
    # by AIC and BIC (by EBIC it stops at a smaller model, screened or not)
    c(boston_squares(), list(family = binomial(), p_max = 4, budget = 2000,
                             exhaustive = c("AIC", "BIC"))),
    # every variable of the Pima data and their pairwise products
    list(X = model.matrix(type ~ .^2, pima)[, -1], y = as.numeric(pima$type == "Yes"),
         family = binomial(), p_max = 3, budget = 1000, exhaustive = character()),
    # families with a dispersion to estimate, scored by the deviance a
    # score statistic says an addition drops: the value of a house
    modifyList(boston_squares(), list(y = MASS::Boston$medv, family = Gamma("log"), p_max = 4,
                                      budget = 2000, exhaustive = c("AIC", "BIC", "EBIC"))),
    modifyList(boston_squares(), list(y = MASS::Boston$medv, family = inverse.gaussian("log"),
                                      p_max = 4, budget = 2000,
                                      exhaustive = c("AIC", "BIC", "EBIC"))),
    # three levels of value, scored by each addition's coefficients at
    # every level
    modifyList(boston_squares(), list(y = cut(MASS::Boston$medv, c(0, 17, 25, Inf)),
                                      family = multinomial(), p_max = 3, budget = 600,
                                      exhaustive = c("AIC", "BIC", "EBIC"))),
    # least squares, scored exactly from cross-products: Boston's 13
    # variables and their pairwise products (91 candidates)
    list(X = model.matrix(medv ~ .^2, boston)[, -1], y = boston$medv, family = gaussian(),
         p_max = 3, budget = 5000, exhaustive = c("AIC", "BIC", "EBIC")))
  for (case in cases) {
    run <- function(...) {
      suppressWarnings(tekrin(case$X, case$y, family = case$family, p_max = case$p_max,
                              threads = 1, ...))
    }
    exhaustive <- run()
    expect_true(settings_of(exhaustive)$exhaustive)
    for (criterion in c("AIC", "BIC", "EBIC")) {
      # a budget too small for every model: alpha is the search's, and it screens
      screened <- run(budget = case$budget, criterion = criterion)
      expect_true(settings_of(screened)$prune)
      expect_gt(sum(dimensions_of(screened)$pruned), 0)
      # alpha given: every candidate is fitted
      every_candidate <- run(budget = case$budget, alpha = screened$alpha, criterion = criterion)
      expect_false(settings_of(every_candidate)$prune)
      expect_identical(sum(dimensions_of(every_candidate)$pruned), 0)
      label <- paste(case$family$family, criterion)
      expect_identical(best_of(screened)$variables, best_of(every_candidate)$variables,
                       label = label)
      expect_equal(best_of(screened)$value, best_of(every_candidate)$value, tolerance = 1e-10)
      expect_lt(fitted_count(screened), fitted_count(every_candidate))
      if (!criterion %in% case$exhaustive) next
      expect_identical(best_of(screened)$variables,
                       models(exhaustive, criterion = criterion)$variables[1], label = label)
    }
  }
})

test_that("a screened dimension says how many candidates it passed over", {
  data <- boston_squares()
  search <- suppressWarnings(tekrin(data$X, data$y, family = binomial(), p_max = 4,
                                    budget = 2000, threads = 1))
  dims <- dimensions_of(search)
  fitted <- vapply(search$lst_AIC, nrow, integer(1))
  # no subsample here: each candidate was fitted or screened out
  expect_identical(fitted + as.integer(dims$pruned), as.integer(dims$candidates))
  expect_identical(dims$pruned[1], 0)
  expect_false(any(models(search)$subsampled))
  printed <- capture.output(print(search))
  screened <- which(dims$pruned > 0)
  expect_gt(length(screened), 0)
  lines <- sprintf("%d of %s, screened by score", fitted[screened],
                   format(dims$candidates[screened], big.mark = ",", trim = TRUE))
  expect_true(all(vapply(lines, function(line) any(grepl(line, printed, fixed = TRUE)), TRUE)))
  # a result saved when the field had its older name reads the same
  saved <- search
  names(saved$dimensions)[names(saved$dimensions) == "pruned"] <- "screened_out"
  expect_identical(models(saved), models(search))
  expect_identical(capture.output(print(saved)), printed)
})

test_that("an engine with no scores fits every candidate", {
  data <- boston_squares()
  search <- suppressWarnings(tekrin(data$X, data$y, family = binomial(), p_max = 3, budget = 600,
                                    engine = "fastglm", threads = 1))
  expect_false(settings_of(search)$prune)
  expect_identical(sum(dimensions_of(search)$pruned), 0)
  expect_identical(vapply(search$lst_AIC, nrow, integer(1))[-1],
                   as.integer(dimensions_of(search)$candidates)[-1])
})

test_that("a chosen alpha keeps at most as many models in later dimensions as in the first", {
  # the searches alone: the sampler's chains would find what they find
  old <- options(tekrin.sampler = FALSE)
  on.exit(options(old))
  boston <- MASS::Boston
  X <- model.matrix(medv ~ .^2, boston)[, -1]
  run <- function(...) tekrin(X, boston$medv, family = gaussian(), p_max = 5, budget = 5000,
                              threads = 1, ...)
  capped <- run()
  kept <- vapply(seq_along(capped$lst_AIC), function(d) length(kept_rows_of(capped, d)), 0L)
  expect_true(settings_of(capped)$kept_as_first)
  expect_true(all(kept[-1] <= kept[1]))
  expect_true(any(grepl(sprintf("keeps at most %d models, as many as dimension 1", kept[1]),
                        capture.output(print(capped)), fixed = TRUE)))
  # the same alpha given: the quantile alone, which keeps more
  uncapped <- run(alpha = capped$alpha)
  expect_false(settings_of(uncapped)$kept_as_first)
  uncapped_kept <- vapply(seq_along(uncapped$lst_AIC),
                          function(d) length(kept_rows_of(uncapped, d)), 0L)
  expect_gt(max(uncapped_kept[-1]), kept[1])
  expect_false(any(grepl("keeps at most", capture.output(print(uncapped)), fixed = TRUE)))
  # and the answer does not suffer: the capped search's best is as good
  expect_lte(best_of(capped)$value, best_of(uncapped)$value + 1e-8)
})
