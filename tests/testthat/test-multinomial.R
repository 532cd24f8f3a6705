# Multinomial searches against nnet::multinom(): every model's
# log-likelihood, AIC and coefficients, and the readers of the result.

housing <- function() MASS::housing

# multinom() run to its tightest convergence, for a fair comparison (the
# housing cells weighted by their counts).
tight_multinom <- function(formula, data, counts = FALSE) {
  if (counts) {
    return(nnet::multinom(formula, data = data, weights = Freq, trace = FALSE, maxit = 1000,
                          reltol = 1e-14))
  }
  nnet::multinom(formula, data = data, trace = FALSE, maxit = 1000, reltol = 1e-14)
}

test_that("every model of an exhaustive search is multinom()'s, weights and factors and all", {
  h <- housing()
  search <- tekrin(Sat ~ Infl + Type + Cont, data = h, weights = Freq, family = multinomial(),
                   criterion = "AIC")
  table <- models(search)
  expect_identical(nrow(table), 8L)
  for (i in seq_len(nrow(table))) {
    formula <- stats::as.formula(paste("Sat ~", if (table$dimension[i] == 0) "1" else table$variables[i]))
    fit <- tight_multinom(formula, h, counts = TRUE)
    expect_equal(table$logLik[i], as.numeric(stats::logLik(fit)), tolerance = 1e-9)
    expect_equal(table$AIC[i], stats::AIC(fit), tolerance = 1e-9)
    expect_equal(table$df[i], fit$edf)
    expect_equal(unname(coef(search, rank = i)), as.vector(t(stats::coef(fit))), tolerance = 1e-6)
  }
})

test_that("the chosen model is a multinom whose probabilities predict() gives", {
  h <- housing()
  search <- tekrin(Sat ~ Infl + Type + Cont, data = h, weights = Freq, family = multinomial())
  fit <- get_model(search)
  expect_s3_class(fit, "multinom")
  # BIC counts the table's observations, its weights, as multinom's logLik() does
  expect_equal(models(search)$BIC[1], stats::BIC(fit), tolerance = 1e-10)
  expect_equal(criterion_nobs(search), sum(h$Freq))
  expect_equal(predict(search, newdata = h[1:5, ], type = "probs"),
               stats::predict(fit, newdata = h[1:5, ], type = "probs"))
  expect_identical(predict(search, newdata = h[1:5, ], type = "class"),
                   stats::predict(fit, newdata = h[1:5, ], type = "class"))
  # the average's probabilities are the models' weighted by their weight
  average <- model_average(search, set = 1)
  by_hand <- Reduce(`+`, lapply(seq_len(nrow(average$models)), function(i) {
    formula <- stats::as.formula(paste("Sat ~", average$models$variables[i]))
    average$models$weight[i] *
      stats::predict(tight_multinom(formula, h, counts = TRUE), newdata = h[1:5, ], type = "probs")
  }))
  expect_equal(unname(predict(average, newdata = h[1:5, ])), unname(by_hand), tolerance = 1e-6)
  expect_identical(colnames(generics::tidy(search))[1:3], c("term", "estimate", "std.error"))
})

test_that("cross-validation scores each fold by its out-of-sample log-likelihood", {
  set.seed(4)
  n <- 300
  x <- matrix(stats::rnorm(n * 3), n, 3, dimnames = list(NULL, c("a", "b", "c")))
  eta <- cbind(0, 0.8 * x[, 1], -0.8 * x[, 1] + 0.6 * x[, 2])
  level <- apply(exp(eta), 1, function(p) sample(1:3, 1, prob = p))
  d <- data.frame(y = factor(c("u", "v", "w")[level]), x)
  search <- tekrin(y ~ a + b + c, data = d, family = multinomial())
  cv <- cross_validate(search, folds = 3, seed = 8)
  set.seed(8)
  fold_of <- sample(rep_len(1:3, n))
  best_one <- models(search)
  best_one <- best_one[best_one$dimension == 1, ][1, ]
  by_hand <- sum(vapply(1:3, function(k) {
    fit <- tight_multinom(stats::as.formula(paste("y ~", best_one$variables)), d[fold_of != k, ])
    p <- stats::predict(fit, newdata = d[fold_of == k, ], type = "probs")
    -2 * sum(log(p[cbind(seq_len(nrow(p)), as.integer(d$y[fold_of == k]))]))
  }, numeric(1)))
  expect_equal(cv$deviance[cv$size == 1], by_hand, tolerance = 1e-4)
  expect_identical(models(search)$variables[1], "a + b")
})

test_that("separated levels are flagged, not fitted as if they had converged", {
  said <- character()
  search <- withCallingHandlers(
    tekrin(Species ~ Sepal.Width + Petal.Width, data = iris, family = multinomial()),
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_true(any(grepl("did not converge", said)))
  expect_true(any(grepl("fitted probabilities numerically 0 or 1", said)))
  table <- models(search)
  separated <- grepl("Petal.Width", table$variables)
  expect_true(any(separated))
  expect_false(any(table$converged[separated]))
  # get_model() hands back the fit the table ranks, separated or not, where
  # multinom() of its own stops elsewhere; the boundary flag is where its
  # fitted probabilities reach 0 or 1, as glm() warns of a binomial fit
  for (rank in seq_len(nrow(table))) {
    fit <- get_model(search, rank = rank)
    expect_equal(AIC(fit), table$AIC[rank], tolerance = 1e-10, label = table$variables[rank])
    p <- fitted(fit)
    expect_identical(table$boundary[rank], any(pmin(p, 1 - p) < 10 * .Machine$double.eps),
                     label = table$variables[rank])
  }
  expect_identical(table$boundary, separated)
  best <- get_model(search)
  expect_equal(unname(coef(best)), unname(matrix(coef(search), 2, byrow = TRUE)), tolerance = 1e-10)
})

test_that("a response multinomial() cannot take is refused by name", {
  h <- housing()
  expect_error(tekrin(Freq ~ Infl + Type, data = h, family = multinomial()),
               "takes a factor response", class = "tekrin_bad_input")
  one <- h[h$Sat == "Low", ]
  expect_error(tekrin(Sat ~ Infl + Type, data = one, family = multinomial()),
               "single level", class = "tekrin_not_fittable")
  expect_error(tekrin(Sat ~ Infl + Type, data = h, family = multinomial(), offset = rep(1, 72)),
               "takes no `offset`", class = "tekrin_bad_input")
})

test_that("a multinomial model too wide for the memory is refused before any fit", {
  # 59 x 2,001 coefficients: their information alone takes over 100 GB
  wide <- data.frame(y = factor(rep_len(1:60, 4000)), site = factor(rep_len(1:2000, 4000)),
                     x = seq_len(4000) %% 7)
  expect_error(tekrin(y ~ site + x, data = wide, family = multinomial(), threads = 1),
               "118,059 coefficients", class = "tekrin_too_large")
})

test_that("an addition's gain is the score statistic of its coefficients at every level", {
  # weighted, four levels: the information's cross terms across levels count
  set.seed(17)
  n <- 151
  X <- matrix(rnorm(n * 4), n, dimnames = list(NULL, paste0("x", 1:4)))
  eta <- X[, 1] - 0.5 * X[, 2] + 0.4 * X[, 3]
  odds <- exp(cbind(0, 0.6 * eta, -0.6 * eta, 0.3 * eta))
  y <- factor(apply(odds / rowSums(odds), 1, function(p) sample(4, 1, prob = p)))
  weights <- sample(1:3, n, replace = TRUE)
  problem <- multinomial_problem(multinomial(), y, weights, NULL)
  levels <- 3
  base <- .native_fits(X, 0:3, problem, cbind(0, 1), levels * 3, NULL, 1L, NULL)
  beta <- base$beta[1, ]
  gains <- .addition_gains(X, 0:3, problem, 0:1, beta, 2:3)
  # By hand: the gradient and information of the model with x_v added, at
  # the base's estimate and 0 for x_v, a block of coefficients per level.
  base_design <- cbind(1, X[, 1:2])
  probabilities <- exp(cbind(0, base_design %*% matrix(beta, ncol = levels)))
  probabilities <- probabilities / rowSums(probabilities)
  observed <- outer(as.integer(y), 1:4, "==") * 1
  for (v in 3:4) {
    design <- cbind(base_design, X[, v])
    k <- ncol(design)
    gradient <- as.vector(crossprod(design, weights * (observed - probabilities)[, -1]))
    information <- matrix(0, levels * k, levels * k)
    for (i in seq_len(n)) {
      p <- probabilities[i, -1]
      information <- information +
        weights[i] * kronecker(diag(p) - tcrossprod(p), tcrossprod(design[i, ]))
    }
    added <- k * seq_len(levels)
    expected <- drop(gradient[added] %*% solve(information)[added, added] %*% gradient[added])
    expect_equal(gains[v - 2], expected, tolerance = 1e-8)
  }
})
