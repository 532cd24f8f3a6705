# The sampler over the model space after a guided search, against every
# model enumerated: its weights estimate those over the whole space.

boston <- MASS::Boston
boston_X <- as.matrix(boston[setdiff(names(boston), "medv")])
boston_y <- as.numeric(boston$medv > 25)

# (alpha makes the search guided: given, the search does not enumerate)
guided <- function(X, ...) tekrin(X, boston_y, criterion = "AIC", alpha = 0.3, p_max = ncol(X), threads = 2, ...)

test_that("past enumeration the importance estimates that over every model, within its stated error", {
  every <- variable_importance(tekrin(boston_X, boston_y, criterion = "AIC", threads = 2))
  search <- guided(boston_X)
  expect_false(settings_of(search)$exhaustive)
  estimated <- variable_importance(search)
  estimated <- estimated[match(every$variable, estimated$variable), ]
  # within the error it states, whether its work reached the tolerance or not
  expect_true(all(is.finite(estimated$mc_error)))
  expect_true(all(abs(estimated$importance - every$importance) <= 3 * estimated$mc_error + 0.01))
  # the chains' own visit frequencies, the check: a chain that were not
  # exact (no Metropolis-Hastings balance) would drift from these
  sampler <- refined_of(search)$sampler
  frequency <- sampler$frequency[match(every$variable, colnames(boston_X))]
  expect_true(all(abs(frequency - every$importance) <= 4 * estimated$mc_error + 0.01))
  expect_output(print(estimated), "over the model space, estimated from the [0-9,]+ models")
})

test_that("one noise candidate more moves no importance by more than the error stated", {
  set.seed(11)
  noisy <- cbind(boston_X, noise = rnorm(nrow(boston_X)))
  without <- variable_importance(guided(boston_X))
  with_noise <- variable_importance(guided(noisy))
  with_noise <- with_noise[match(without$variable, with_noise$variable), ]
  expect_true(all(abs(with_noise$importance - without$importance) <=
                    without$mc_error + with_noise$mc_error + 0.02))
})

test_that("the sampler is seeded and leaves R's generator as it was", {
  set.seed(3)
  before <- .Random.seed
  first <- guided(boston_X[, 1:8])
  expect_identical(.Random.seed, before)
  expect_identical(models(guided(boston_X[, 1:8])), models(first))
  expect_false(identical(models(guided(boston_X[, 1:8], seed = 2))$variables, models(first)$variables))
})

test_that("the sampler visits only the models the rules allow", {
  search <- guided(boston_X[, 1:8], rule = !(crim & zn) && (indus | !nox))
  table <- models(search)
  variables <- table_variables(table)
  allowed <- vapply(variables, function(v) !all(c("crim", "zn") %in% v) && ("indus" %in% v || !"nox" %in% v),
                    logical(1))
  expect_true(all(allowed))
  expect_gt(nrow(table), 50)
})

test_that("without the sampler the weights say they are over the search's models only", {
  old <- options(tekrin.sampler = FALSE)
  on.exit(options(old))
  search <- guided(boston_X)
  expect_null(refined_of(search)$sampler)
  expect_null(variable_importance(search)$mc_error)
  expect_output(print(variable_importance(search)), "only the [0-9,]+ models the search fitted")
})
