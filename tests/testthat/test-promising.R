# Screening a dimension's candidates by score statistics: a search that fits
# only the candidates whose scores promise ends where fitting them all ends,
# and says how many it passed over.

# The best model of a search by its criterion, and the models it fitted.
best_of <- function(search) {
  table <- models(search)
  list(variables = table$variables[1], value = table[[settings_of(search)$criterion]][1])
}
fitted_count <- function(search) sum(vapply(search$lst_AIC, nrow, integer(1)))

test_that("a screened search ends where fitting every candidate ends, on real data", {
  boston <- MASS::Boston
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  cases <- list(
    # every main effect and pairwise product of Boston (91 candidates), and
    # of the Pima data (28), as plain columns
    list(X = model.matrix(medv ~ .^2, boston)[, -1], y = boston$medv, family = gaussian(),
         budget = 5000, exhaustive = TRUE),
    list(X = model.matrix(type ~ .^2, pima)[, -1], y = as.numeric(pima$type == "Yes"),
         family = binomial(), budget = 1000, exhaustive = FALSE))
  for (case in cases) {
    for (criterion in c("AIC", "BIC", "EBIC")) {
      run <- function(...) {
        tekrin(case$X, case$y, family = case$family, p_max = 3, criterion = criterion,
               threads = 1, ...)
      }
      # a budget too small for every model: alpha is the search's, and it screens
      screened <- run(budget = case$budget)
      expect_true(settings_of(screened)$screen)
      expect_gt(sum(dimensions_of(screened)$screened_out), 0)
      # alpha given: every candidate is fitted
      every_candidate <- run(budget = case$budget, alpha = screened$alpha)
      expect_false(settings_of(every_candidate)$screen)
      expect_identical(sum(dimensions_of(every_candidate)$screened_out), 0)
      label <- paste(case$family$family, criterion)
      expect_identical(best_of(screened)$variables, best_of(every_candidate)$variables,
                       label = label)
      expect_equal(best_of(screened)$value, best_of(every_candidate)$value, tolerance = 1e-10)
      expect_lt(fitted_count(screened), fitted_count(every_candidate))
      if (!case$exhaustive) next
      # Boston's answer is also the best of every model of up to 3 variables
      exhaustive <- run()
      expect_true(settings_of(exhaustive)$exhaustive)
      expect_identical(best_of(screened)$variables, best_of(exhaustive)$variables, label = label)
    }
  }
})

test_that("a screened dimension says how many candidates it passed over", {
  boston <- MASS::Boston
  search <- tekrin(model.matrix(medv ~ .^2, boston)[, -1], boston$medv, family = gaussian(),
                   p_max = 3, budget = 5000, threads = 1)
  dims <- dimensions_of(search)
  fitted <- vapply(search$lst_AIC, nrow, integer(1))
  # no subsample here: each candidate was fitted or screened out
  expect_identical(fitted + as.integer(dims$screened_out), as.integer(dims$candidates))
  expect_identical(dims$screened_out[1], 0)
  printed <- capture.output(print(search))
  screened <- which(dims$screened_out > 0)
  lines <- sprintf("%d of %s, screened by score", fitted[screened],
                   format(dims$candidates[screened], big.mark = ",", trim = TRUE))
  expect_true(all(vapply(lines, function(line) any(grepl(line, printed, fixed = TRUE)), TRUE)))
  # kept models come from those fitted, at the quantile over all candidates
  kept <- vapply(search$lst_index_selected_models, nrow, integer(1))
  expect_true(all(kept <= fitted))
})

test_that("an engine with no scores fits every candidate", {
  boston <- MASS::Boston
  X <- model.matrix(medv ~ .^2, boston)[, -1][, 1:30]
  search <- tekrin(X, boston$medv, family = gaussian(), p_max = 3, budget = 600,
                   engine = "fastglm", threads = 1)
  expect_identical(sum(dimensions_of(search)$screened_out), 0)
  expect_identical(vapply(search$lst_AIC, nrow, integer(1))[-1],
                   as.integer(dimensions_of(search)$candidates)[-1])
})
