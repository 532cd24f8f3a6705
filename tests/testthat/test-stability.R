# stability() reruns the search on resamples; cross_validate() refits the
# best model of each size out of sample. Both against hand computations.

stability_search <- function(threads = 1) {
  tekrin(pima_X(), pima_y(), threads = threads)
}

test_that("each rerun is the search itself on the resample's rows", {
  search <- stability_search()
  rows <- resampled_rows(seq_len(nrow(pima_X())), 4, seed = 3, pairs = TRUE)
  # complementary pairs: two disjoint halves of one split
  expect_identical(lengths(rows), rep(100L, 4))
  expect_length(intersect(rows[[1]], rows[[2]]), 0)
  for (used in rows[1:2]) {
    direct <- tekrin(pima_X()[used, ], pima_y()[used], threads = 1)
    best <- models(direct)[1, ]
    expected <- if (best$dimension == 0) "" else paste(sort(match(
      strsplit(best$variables, " + ", fixed = TRUE)[[1]], colnames(pima_X()))), collapse = " ")
    expect_identical(chosen_on(search, used), expected)
  }
})

test_that("frequencies, the stable set and its bound follow from the chosen models", {
  search <- stability_search()
  stable <- stability(search, B = 10, seed = 2, threshold = 0.6)
  held <- strsplit(stable$chosen, " + ", fixed = TRUE)
  for (v in colnames(pima_X())) {
    expect_equal(stable$variables$frequency[stable$variables$variable == v],
                 mean(vapply(held, function(h) v %in% h, TRUE)))
  }
  expect_equal(sum(stable$models$frequency), 1)
  expect_identical(stable$stable, stable$variables$variable[stable$variables$frequency >= 0.6])
  q <- mean(lengths(held))
  expect_equal(stable$bound, q^2 / ((2 * 0.6 - 1) * 7))
  expect_output(print(stable), "Stable at 0.6:")
  # the tables in the tidy shape
  expect_identical(as.data.frame(stable), stable$variables)
  models <- as.data.frame(stable, which = "models")
  expect_identical(models, stable$models)
  expect_identical(models$size, vapply(strsplit(models$model, " + ", fixed = TRUE), function(m) {
    if (startsWith(m[1], "(intercept")) 0L else length(m)
  }, 1L))
  if (requireNamespace("generics", quietly = TRUE)) {
    expect_identical(generics::tidy(stable, which = "models"), models)
  }
  expect_error(stability(search, B = 3), "`B` must be an even whole number", fixed = TRUE)
  expect_error(stability(search, B = 4, threshold = 0.4), "`threshold` must be NULL or a single number in (0.5, 1]",
               fixed = TRUE)
  expect_error(stability(search, resample = "jackknife"), '`resample` must be "subsample" or "bootstrap"',
               fixed = TRUE)
})

test_that("a resample the search cannot run on is left out and named, not the end of the run", {
  set.seed(12)
  rare <- data.frame(x1 = rnorm(200), x2 = rnorm(200), x3 = rnorm(200))
  rare$y <- 0
  rare$y[c(3, 90, 170)] <- 1
  search <- tekrin(y ~ x1 + x2 + x3, data = rare, threads = 1)
  stable <- stability(search, B = 40, seed = 1)
  # some halves hold none of the three events: their response is constant
  expect_gt(nrow(stable$failed), 0)
  expect_match(stable$failed$reason[1], "the response is constant")
  expect_identical(stable$B + nrow(stable$failed), 40L)
  expect_length(stable$chosen, stable$B)
  expect_output(print(stable), sprintf("%d more resamples could not be searched", nrow(stable$failed)))
  expect_error(stability(search, B = 1e9), "`B` must be an even whole number from 2 to 100,000",
               fixed = TRUE)
})

test_that("reruns are the search the user ran: exhaustive where it was, else chosen for a share", {
  set.seed(13)
  X <- matrix(rnorm(276 * 16), 276, 16, dimnames = list(NULL, paste0("x", 1:16)))
  y <- rbinom(276, 1, plogis(X[, 1] - X[, 2]))
  search <- tekrin(X, y, threads = 1)
  expect_true(settings_of(search)$exhaustive)
  # by default a rerun of a search that fitted every model fits every model
  rerun <- rerun_search(search, 1:138, rerun_budget(search))
  expect_true(settings_of(rerun)$exhaustive)
  expect_equal(sum(vapply(rerun$lst_AIC, nrow, 1L)), 2^16 - 1)
  # a twentieth of the budget, given, does not cover 65,535 models: the guided path
  rerun <- rerun_search(search, 1:138, settings_of(search)$budget / 20)
  expect_false(settings_of(rerun)$exhaustive)
  expect_identical(settings_of(rerun)$criterion, settings_of(search)$criterion)
  expect_identical(settings_of(rerun)$gamma, settings_of(search)$gamma)
  # given settings are kept as they were
  given <- tekrin(X, y, alpha = 0.5, p_max = 3, threads = 1)
  rerun <- rerun_search(given, 1:138, 10)
  expect_identical(rerun[c("alpha", "p_max")], given[c("alpha", "p_max")])
})

test_that("the same seed gives the same result under any plan and threads, the caller's RNG untouched", {
  skip_if_valgrind()
  set.seed(99)
  before <- .Random.seed
  one <- stability(stability_search(1), B = 4, seed = 5, resample = "bootstrap")
  expect_identical(.Random.seed, before)
  two <- stability(stability_search(2), B = 4, seed = 5, resample = "bootstrap")
  expect_identical(one, two)
  on_workers <- with_plan(future::multisession, workers = 2,
                          stability(stability_search(1), B = 4, seed = 5, resample = "bootstrap"))
  expect_identical(on_workers, one)
})

test_that("cross_validate() gives each size's out-of-sample deviance as glm() computes it", {
  search <- stability_search()
  cv <- cross_validate(search, folds = 5, seed = 4)
  table <- models(search)
  ranked <- table[!is.na(table$delta), ]
  expect_identical(cv$size, sort(unique(ranked$dimension)))
  set.seed(4)
  fold_of <- sample(rep_len(1:5, 200))
  frame <- data.frame(pima_X(), y = pima_y())
  for (i in seq_len(nrow(cv))) {
    terms <- if (cv$size[i] == 0) "1" else strsplit(cv$variables[i], " + ", fixed = TRUE)[[1]]
    by_hand <- sum(vapply(1:5, function(k) {
      fit <- glm(reformulate(terms, "y"), binomial(), frame[fold_of != k, ])
      p <- predict(fit, frame[fold_of == k, ], type = "response")
      y <- frame$y[fold_of == k]
      -2 * sum(y * log(p) + (1 - y) * log(1 - p))
    }, 1))
    expect_equal(cv$deviance[i], by_hand, tolerance = 1e-6)
  }
  expect_identical(cv$chosen, cv$size == ranked$dimension[1])
  expect_identical(cv$favoured, cv$deviance == min(cv$deviance))
  # the one-standard-error rule: the smallest size within one se of the lowest
  lowest <- which.min(cv$deviance)
  expect_identical(cv$size[cv$one_se], min(cv$size[cv$deviance <= cv$deviance[lowest] +
                                                     cv$se[lowest]]))
  expect_output(print(cv), "Out-of-sample deviance of the best model of each size")
  expect_error(cross_validate(search, folds = 1), "`folds` must be a whole number from 2", fixed = TRUE)
})

test_that("folds and resamples keep a cluster's rows together, and given folds are used as given", {
  pima <- MASS::Pima.tr
  search <- tekrin(type ~ glu + bmi + ped + age, data = pima, threads = 1)
  # 40 "sites" of five women each
  site <- rep(1:40, each = 5)
  cv <- cross_validate(search, folds = 4, cluster = site)
  fold_of <- attr(cv, "foldid")
  expect_true(all(tapply(fold_of, site, function(f) length(unique(f))) == 1))
  expect_setequal(unique(fold_of), 1:4)
  expect_error(cross_validate(search, folds = 41, cluster = site), "from 2 to the clusters \\(40\\)")
  expect_error(cross_validate(search, cluster = site[-1]), "one group per observation")
  # folds as given: each size's held-out deviance as glm() gives it
  foldid <- rep_len(1:3, nrow(pima))
  given <- cross_validate(search, foldid = foldid)
  expect_identical(attr(given, "foldid"), foldid)
  best <- models(search)
  best <- best[best$dimension == 2, ][1, ]
  by_hand <- sum(vapply(1:3, function(k) {
    fit <- glm(reformulate(strsplit(best$variables, " + ", fixed = TRUE)[[1]], "type"), binomial,
               pima[foldid != k, ])
    p <- predict(fit, pima[foldid == k, ], type = "response")
    y <- as.numeric(pima$type[foldid == k] == "Yes")
    -2 * sum(y * log(p) + (1 - y) * log(1 - p))
  }, 1))
  expect_equal(given$deviance[given$size == 2], by_hand, tolerance = 1e-6)
  expect_error(cross_validate(search, foldid = c(1, 3)[rep_len(1:2, nrow(pima))]),
               "every fold up to the largest")
  expect_error(cross_validate(search, foldid = foldid, cluster = site), "not both")
  # resamples draw whole sites, each with all its rows
  for (pairs in c(TRUE, FALSE)) {
    for (rows in resampled_rows(site, 4, seed = 2, pairs = pairs)) {
      counts <- tabulate(site[rows], nbins = 40)
      expect_true(all(counts %% 5 == 0))
    }
  }
  stable <- stability(search, B = 4, cluster = site)
  expect_output(print(stable), "subsamples of half the 40 clusters")
})
