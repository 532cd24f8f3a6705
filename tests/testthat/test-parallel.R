# Searches under future plans with two workers on this machine (see
# with_plan()).

births_search <- function(engine, family = binomial()) {
  tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, data = births(), p_max = 4,
         alpha = 0.8, family = family, engine = engine)
}

test_that("every plan gives the identical result, with either engine", {
  skip_if_valgrind()
  # even a small native search on the workers
  old <- options(tekrin.future_work = 0)
  on.exit(options(old), add = TRUE)
  family <- binomial()
  sequential <- list(native = births_search("native", family),
                     fastglm = births_search("fastglm", family))
  with_plan(future::multisession, workers = 2, {
    for (engine in names(sequential)) {
      expect_identical(births_search(engine, family), sequential[[engine]])
    }
  })
  workers <- parallelly::makeClusterPSOCK(2)
  on.exit(parallel::stopCluster(workers), add = TRUE)
  with_plan(future::cluster, workers = workers, {
    expect_identical(births_search("native", family), sequential$native)
  })
})

test_that("forked workers fit after this process has run its threads", {
  skip_if_valgrind()
  skip_on_os("windows")
  old <- options(tekrin.future_work = 0)
  on.exit(options(old))
  # OpenMP's threads were started here first: a fork must not inherit a pool
  # it cannot use, or the workers would hang
  sequential <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, data = births(),
                       p_max = 4, alpha = 0.8, threads = 2)
  forked <- suppressMessages(with_plan(future::multicore, workers = 2,
    tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, data = births(), p_max = 4,
           alpha = 0.8, threads = 2)))
  expect_identical(models(forked), models(sequential))
  # the thread policy gives a fork of this process one thread, whatever was asked
  child <- parallel::mcparallel(c(thread_count(), thread_count(2L)))
  expect_identical(parallel::mccollect(child)[[1]], c(1L, 1L))
  expect_identical(thread_count(1L), 1L)
})

test_that("a scheduler's plan (batchtools, run locally) gives the identical result", {
  skip_if_valgrind()
  skip_if_not_installed("future.batchtools")
  small <- function() {
    tekrin(low ~ age + lwt + smoke + ht + ui, data = births(), p_max = 2, alpha = 0.5,
           max_models = Inf, refine = FALSE)
  }
  sequential <- small()
  # each chunk is a batchtools job in its own R process, as on a cluster;
  # their registries go to a temporary folder
  old <- options(future.cache.path = tempfile("batchtools"), tekrin.future_work = 0)
  on.exit({
    unlink(getOption("future.cache.path"), recursive = TRUE)
    options(old)
  })
  with_plan(future.batchtools::batchtools_local, {
    expect_identical(small(), sequential)
  })
})

test_that("progress comes as progressr conditions, a step per chunk on workers", {
  # progressr signals nothing outside interactive sessions unless asked to
  old <- options(progressr.enable = TRUE, tekrin.future_work = NULL)
  on.exit(options(old))
  seen <- list()
  listen <- function(code) {
    withCallingHandlers(code, progression = function(p) {
      seen[[length(seen) + 1]] <<- p
    })
  }
  options(tekrin.future_work = 0)
  search <- with_plan(future::multisession, workers = 2,
                      listen(tekrin(pima_X(), pima_y(), p_max = 2, alpha = 1)))
  updates <- Filter(function(p) p$type == "update", seen)
  messages <- vapply(updates, function(p) paste(p$message, collapse = ""), character(1))
  # 7 models in 4 chunks, then 21 in 4; chunks report as they finish
  expect_identical(messages, rep(c("screening 7 variables", "dimension 2, 21 models"), each = 4))
  amounts <- vapply(updates, function(p) p$amount, numeric(1))
  expect_identical(c(sum(amounts[1:4]), sum(amounts[5:8])), c(7, 21))

  # A long dimension in one process shows the same bar, a few steps a second.
  seen <- list()
  set.seed(7)
  X <- matrix(rnorm(200 * 800), 200, 800)
  y <- rbinom(200, 1, 0.5)
  listen(tekrin(X, y, p_max = 1, engine = "fastglm"))
  updates <- Filter(function(p) p$type == "update", seen)
  expect_gt(length(updates), 0)
  expect_identical(sum(vapply(updates, function(p) p$amount, numeric(1))), 800)
  expect_true(all(vapply(updates, function(p) p$message == "screening 800 variables", logical(1))))

  # One bar over the whole search, of the models it plans at most, each
  # update naming its stage, finished where the search stops.
  seen <- list()
  search <- listen(tekrin(X, y, p_max = 3, alpha = 0.02, max_models = 2000, engine = "fastglm",
                          refine = FALSE))
  started <- Filter(function(p) p$type == "initiate", seen)
  expect_length(started, 1)
  expect_identical(started[[1]]$steps, 800 + 2000 * 2)
  expect_identical(unique(vapply(seen, function(p) p$progressor_uuid, "")),
                   started[[1]]$progressor_uuid)
  stages <- unique(unlist(lapply(Filter(function(p) p$type == "update", seen), `[[`, "message")))
  expect_identical(stages[1], "screening 800 variables")
  expect_true(any(startsWith(stages, "dimension ")))
  expect_identical(seen[[length(seen)]]$type, "finish")
  fitted <- sum(vapply(search$lst_AIC, nrow, 1L))
  expect_identical(sum(vapply(Filter(function(p) p$type == "update", seen), `[[`, 1, "amount")),
                   as.numeric(fitted))
})

test_that("progress is shown where a person watches, by the user's handlers when set", {
  old <- options(progressr.handlers = NULL, tekrin.progress = NULL)
  on.exit(options(old))
  expect_null(search_progress_handlers(FALSE, TRUE))
  for (exhaustive in c(TRUE, FALSE)) {
    shown <- search_progress_handlers(TRUE, exhaustive)
    expect_length(shown, 1)
    expect_true(is.function(shown[[1]]))
  }
  options(tekrin.progress = FALSE)
  expect_null(search_progress_handlers(TRUE, TRUE))
  options(tekrin.progress = NULL, progressr.handlers = list(progressr::handler_void))
  expect_identical(search_progress_handlers(TRUE, FALSE), progressr::handlers())
  # and the search's answer is the same shown or not
  expect_identical(with_search_progress(tekrin(pima_X(), pima_y(), p_max = 2), FALSE,
                                        watched = TRUE),
                   tekrin(pima_X(), pima_y(), p_max = 2))
})

test_that("a native search of a few seconds' work fits in this process under any plan", {
  with_plan(future::multisession, workers = 2, {
    expect_false(fits_with_futures(native_engine, 5000))
    expect_true(fits_with_futures(native_engine, 1e6))
    expect_true(fits_with_futures(list(name = "fastglm"), 5000))
    # and the small search's answer is the sequential one
    expect_identical(tekrin(pima_X(), pima_y(), p_max = 3, alpha = 0.5),
                     with_plan(future::sequential, tekrin(pima_X(), pima_y(), p_max = 3, alpha = 0.5)))
  })
  expect_false(fits_with_futures(list(name = "fastglm"), 1e6))
  old <- options(tekrin.future_work = -1)
  on.exit(options(old))
  expect_error(fits_with_futures(native_engine, 1), "options(tekrin.future_work) must be",
               fixed = TRUE)
  # the work of an exhaustive search is its models', of a guided one its cap's
  exhaustive <- plan_search(setting_defaults(), 8, 189)
  expect_equal(exhaustive$work, work_up_to(8, 8))
  guided <- plan_search(setting_defaults(), 60, 300)
  expect_lte(guided$work, guided$budget)
})

test_that("an error on a worker reaches the caller", {
  X <- pima_X()
  progress <- tekrin:::search_progress()
  problem <- tekrin:::glm_problem(binomial(), pima_y(), NULL, NULL, 0L)
  problem$family$family <- "nosuch"
  fitter <- tekrin:::future_fitter(X, seq_len(ncol(X)), colnames(X), tekrin:::native_engine,
                                   problem, progress, new.env())
  with_plan(future::multisession, workers = 2, {
    expect_error(fitter(cbind(0:6), 1, 2, NULL, FALSE),
                 "the native engine does not fit the nosuch family with the logit link")
    # a model fastglm cannot fit is recorded as in one process, and warned the same way
    expect_warning(search <- tekrin(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine,
                                    family = poisson("identity"), p_max = 2, alpha = 1,
                                    engine = "fastglm"),
                   "could not be fitted: cannot find valid starting values")
  })
  skip_if_valgrind()
  expect_identical(search$lst_AIC,
                   suppressWarnings(tekrin(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine,
                                           family = poisson("identity"), p_max = 2, alpha = 1,
                                           engine = "fastglm"))$lst_AIC)
})

test_that("the Slurm template asks for the resources given and runs that many threads", {
  skip_if_not_installed("brew")
  template <- system.file("templates", "slurm.tmpl", package = "tekrin")
  render <- function(resources) {
    jobs <- list2env(list(job.name = "chunk", log.file = "chunk.log", uri = "jobs.rds",
                          resources = resources))
    capture.output(brew::brew(template, envir = jobs))
  }
  given <- render(list(ncpus = 4, memory = "2G", walltime = 3600, partition = "long"))
  expect_true(all(c("#SBATCH --cpus-per-task=4", "#SBATCH --mem-per-cpu=2G",
                    "#SBATCH --time=60", "#SBATCH --partition=long") %in% given))
  expect_true(any(grepl("options(tekrin.threads = 4); batchtools::doJobCollection(\"jobs.rds\")",
                        given, fixed = TRUE)))
  defaults <- render(list())
  expect_true("#SBATCH --cpus-per-task=1" %in% defaults)
  expect_false(any(grepl("--mem-per-cpu|--time|--partition", defaults)))
})

test_that("chunks are about two per worker, none below the least size a plan asks", {
  cases <- list(list(m = 100, workers = 2, least = 1, sizes = rep(25, 4)),
                list(m = 3, workers = 8, least = 1, sizes = rep(1, 3)),
                list(m = 100000, workers = 100, least = 20000, sizes = rep(20000, 5)),
                list(m = 5000, workers = 100, least = 20000, sizes = 5000),
                list(m = 0, workers = 4, least = 1, sizes = 0))
  for (case in cases) {
    chunks <- chunk_rows(case$m, case$workers, case$least)
    expect_identical(lengths(chunks), as.integer(case$sizes))
    expect_identical(unlist(chunks), seq_len(case$m))
  }
  old <- options(tekrin.chunk_models = 0)
  on.exit(options(old))
  expect_error(least_chunk_models(100), "options(tekrin.chunk_models) must be a whole number",
               fixed = TRUE)
})
