test_that("tekrin() runs the registered search with its arguments in order", {
  X <- pima_X()
  y <- pima_y()
  result <- tekrin(X, y, p_max = 3, family = poisson, method = 2, alpha = 0.5, seed = -7)
  expected <- .tekrin_search(X, y, 3L, poisson(), 2L, 0.5, FALSE, -7L)
  # the same elements, X with the caller's names
  expected$X <- X
  expect_identical(unclass(result)[names(expected)], unclass(expected))
  # the registered routine's thirteen elements come first, then the record's parts
  expect_named(result, c(names(expected), "refined", "dimensions", "variables", "settings",
                         "null_model", "data", "call"))
  expect_identical(variable_labels(result), colnames(X))

  # Data frames of numeric columns, integer matrices and logical responses are
  # accepted as they are.
  from_frame <- tekrin(as.data.frame(X), y == 1, p_max = 3, family = poisson, method = 2,
                       alpha = 0.5, seed = -7)
  from_frame$call <- result$call
  expect_identical(from_frame, result)
  whole <- X[, c("npreg", "glu", "bp", "skin", "age")]
  counts <- whole
  storage.mode(counts) <- "integer"
  from_integers <- tekrin(counts, y, p_max = 2)
  from_integers$call <- NULL
  from_doubles <- tekrin(whole, y, p_max = 2)
  from_doubles$call <- NULL
  expect_identical(from_integers, from_doubles)
  expect_null(tekrin(X, y, p_max = 1, family = NULL)$family)
  expect_identical(tekrin(X, y, p_max = 1)$family, binomial())
})

test_that("the caller's random-number stream goes on as if no search had run", {
  X <- pima_X()
  y <- pima_y()
  set.seed(2)
  expected <- runif(3)
  set.seed(2)
  tekrin(X, y, p_max = 4, alpha = 1)
  expect_identical(runif(3), expected)

  rm(".Random.seed", envir = globalenv())
  tekrin(X, y, p_max = 4, alpha = 1)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})

test_that("every argument is checked before the search runs", {
  X <- pima_X()
  y <- pima_y()
  bad <- list(
    list(args = list(X = X[, 1]), message = "`X` must be a numeric matrix"),
    list(args = list(X = X > 1), message = "`X` must be a numeric matrix"),
    list(args = list(X = data.frame(a = letters[1:3])), message = "`X` must be a numeric matrix"),
    list(args = list(X = X[, 0]), message = "`X` must have at least one row and one column"),
    list(args = list(X = replace(X, 5, NA)), message = "`X` must hold only finite values"),
    list(args = list(X = replace(X, 5, Inf)), message = "`X` must hold only finite values"),
    list(args = list(X = replace(X, 400, NaN)), message = "`X` must hold only finite values"),
    list(args = list(X = replace(X, 1399, -Inf)), message = "`X` must hold only finite values"),
    list(args = list(y = as.character(y)), message = "`y` must be a numeric or logical vector"),
    list(args = list(y = factor(y)), message = "`y` must be a numeric or logical vector"),
    list(args = list(y = cbind(y, y)), message = "`y` must be a numeric or logical vector"),
    list(args = list(y = y[-1]), message = "`y` must have one value per row of `X` (200), not 199"),
    list(args = list(y = replace(y, 3, NaN)), message = "`y` must hold only finite values"),
    list(args = list(p_max = 0), message = "`p_max` must be NULL or a whole number of at least 1"),
    list(args = list(p_max = 2.5), message = "`p_max` must be NULL or a whole number of at least 1"),
    list(args = list(p_max = c(2, 3)), message = "`p_max` must be NULL or a whole number of at least 1"),
    list(args = list(p_max = "2"), message = "`p_max` must be NULL or a whole number of at least 1"),
    list(args = list(p_max = NA), message = "`p_max` must be NULL or a whole number of at least 1"),
    list(args = list(p_max = 2^31), message = "`p_max` must be NULL or a whole number of at least 1"),
    list(args = list(family = "no_such_family"), message = "`family` must be a family object"),
    list(args = list(family = list(link = "logit")), message = "`family` must be a family object"),
    list(args = list(family = mean), message = "`family` must be a family object"),
    list(args = list(method = 6), message = "`method` must be one of the fastglm decomposition codes 0 to 5"),
    list(args = list(method = -1), message = "`method` must be one of the fastglm decomposition codes 0 to 5"),
    list(args = list(method = 1.5), message = "`method` must be one of the fastglm decomposition codes 0 to 5"),
    list(args = list(alpha = 1.2), message = "`alpha` must be NULL or a single number in [0, 1]"),
    list(args = list(alpha = -0.1), message = "`alpha` must be NULL or a single number in [0, 1]"),
    list(args = list(alpha = NA_real_), message = "`alpha` must be NULL or a single number in [0, 1]"),
    list(args = list(alpha = c(0.1, 0.2)), message = "`alpha` must be NULL or a single number in [0, 1]"),
    list(args = list(alpha = "0.1"), message = "`alpha` must be NULL or a single number in [0, 1]"),
    list(args = list(verbose = NA), message = "`verbose` must be TRUE or FALSE"),
    list(args = list(verbose = 1), message = "`verbose` must be TRUE or FALSE"),
    list(args = list(verbose = c(TRUE, FALSE)), message = "`verbose` must be TRUE or FALSE"),
    list(args = list(seed = 2^31), message = "`seed` must be a whole number in the 32-bit integer range"),
    list(args = list(seed = -2^31), message = "`seed` must be a whole number in the 32-bit integer range"),
    list(args = list(seed = 1.5), message = "`seed` must be a whole number in the 32-bit integer range"),
    list(args = list(seed = NA_integer_), message = "`seed` must be a whole number in the 32-bit integer range")
  )
  for (case in bad) {
    args <- modifyList(list(X = X, y = y), case$args)
    expect_error(do.call(tekrin, args), case$message, fixed = TRUE)
  }
})
