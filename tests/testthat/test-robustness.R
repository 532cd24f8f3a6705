# Faults that only show under pressure: objects freed by R's garbage
# collector while C++ still holds them, counts past 32 bits, thread counts
# no machine has. A tiny problem under gctorture() collects garbage at every
# allocation, so an unprotected R object is freed at once and the result
# comes out different (or R aborts).

gc_fixture <- function(n = 40, p = 4) {
  set.seed(1)
  X <- matrix(rnorm(n * p), n, p)
  list(X = X, y = rbinom(n, 1, plogis(X[, 1])))
}

under_gctorture <- function(code) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  code
}

# A search's plan as search_plan() builds it, for the native engine with the
# settings given.
native_plan <- function(...) {
  utils::modifyList(list(
    p_max = 3L, alpha = 1, verbose = FALSE, seed = 1L, max_models = 3, margins = NULL,
    exclusions = NULL, rule = NULL, selection = NULL, ranking = NULL, patience = 0L,
    warm_starts = TRUE, first_start = NULL, prune = FALSE, kept_as_first = FALSE,
    every_allowed_model = FALSE,
    pruning = pruning_thresholds, refine = FALSE, refine_steps = 0L, refine_from_full = FALSE,
    refine_from_dimensions = integer(),
    prune_moves = TRUE, refine_work = Inf, row_cost = 1, blocks = 1L, native = TRUE, threads = 1L,
    sample = FALSE),
    list(...), keep.null = TRUE)
}
search_data <- function(X, problem, groups = seq_len(ncol(X)) - 1L) {
  list(groups = groups, forced_X = NULL, y = problem$y, family = NULL, method = 0L,
       problem = problem)
}

test_that("the search, screening and batch paths survive gctorture()", {
  skip_unless_torture()
  data <- gc_fixture()
  problem <- glm_problem(binomial(), data$y, NULL, NULL, 0L)
  native <- function(variables, dimension, width, start, refining) {
    .native_fits(data$X, 0:3, problem, variables, width, start, 1L, NULL)
  }
  plan <- native_plan(first_start = problem$null$coefficients)
  # Every fastglm fit is R code that gctorture() slows a thousandfold: the
  # registered routines get the smallest problem that passes each path.
  small <- gc_fixture(n = 20, p = 2)
  calls <- list(
    enumeration = function() {
      compute_all_possible_variable_combinations_cpp(rbind(c(0, 1), c(1, 2)), 0:3)
    },
    # dimension 3 of alpha = 1 takes a subsample: the draw and the record
    search = function() {
      .search_models(data$X, search_data(data$X, problem), modifyList(plan, list(native = FALSE)),
                     list(fit = native, progress = NULL))
    },
    # the native engine as the search's own fitter in C++, reporting progress to R
    native_search = function() {
      .search_models(data$X, search_data(data$X, problem), plan,
                     list(fit = NULL, progress = function(...) invisible()))
    },
    # candidates and the refinement's moves pruned by scores computed in C++
    refinement = function() {
      refining <- modifyList(plan, list(
        alpha = 0.3, ranking = criterion_parts("AIC", 1, binomial(), 40, 4, 1), prune = TRUE,
        kept_as_first = TRUE, refine = TRUE, refine_steps = 100L))
      .search_models(data$X, search_data(data$X, problem), refining,
                     list(fit = NULL, progress = function(...) invisible()))
    },
    fastglm_engine = function() fastglm_batch(data$X, 1:4, problem, rbind(c(0, 1)), 3),
    registered_search = function() .tekrin_search(small$X, small$y, 2L, NULL, 0L, 1, FALSE, 1L),
    screening = function() run_estimation_model_one_dimension_cpp(small$X[, 1, drop = FALSE],
                                                                   small$y, NULL, 0L),
    batch = function() estimate_all_model_combinations_cpp(small$X, small$y, rbind(c(0, 1)), NULL, 0L)
  )
  for (name in names(calls)) {
    expected <- calls[[name]]()
    expect_identical(under_gctorture(calls[[name]]()), expected, label = name)
  }
})

test_that("one thread policy: the argument, the option, OpenMP's variables, the cores", {
  data <- gc_fixture()
  cores <- parallelly::availableCores()
  expect_message(search <- tekrin(data$X, data$y, p_max = 2, threads = 1e9),
                 sprintf("`threads` = 1000000000 asks for more threads than the %d cores", cores))
  expect_identical(search$lst_AIC, tekrin(data$X, data$y, p_max = 2, threads = 1)$lst_AIC)
  for (bad in list(0L, -5L, NA_integer_, NA_real_, -Inf, 1.5, "2")) {
    expect_error(tekrin(data$X, data$y, p_max = 2, threads = bad),
                 "`threads` must be a whole number of at least 1", class = "tekrin_bad_input")
  }
  with_thread_option(NULL, {
    with_environment(c(OMP_NUM_THREADS = "1,2"), expect_identical(thread_count(), 1L))
    with_environment(c(OMP_NUM_THREADS = "", OMP_THREAD_LIMIT = "1"),
                     expect_identical(thread_count(), 1L))
    with_environment(c(OMP_NUM_THREADS = "", OMP_THREAD_LIMIT = ""),
                     expect_identical(thread_count(), as.integer(cores)))
  })
  with_thread_option(1L, expect_identical(thread_count(), 1L))
  with_thread_option(0L, expect_error(thread_count(), "options(tekrin.threads) must be", fixed = TRUE))
})

test_that("counting the cores asks no Slurm client, unless a Slurm job runs", {
  skip_on_os("windows")
  # a Slurm client installed but not configured: an scontrol that fails, and
  # leaves a mark when it is called
  bin <- tempfile("bin")
  dir.create(bin)
  on.exit(unlink(bin, recursive = TRUE))
  mark <- file.path(bin, "called")
  writeLines(c("#!/bin/sh", sprintf("touch '%s'", mark), "echo 'scontrol: error' >&2", "exit 1"),
             file.path(bin, "scontrol"))
  Sys.chmod(file.path(bin, "scontrol"), "0755")
  cores <- function(job) {
    env <- c(paste0("PATH=", bin, ":", Sys.getenv("PATH")), paste0("SLURM_JOB_ID=", job))
    system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote("cat(tekrin:::available_cores())")),
            env = env, stdout = TRUE, stderr = TRUE)
  }
  printed <- cores("")
  expect_identical(printed, as.character(available_cores()))
  expect_false(file.exists(mark))
  # in a Slurm job parallelly reads its CPU lists through scontrol, as it chooses
  cores("12345")
  expect_true(file.exists(mark))
})

test_that("group numbers out of range are refused before any native code runs", {
  data <- gc_fixture()
  problem <- glm_problem(binomial(), data$y, NULL, NULL, 0L)
  fitter <- function(...) stop("no fit may run")
  for (groups in list(c(0L, 1L, 2L, .Machine$integer.max), c(0L, 1L, 2L, -1L), c(0L, 1L, 3L, 3L),
                      c(0L, 1L, NA, 2L), 0:2)) {
    expect_error(.search_models(data$X, search_data(data$X, problem, groups),
                                native_plan(native = FALSE), list(fit = fitter, progress = NULL)),
                 class = "tekrin_bad_input")
  }
})

test_that("a dimension past what the search can index is refused before any fit, naming p_max", {
  set.seed(1)
  X <- matrix(rnorm(200 * 1500), 200)
  y <- rbinom(200, 1, 0.5)
  # dimension 3 would extend every one of choose(1500, 2) models by 1,500
  # candidates, three variables each: past 2^32 cells
  expect_gt(choose(1500, 2) * 1500 * 3, 2^32)
  expect_error(tekrin(X, y, alpha = 1, p_max = 3, max_models = Inf, threads = 1),
               sprintf("dimension 3 would extend %s kept models of 2 variables by 1500",
                       format(choose(1500, 2), big.mark = ",")), class = "tekrin_too_large")
  # every model of 36 candidates: refused at the dimension that could not
  # be reached, not after hours of the ones before
  few <- matrix(rnorm(100 * 36), 100)
  expect_error(tekrin(few, rbinom(100, 1, 0.5), budget = Inf, threads = 1),
               "`p_max` of at most 8", class = "tekrin_too_large")
  expect_lte(choose(36, 7) * 36 * 8, 2^32)
  expect_gt(choose(36, 8) * 36 * 9, 2^32)
})

test_that("an exhaustive search past the default budget says its cost, timed on its own fits", {
  # an engine whose fits take 0.05 s each: every model of 22 candidates,
  # 4,194,303 of them, is more than two days
  slow <- list(name = "slow", fit = function(X, groups, problem, variables, ...) {
    Sys.sleep(0.05 * nrow(variables))
  })
  settings <- list(exhaustive = TRUE, p_max = 22L, fit_cost = 1, threads = 1L, budget = Inf,
                   model_counts = choose(22, 1:22))
  cost <- function(settings) {
    check_exhaustive_cost(settings, 22, 1, slow, NULL, 1:22, NULL)
  }
  said <- tryCatch(cost(settings), tekrin_too_large = conditionMessage)
  expect_match(said, "4,194,303 models of up to 22 variables takes about [0-9.]+ days")
  expect_match(said, "`budget = Inf` is not taken as a yes")
  # the time is the models' at the timed fits' pace
  expect_match(said, "on 1 thread ")
  days <- as.numeric(sub(".* about ([0-9.]+) days.*", "\\1", said))
  expect_equal(days * 86400, (2^22 - 1) * 0.05, tolerance = 0.1)
  # a budget given as a number is a cost accepted: said, not refused
  expect_message(cost(modifyList(settings, list(budget = 1e12))), "takes about [0-9.]+ days")
  # within the default budget's work nothing is timed or said
  expect_silent(check_exhaustive_cost(modifyList(settings, list(p_max = 10L,
                                                                model_counts = choose(10, 1:10))),
                                      10, 1, list(fit = function(...) stop("no fit may run")), NULL,
                                      1:10, NULL))
  # and the search asks before its first fit: a fitting function too slow
  # for every model of 21 candidates
  set.seed(2)
  d <- data.frame(matrix(rnorm(60 * 21), 60), y = rbinom(60, 1, 0.5))
  expect_error(tekrin(y ~ ., data = d, budget = Inf, engine = function(formula, data) {
    Sys.sleep(0.05)
    glm(formula, data = data, family = binomial())
  }), "2,097,151 models of up to 21 variables takes about [0-9.]+ h on 1 thread", class = "tekrin_too_large")
})

test_that("a dimension that cannot fit in the memory left is refused with what it needs", {
  skip_if_valgrind()
  skip_on_os("windows")
  # AddressSanitizer reserves terabytes of address space: no limit can hold it
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "address-space limits and ASan do not mix")
  # 10.6 million models of dimension 3 take about 2 GB; the process gets 1.5
  code <- paste(
    "library(tekrin); set.seed(1); X <- matrix(rnorm(100 * 400), 100);",
    "y <- rbinom(100, 1, plogis(X[, 1] - X[, 2]));",
    "r <- tryCatch(tekrin(X, y, p_max = 3, alpha = 1, max_models = Inf, threads = 1),",
    "              error = function(e) e);",
    "cat(class(r)[1], conditionMessage(r), sep = '\\n')")
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  on.exit(unlink(script))
  rscript <- file.path(R.home("bin"), "Rscript")
  output <- system2("bash", c("-c", shQuote(sprintf("ulimit -v %d; '%s' '%s'", 1.5 * 2^20, rscript,
                                                    script))),
                    # what the script says is on stdout; stderr may hold a
                    # Slurm client's complaints where Slurm is installed
                    # but not configured (parallelly asks scontrol)
                    stdout = TRUE, stderr = FALSE,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_identical(output[1], "tekrin_too_large")
  expect_match(output[2], "^dimension 3, 10586800 candidates .* needs [0-9.]+ GB, more than the")
})
