test_that("R sees the eleven routines first, in order, with their argument counts", {
  # then the entries of tekrin() itself, which R reaches through R/RcppExports.R
  routines <- getDLLRegisteredRoutines("tekrin")$.Call
  eleven <- routines[1:11]
  expect_identical(
    vapply(eleven, function(r) r$name, character(1), USE.NAMES = FALSE),
    paste0("_tekrin_", c(
      "removeRowsWithDuplicates", "removeDuplicateRowsRegardlessOfOrder", "sort_rows",
      "compute_all_possible_variable_combinations_cpp", "binomial_coefficient",
      "estimate_all_model_combinations_cpp", "identify_selected_combinations_cpp",
      "run_estimation_model_one_dimension_cpp", "my_set_seed", "generate_permutation", "tekrin"
    ))
  )
  expect_identical(vapply(eleven, function(r) r$numParameters, integer(1), USE.NAMES = FALSE),
                   c(1L, 1L, 1L, 2L, 2L, 5L, 3L, 4L, 1L, 3L, 8L))
  # Only registered names resolve.
  expect_error(.Call("binomial_coefficient", 5L, 2L, PACKAGE = "tekrin"))
  expect_error(.Call("_tekrin_binomial_coefficient", 5L, PACKAGE = "tekrin"), "2")
  expect_identical(.Call("_tekrin_binomial_coefficient", 5.9, 2, PACKAGE = "tekrin"), 10L)
})
