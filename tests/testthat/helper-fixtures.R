# Pima Indians diabetes data (shipped with MASS): seven numeric predictors and
# a 0/1 response.
pima_X <- function() {
  as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
}
pima_y <- function() as.numeric(MASS::Pima.tr$type == "Yes")

# The variables of each row of a models() table (none for the null model).
table_variables <- function(table) {
  lapply(seq_len(nrow(table)), function(i) {
    if (table$dimension[i] == 0) character() else strsplit(table$variables[i], " + ", fixed = TRUE)[[1]]
  })
}

# Row i of the AIC, coefficient and p-value matrices against glm() on the
# columns models[[i]] of X (intercept first, then the columns in that order).
expect_agrees_with_glm <- function(aic, beta, p_value, X, y, models, family = binomial()) {
  for (i in seq_along(models)) {
    fit <- glm(y ~ X[, models[[i]], drop = FALSE], family = family)
    expect_equal(aic[i, 1], AIC(fit), tolerance = 1e-6)
    expect_equal(beta[i, ], unname(coef(fit)), tolerance = 1e-6)
    expect_equal(p_value[i, ], unname(summary(fit)$coefficients[, 4]), tolerance = 1e-6)
  }
}

# A binomial family whose AIC goes through `on_fit(fit, aic)`, with fit the
# number of the fit (counted from 1 across the call): the fitter asks the
# family for the AIC once per fit, so a test can change what one fit returns.
counting_family <- function(on_fit) {
  family <- binomial()
  fits <- 0
  aic <- family$aic
  family$aic <- function(...) {
    fits <<- fits + 1
    on_fit(fits, aic(...))
  }
  family
}

# Raises a classed R error from the `fail_on`-th fit, so tests can tell that
# error apart from anything tekrin raises.
failing_family <- function(fail_on = 1) {
  counting_family(function(fit, aic) {
    if (fit < fail_on) return(aic)
    stop(structure(class = c("fitter_failure", "error", "condition"),
                   list(message = "the fitter gave up", call = NULL)))
  })
}

# Gives a NaN AIC for the fits in `nan_fits`, so tests can follow a NaN through.
nan_aic_family <- function(nan_fits) {
  counting_family(function(fit, aic) if (fit %in% nan_fits) NaN else aic)
}

# The search replayed step by step from R through the registered building
# blocks, assembled into the result the search routine returns.
# `cap` is the most models per dimension, by default the pairs of kept
# variables.
replay_search <- function(X, y, p_max, family, method, alpha, seed, cap = NULL) {
  screening <- run_estimation_model_one_dimension_cpp(X, y, family, method)
  selection <- identify_selected_combinations_cpp(screening$matrix_of_variables,
                                                  screening$mat_AIC_dim_1, alpha)
  record <- list(beta = list(screening$mat_beta_dim_1), p_value = list(screening$mat_p_value_dim_1),
                 aic = list(screening$mat_AIC_dim_1), var_mat = list(screening$matrix_of_variables),
                 kept = list(selection$mat_of_variables_selected_models),
                 ids = list(selection$id_selected_models))
  kept_variables <- as.vector(selection$mat_of_variables_selected_models)
  if (is.null(cap)) cap <- choose(length(kept_variables), 2)
  for (d in seq_len(p_max)[-1]) {
    candidates <- compute_all_possible_variable_combinations_cpp(
      selection$mat_of_variables_selected_models, kept_variables)
    if (nrow(candidates) > cap) {
      drawn <- generate_permutation(nrow(candidates), cap, seed)[, 1]
      candidates <- candidates[drawn + 1, , drop = FALSE]
    }
    if (nrow(candidates) == 0) break
    fits <- estimate_all_model_combinations_cpp(X, y, candidates, family, method)
    selection <- identify_selected_combinations_cpp(candidates, fits$mat_AIC, alpha)
    record$beta[[d]] <- fits$mat_beta
    record$p_value[[d]] <- fits$mat_p_value
    record$aic[[d]] <- fits$mat_AIC
    record$var_mat[[d]] <- candidates
    record$kept[[d]] <- selection$mat_of_variables_selected_models
    record$ids[[d]] <- selection$id_selected_models
  }
  one_based <- function(m) {
    storage.mode(m) <- "integer"
    m + 1L
  }
  structure(list(
    lst_estimated_beta = record$beta, lst_p_value = record$p_value, lst_AIC = record$aic,
    lst_var_mat = lapply(record$var_mat, one_based),
    lst_selected_models = lapply(record$kept, one_based),
    lst_index_selected_models = lapply(record$ids, one_based),
    vec_selected_variables_dimension_1 = one_based(record$ids[[1]]),
    y = matrix(as.double(y)), X = matrix(as.double(X), nrow(X)),
    p_max = as.integer(p_max), alpha = alpha, family = family, method = as.integer(method)
  ), class = "tekrin")
}

# Low birth weight (MASS) with race as the factor it is.
births <- function() {
  data <- MASS::birthwt
  data$race <- factor(data$race, labels = c("white", "black", "other"))
  data
}

# glm() with standard errors at its estimate. glm() stops within 1e-8 of the
# deviance and takes standard errors from the weights of its last step, a
# step behind: p-values within about 1e-3 of those at the estimate, which
# the native engine reports. Restarted from its own estimate, glm() takes
# one more step there, with its usual tolerances (aliasing included).
#
# That stopping rule also leaves coefficients within about 1e-4 of the
# estimate where IRLS converges slowly (links other than the canonical
# ones), so a fit that started elsewhere (warm, from a model it extends)
# agrees with glm() to these precisions, not to the last digit.
glm_precision <- list(aic = 1e-8, coefficients = 1e-4, p_value = 1e-3)
exact_glm <- function(formula, data = NULL, family = binomial(), weights = NULL) {
  fit <- eval(bquote(glm(.(formula), data = data, family = family, weights = .(weights))))
  start <- coef(fit)
  start[is.na(start)] <- 0
  eval(bquote(glm(.(formula), data = data, family = family, weights = .(weights),
                  start = .(unname(start)))))
}

# Every fitted model of a formula search (and of its refinement) against
# glm() on the same terms (plus `always`, such as an offset() term), by AIC,
# coefficients and p-values; cells past a model's coefficients are NA. The
# fastglm engine follows glm()'s own path; the native one is compared with
# the estimate itself.
expect_fits_match_glm <- function(search, response, data, family, weights = NULL,
                                  always = character()) {
  labels <- variable_labels(search)
  native <- identical(settings_of(search)$engine, "native")
  records <- list(search, refined_of(search))
  for (record in Filter(Negate(is.null), records)) {
    for (d in seq_along(record$lst_AIC)) {
      for (row in seq_len(nrow(record$lst_var_mat[[d]]))) {
        formula <- reformulate(c(labels[record$lst_var_mat[[d]][row, ]], always), response)
        fit <- if (native) {
          exact_glm(formula, data = data, family = family, weights = weights)
        } else {
          glm(formula, data = data, family = family, weights = weights)
        }
        used <- seq_along(coef(fit))
        beta <- record$lst_estimated_beta[[d]][row, ]
        expect_equal(record$lst_AIC[[d]][row, 1], AIC(fit), tolerance = glm_precision$aic)
        expect_equal(beta[used], unname(coef(fit)), tolerance = glm_precision$coefficients)
        expect_equal(record$lst_p_value[[d]][row, used], unname(summary(fit)$coefficients[, 4]),
                     tolerance = if (native) glm_precision$p_value else 1e-6)
        expect_true(all(is.na(beta[-used])))
      }
    }
  }
}

# Under valgrind this process rounds some floating point operations
# differently from the workers it starts, which run without valgrind.
skip_if_valgrind <- function() {
  skip_if(grepl("vgpreload", Sys.getenv("LD_PRELOAD")),
          "valgrind's floating point differs from that of the workers")
}

# Multi-minute stress runs (gctorture() among them) run under `make torture`,
# not in every `make test`.
skip_unless_torture <- function() {
  skip_if_not(identical(Sys.getenv("TEKRIN_TORTURE"), "true"),
              "a stress run: `make torture` runs it")
}

# `code` under a future plan, set and reset around it; workers start once
# per plan.
with_plan <- function(strategy, code, ...) {
  old <- future::plan(strategy, ...)
  on.exit(future::plan(old))
  code
}

# `code` run with the environment variables `values` set ("" unsets one).
with_environment <- function(values, code) {
  old <- Sys.getenv(names(values), unset = NA, names = TRUE)
  set <- function(settings) {
    for (name in names(settings)) {
      value <- settings[[name]]
      if (is.na(value) || !nzchar(value)) Sys.unsetenv(name) else do.call(Sys.setenv, as.list(settings[name]))
    }
  }
  set(values)
  on.exit(set(old))
  code
}

# `code` run with options(tekrin.threads = value).
with_thread_option <- function(value, code) {
  old <- options(tekrin.threads = value)
  on.exit(options(old))
  code
}

# lme4 built before 1.1-35 can crash with Matrix 1.6 or later (Matrix changed
# the layout lme4 compiled against); with an older Matrix, as Debian pairs
# them, it fits as well as a newer lme4.
skip_without_lme4 <- function() {
  skip_if_not_installed("lme4")
  if (utils::packageVersion("lme4") < "1.1-35" && utils::packageVersion("Matrix") >= "1.6") {
    skip("lme4 older than 1.1-35 does not run with Matrix 1.6 or later")
  }
}

# Draws to a file device until the calling test ends, then closes and
# removes it.
draw_to_file <- function(env = parent.frame()) {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  do.call(on.exit, list(bquote({
    grDevices::dev.off()
    unlink(.(file))
  }), add = TRUE), envir = env)
}
