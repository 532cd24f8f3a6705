# A fixed set of searches and everything a user reads of them, recorded by one
# build and compared by another: a refactoring must leave every number as it
# was (identical() where the computation is deterministic, 1e-10 otherwise).
# Run from the project root:
#   Rscript bench/identical.R record /tmp/before.rds   (with the old build)
#   Rscript bench/identical.R compare /tmp/before.rds  (with the new one)
# It also times a small search (n = 200, 20 candidates) and the native
# batch routine against the fitter's loop run directly.
suppressPackageStartupMessages(library(tekrin))
library(future)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2 || !args[1] %in% c("record", "compare")) {
  stop("usage: Rscript bench/identical.R record|compare FILE")
}
options(width = 100, tekrin.threads = 1)

quiet <- function(expr) suppressWarnings(suppressMessages(expr))
pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
pima_X <- as.matrix(pima[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
pima_y <- as.numeric(pima$type == "Yes")
boston <- MASS::Boston
births <- MASS::birthwt
births$race <- factor(births$race, labels = c("white", "black", "other"))
set.seed(7)
wide <- matrix(rnorm(300 * 60), 300, 60, dimnames = list(NULL, paste0("v", 1:60)))
wide_y <- rbinom(300, 1, plogis(wide[, 1] - wide[, 2] + 0.5 * wide[, 3]))
counts <- MASS::quine

searches <- list(
  matrix_aic = function() tekrin(pima_X, pima_y, p_max = 3, alpha = 0.3),
  matrix_defaults = function() tekrin(pima_X, pima_y),
  formula_aic = function() tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = births,
                                  criterion = "AIC"),
  formula_bic = function() tekrin(medv ~ ., data = boston, family = gaussian(), criterion = "BIC"),
  formula_ebic = function() tekrin(medv ~ (crim + zn + indus + nox + rm + age)^2, data = boston,
                                   family = gaussian(), criterion = "EBIC", p_max = 4,
                                   alpha = 0.3),
  formula_qaic = function() tekrin(Days ~ Eth + Sex + Age + Lrn, data = counts,
                                   family = quasipoisson()),
  formula_aicc = function() tekrin(mpg ~ ., data = mtcars, family = gaussian(), criterion = "AICc"),
  keep = function() tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = births,
                           keep = ~ age + smoke),
  rules = function() tekrin(medv ~ ., data = boston, family = gaussian(),
                            exclude = list(c("nox", "dis")), requires = list(rad = "tax")),
  wide_search = function() tekrin(wide, wide_y, seed = 3),
  wide_threads = function() tekrin(wide, wide_y, seed = 3, threads = 2),
  wide_capped = function() tekrin(wide, wide_y, p_max = 4, alpha = 0.2, max_models = 300, seed = 5),
  fastglm_engine = function() tekrin(pima_X, pima_y, p_max = 3, alpha = 0.3, engine = "fastglm"),
  poisson_offset = function() tekrin(Days ~ Eth + Sex + Age + Lrn, data = counts,
                                     family = poisson(), offset = log(rep(2, nrow(counts)))),
  future_plan = function() {
    old <- plan(multisession, workers = 2)
    on.exit(plan(old))
    tekrin(wide, wide_y, seed = 3)
  }
)

# Everything a user reads of a search, as plain values (a family by its
# names: its functions' environments differ from one call to the next).
readings <- function(s) {
  elements <- unclass(s)[c("lst_estimated_beta", "lst_p_value", "lst_AIC", "lst_var_mat",
                            "lst_selected_models", "lst_index_selected_models",
                            "vec_selected_variables_dimension_1", "y", "X", "p_max", "alpha",
                            "family", "method")]
  if (!is.null(elements$family)) elements$family <- elements$family[c("family", "link")]
  list(
    elements = elements,
    print = capture.output(print(s)),
    summary = capture.output(print(summary(s))),
    models = quiet(models(s)),
    bic = quiet(models(s, "BIC")),
    importance = quiet(variable_importance(s)),
    coef = quiet(coef(s)),
    model = quiet(coef(get_model(s))),
    average = quiet(coef(model_average(s))),
    frame = quiet(as.data.frame(s)),
    glance = quiet(generics::glance(s)),
    tidy = quiet(generics::tidy(s)),
    fitted = quiet(utils::head(fitted(s), 20)),
    updated = quiet(utils::head(models(update(s, p_max = 2)), 5))
  )
}

# The registered routines on their own, beside the searches.
registered <- function() {
  list(search = tekrin:::.tekrin_search(pima_X, pima_y, 3L, NULL, 0L, 0.3, FALSE, 1L),
       batch = tekrin:::estimate_all_model_combinations_cpp(pima_X, pima_y,
                                                             matrix(c(1, 2, 3, 4), 2), NULL, 0L),
       screen = tekrin:::run_estimation_model_one_dimension_cpp(pima_X, pima_y, NULL, 0L))
}

current <- c(lapply(searches, function(run) readings(quiet(run()))), list(registered = registered()))

# The small search and the batch overhead: the fastest of 5 rounds.
fastest <- function(run, rounds = 5) min(replicate(rounds, system.time(run())[["elapsed"]]))
set.seed(11)
small_X <- matrix(rnorm(200 * 20), 200, 20, dimnames = list(NULL, paste0("x", 1:20)))
small_y <- rbinom(200, 1, plogis(small_X[, 1] - small_X[, 2]))
small <- fastest(function() quiet(tekrin(small_X, small_y)))
cat(sprintf("small search (n = 200, 20 candidates, defaults): %.3f s\n", small))

if (args[1] == "record") {
  saveRDS(current, args[2])
  cat(sprintf("recorded %d searches in %s\n", length(current), args[2]))
  quit(save = "no")
}

before <- readRDS(args[2])
differences <- 0
for (name in names(before)) {
  for (part in names(before[[name]])) {
    old <- before[[name]][[part]]
    new <- current[[name]][[part]]
    same <- identical(old, new)
    if (!same) {
      close <- isTRUE(all.equal(old, new, tolerance = 1e-10, check.attributes = TRUE))
      cat(sprintf("%-16s %-10s %s\n", name, part,
                  if (close) "equal to 1e-10 (not identical)" else "DIFFERENT"))
      if (!close) differences <- differences + 1
    }
  }
}
cat(if (differences == 0) "every reading equal\n" else sprintf("%d readings differ\n", differences))
quit(status = if (differences == 0) 0 else 1)
