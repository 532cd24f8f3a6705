// The native engine's entry points outside a search: the batches a future's
// worker fits, the covariance of stored fits for model averages, score
// statistics, and the table of families it fits.
#include <algorithm>
#include <string>
#include <vector>

#include "boundary.h"
#include "fit/cox_fitter.h"
#include "fit/irls.h"
#include "fit/multinomial_fitter.h"
#include "fit/native_fitter.h"
#include "fit/score.h"
#include "plan.h"
#include "record.h"

namespace {

// The models of `variables` (rows of 0-based variable numbers, each row's
// variables in order) checked against the problem's variables, each at most
// `width` design columns wide.
tkr::ModelSet models_of(const arma::mat& variables,
                        const std::vector<std::vector<arma::uword>>& variable_columns, double width) {
  if (!(width >= 1 && width < 2147483647.0)) {
    stop_tekrin("tekrin_bad_input", "`width` must be a whole number of at least 1");
  }
  tkr::ModelSet models(variables.n_cols);
  models.resize(variables.n_rows);
  for (arma::uword i = 0; i < variables.n_rows; ++i) {
    if ((i & 0xFFFFF) == 0xFFFFF) Rcpp::checkUserInterrupt();
    std::size_t columns = 1;
    for (arma::uword c = 0; c < variables.n_cols; ++c) {
      const double v = variables(i, c);
      if (!(v >= 0 && v < variable_columns.size())) {
        stop_tekrin("tekrin_bad_input", "row " + std::to_string(i + 1) + " of `variables` holds " +
                                            tkr::r_number(v) +
                                            ", which is not a 0-based variable number");
      }
      models.row(i)[c] = static_cast<int>(v);
      columns += variable_columns[models.row(i)[c]].size();
    }
    if (columns > width) stop_tekrin("tekrin_bad_input", "a model is wider than its batch");
  }
  return models;
}

// The models' variables (0-based, in the order of their columns) checked.
std::vector<int> variables_of_model(SEXP model, std::size_t p) {
  const std::vector<int> variables = Rcpp::as<std::vector<int>>(model);
  for (const int v : variables) {
    if (v < 0 || static_cast<std::size_t>(v) >= p) {
      stop_tekrin("tekrin_bad_input", "`models` must hold 0-based variable numbers");
    }
  }
  return variables;
}

// The loop every family's covariances share: each model's design columns
// (its variables checked) and stored coefficients (checked to be
// `width(columns)` of them, as `what` says) to `covariance_of`, which fills
// the model's matrix (`side` x `side`, column-major) and says whether its
// coefficients give a valid fit; NULL where they do not. The models are
// spread over `threads` threads (an average can hold a million of them),
// each with its workspace; R's objects are made on this thread only.
template <class Workspace, class Width, class CovarianceOf>
Rcpp::List covariances_of_models(const std::vector<std::vector<arma::uword>>& variable_columns,
                                 const Rcpp::List& models, const Rcpp::List& betas, int threads,
                                 Width width, const char* what, CovarianceOf covariance_of) {
  const std::size_t count = static_cast<std::size_t>(models.size());
  std::vector<std::vector<arma::uword>> columns(count);
  std::vector<std::vector<double>> coefficients(count);
  for (std::size_t i = 0; i < count; ++i) {
    if ((i & 0xFF) == 0xFF) Rcpp::checkUserInterrupt();
    const std::vector<int> variables = variables_of_model(models[i], variable_columns.size());
    columns[i] = tkr::design_columns(variable_columns, variables.data(), variables.size());
    coefficients[i] = Rcpp::as<std::vector<double>>(betas[i]);
    if (coefficients[i].size() != width(columns[i].size())) {
      stop_tekrin("tekrin_bad_input", std::string("`betas` must hold ") + what);
    }
  }
  std::vector<std::vector<double>> matrices(count);
  std::vector<int> sides(count, 0);
  std::vector<char> valid(count, 0);
  std::vector<Workspace> workspaces;
  tkr::over_threads(count, std::max(threads, 1), workspaces, [&](std::size_t i, Workspace& ws) {
    valid[i] = covariance_of(columns[i], coefficients[i], ws, &matrices[i], &sides[i]);
  });
  Rcpp::List out(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!valid[i]) continue;
    Rcpp::NumericMatrix covariance(sides[i], sides[i]);
    std::copy(matrices[i].begin(), matrices[i].end(), covariance.begin());
    out[i] = covariance;
  }
  return out;
}

// As native_covariances(), for Cox models: each coefficient row holds the
// intercept slot first (NA), as the record does.
Rcpp::List cox_covariances(const arma::mat& X, const Rcpp::IntegerVector& groups,
                           const Rcpp::List& problem, const Rcpp::List& models,
                           const Rcpp::List& betas, int threads) {
  const tkr::CoxProblem cox = cox_problem(X, groups, problem);
  return covariances_of_models<tkr::CoxWorkspace>(
      cox.variable_columns, models, betas, threads, [](std::size_t k) { return k + 1; },
      "a coefficient per design column of its model, and the intercept slot",
      [&](const std::vector<arma::uword>& columns, const std::vector<double>& beta,
          tkr::CoxWorkspace& workspace, std::vector<double>* out, int* side) {
        const std::size_t k = columns.size();
        std::vector<double> inner(k * k);
        if (!tkr::cox_covariance_at(cox, columns, beta.data() + 1, workspace, inner.data())) {
          return false;
        }
        *side = static_cast<int>(k + 1);
        out->assign((k + 1) * (k + 1), NA_REAL);
        for (std::size_t a = 0; a < k; ++a) {
          for (std::size_t b = 0; b < k; ++b) (*out)[(b + 1) * (k + 1) + a + 1] = inner[b * k + a];
        }
        return true;
      });
}

// As native_covariances(), for multinomial models: each coefficient row
// holds a block (intercept and columns) per level past the first.
Rcpp::List multinomial_covariances(const arma::mat& X, const Rcpp::IntegerVector& groups,
                                   const Rcpp::List& problem, const Rcpp::List& models,
                                   const Rcpp::List& betas, int threads) {
  const tkr::MultinomialProblem multinomial = multinomial_problem(X, groups, problem);
  const std::size_t levels = static_cast<std::size_t>(multinomial.levels - 1);
  return covariances_of_models<tkr::MultinomialWorkspace>(
      multinomial.variable_columns, models, betas, threads,
      [levels](std::size_t k) { return (k + 1) * levels; },
      "a coefficient per design column of its model and level",
      [&](const std::vector<arma::uword>& columns, const std::vector<double>& beta,
          tkr::MultinomialWorkspace& workspace, std::vector<double>* out, int* side) {
        const std::size_t q = (columns.size() + 1) * levels;
        out->assign(q * q, 0.0);
        *side = static_cast<int>(q);
        return tkr::multinomial_covariance_at(multinomial, columns, beta.data(), workspace,
                                              out->data());
      });
}

}  // namespace

// The native engine on one batch of models (rows of 0-based variable
// numbers), on `threads` threads, each model from its row of `start`
// (NULL: glm()'s start for all); `progress(done)`, when given, hears of
// every block of models fitted. What a future's worker runs.
// [[Rcpp::export(name = ".native_fits", rng = false)]]
Rcpp::List native_fits(const arma::mat& X, const Rcpp::IntegerVector& groups, Rcpp::List problem,
                       const arma::mat& variables, double width,
                       Rcpp::Nullable<Rcpp::NumericMatrix> start, int threads,
                       Rcpp::Nullable<Rcpp::Function> progress) {
  return at_r_boundary([&]() {
    const Rcpp::NumericMatrix starts =
        start.isNull() ? Rcpp::NumericMatrix(0, 0) : Rcpp::NumericMatrix(start.get());
    const auto check_start = [&](std::size_t models) {
      if (starts.nrow() > 0 &&
          (static_cast<std::size_t>(starts.nrow()) != models || starts.ncol() < width)) {
        stop_tekrin("tekrin_bad_input", "`start` must hold a row of `width` coefficients per model");
      }
      return starts.nrow() > 0 ? starts.begin() : nullptr;
    };
    const auto on_block = [&progress](std::size_t done) {
      if (progress.isNotNull()) Rcpp::Function(progress.get())(static_cast<double>(done));
    };
    // (the count comes from R's thread policy, thread_count(); below one
    // there would be no team at all)
    const int team = std::max(threads, 1);
    if (family_of(problem) == "cox") {
      const tkr::CoxProblem cox = cox_problem(X, groups, problem);
      const tkr::ModelSet models = models_of(variables, cox.variable_columns, width);
      std::vector<tkr::CoxWorkspace> workspaces;
      return batch_list(tkr::fit_cox_batch(cox, models, static_cast<std::size_t>(width),
                                           check_start(models.size()), team, on_block, workspaces));
    }
    if (family_of(problem) == "multinomial") {
      const tkr::MultinomialProblem multinomial = multinomial_problem(X, groups, problem);
      const tkr::ModelSet models = models_of(variables, multinomial.variable_columns, width);
      std::vector<tkr::MultinomialWorkspace> workspaces;
      return batch_list(tkr::fit_multinomial_batch(multinomial, models,
                                                   static_cast<std::size_t>(width),
                                                   check_start(models.size()), team, on_block,
                                                   workspaces));
    }
    const tkr::NativeProblem native = native_problem(X, groups, problem);
    const tkr::ModelSet models = models_of(variables, native.variable_columns, width);
    std::vector<tkr::ModelWorkspace> workspaces;
    const std::unique_ptr<tkr::CrossProducts> cross = tkr::cross_products_for(native);
    return batch_list(tkr::fit_native_batch(native, cross.get(), models,
                                            static_cast<std::size_t>(width),
                                            check_start(models.size()), team, on_block, workspaces));
  });
}

// The covariance of each fitted model's coefficients at the coefficients the
// search stored (see covariance_at()): `models` a list of 0-based variable
// numbers in the order of their columns, `betas` each model's coefficients
// (intercept first, NA where aliased), over `threads` threads. NULL for a
// model whose coefficients give no valid fit.
// [[Rcpp::export(name = ".native_covariances", rng = false)]]
Rcpp::List native_covariances(const arma::mat& X, const Rcpp::IntegerVector& groups,
                              Rcpp::List problem, const Rcpp::List& models,
                              const Rcpp::List& betas, int threads) {
  return at_r_boundary([&]() {
    if (models.size() != betas.size()) {
      stop_tekrin("tekrin_bad_input", "`models` and `betas` must have one element per model");
    }
    if (family_of(problem) == "cox") {
      return cox_covariances(X, groups, problem, models, betas, threads);
    }
    if (family_of(problem) == "multinomial") {
      return multinomial_covariances(X, groups, problem, models, betas, threads);
    }
    const tkr::NativeProblem native = native_problem(X, groups, problem);
    return covariances_of_models<tkr::ModelWorkspace>(
        native.variable_columns, models, betas, threads, [](std::size_t k) { return k + 1; },
        "a coefficient per design column of its model",
        [&](const std::vector<arma::uword>& columns, const std::vector<double>& beta,
            tkr::ModelWorkspace& workspace, std::vector<double>* out, int* side) {
          tkr::NativeModel model{native, {}};
          for (const arma::uword column : columns) model.columns.push_back(native.X.colptr(column));
          const std::size_t k = model.columns.size() + 1;
          out->assign(k * k, 0.0);
          *side = static_cast<int>(k);
          return tkr::covariance_at(native, model, beta.data(), workspace, out->data(), true);
        });
  });
}

namespace {

// Stops unless every one of `variables` is a 0-based variable number below p.
void check_variables(const std::vector<int>& variables, int p, const char* name) {
  for (const int v : variables) {
    if (v < 0 || v >= p) {
      stop_tekrin("tekrin_bad_input", std::string("`") + name + "` must hold 0-based variable numbers");
    }
  }
}

// Stops unless `beta` holds a coefficient per design column of `model`, in
// each of `blocks` blocks (a multinomial model's levels past the first).
void check_coefficients(const std::vector<std::vector<arma::uword>>& variable_columns,
                        const std::vector<int>& model, const std::vector<double>& beta,
                        const char* name, std::size_t blocks = 1) {
  std::size_t width = 1;
  for (const int v : model) width += variable_columns[v].size();
  if (beta.size() < blocks * width) {
    stop_tekrin("tekrin_bad_input", std::string("`") + name + "` must hold a coefficient per design column");
  }
}

}  // namespace

// What adding each of `candidates` (0-based variables) could lower the AIC of
// the fitted model of `model` (0-based variables of the columns `groups`
// gives, coefficients `beta` in its design's order) by, before the
// candidate's own penalty: see addition_gains().
// [[Rcpp::export(name = ".addition_gains", rng = false)]]
Rcpp::NumericVector addition_gains_of(const arma::mat& X, const Rcpp::IntegerVector& groups,
                                      Rcpp::List problem, const std::vector<int>& model,
                                      const std::vector<double>& beta,
                                      const std::vector<int>& candidates) {
  return at_r_boundary([&]() {
    if (family_of(problem) == "multinomial") {
      const tkr::MultinomialProblem multinomial = multinomial_problem(X, groups, problem);
      const std::vector<std::vector<arma::uword>>& columns = multinomial.variable_columns;
      const int p = static_cast<int>(columns.size());
      check_variables(model, p, "model");
      check_variables(candidates, p, "candidates");
      check_coefficients(columns, model, beta, "beta",
                         static_cast<std::size_t>(multinomial.levels - 1));
      tkr::MultinomialWorkspace workspace;
      return Rcpp::NumericVector(Rcpp::wrap(tkr::multinomial_addition_gains(
          multinomial, tkr::design_columns(columns, model.data(), model.size()), beta.data(),
          tkr::one_column_candidates(columns, candidates), workspace)));
    }
    const tkr::NativeProblem native = native_problem(X, groups, problem);
    const int p = static_cast<int>(native.variable_columns.size());
    check_variables(model, p, "model");
    check_variables(candidates, p, "candidates");
    check_coefficients(native.variable_columns, model, beta, "beta");
    tkr::ModelWorkspace workspace;
    return Rcpp::NumericVector(Rcpp::wrap(
        tkr::addition_gains(native, model, beta.data(), candidates, workspace)));
  });
}

// The Wald statistic of each variable of the fitted model of `model`
// (0-based variables, in the order of its coefficients `beta`, intercept
// first): see wald_statistics(). NULL where `beta` gives no valid fit.
// [[Rcpp::export(name = ".wald_statistics", rng = false)]]
SEXP wald_statistics_of(const arma::mat& X, const Rcpp::IntegerVector& groups, Rcpp::List problem,
                        const std::vector<int>& model, const std::vector<double>& beta) {
  return at_r_boundary([&]() -> SEXP {
    const tkr::NativeProblem native = native_problem(X, groups, problem);
    check_variables(model, static_cast<int>(native.variable_columns.size()), "model");
    check_coefficients(native.variable_columns, model, beta, "beta");
    tkr::ModelWorkspace workspace;
    std::vector<double> wald;
    if (!tkr::wald_statistics(native, model, beta, workspace, &wald)) return R_NilValue;
    return Rcpp::wrap(wald);
  });
}

// The same estimate for the bases of the fitted model of `model` (sorted):
// base b is the model less its variable `removed[b]` (-1: the model
// itself), fitted at `base_betas[[b]]`, and every base scores `candidates`.
// A candidates x bases matrix, or NULL where swap_gains() makes no estimate.
// [[Rcpp::export(name = ".swap_gains", rng = false)]]
SEXP swap_gains_of(const arma::mat& X, const Rcpp::IntegerVector& groups, Rcpp::List problem,
                   const std::vector<int>& model, const std::vector<double>& beta,
                   const std::vector<int>& removed, Rcpp::List base_betas,
                   const std::vector<int>& candidates, int threads) {
  return at_r_boundary([&]() -> SEXP {
    const tkr::NativeProblem native = native_problem(X, groups, problem);
    const int p = static_cast<int>(native.variable_columns.size());
    check_variables(model, p, "model");
    check_variables(candidates, p, "candidates");
    check_coefficients(native.variable_columns, model, beta, "beta");
    if (base_betas.size() != static_cast<R_xlen_t>(removed.size())) {
      stop_tekrin("tekrin_bad_input", "`base_betas` must hold a coefficient vector per base");
    }
    const std::size_t count = removed.size();
    std::vector<std::vector<int>> variables(count);
    std::vector<std::vector<double>> betas(count);
    std::vector<tkr::GainBase> bases;
    for (std::size_t b = 0; b < count; ++b) {
      for (const int v : model) {
        if (v != removed[b]) variables[b].push_back(v);
      }
      if (removed[b] >= 0 && variables[b].size() + 1 != model.size()) {
        stop_tekrin("tekrin_bad_input", "`removed` must hold variables of `model`, or -1");
      }
      betas[b] = Rcpp::as<std::vector<double>>(base_betas[b]);
      check_coefficients(native.variable_columns, variables[b], betas[b], "base_betas");
      bases.push_back(tkr::GainBase{&variables[b], betas[b].data(), removed[b], &candidates});
    }
    std::vector<tkr::ModelWorkspace> workspaces;
    std::vector<std::vector<double>> gains;
    if (!tkr::swap_gains(native, model, beta.data(), bases, threads, workspaces, &gains)) {
      return R_NilValue;
    }
    Rcpp::NumericMatrix out(static_cast<int>(candidates.size()), static_cast<int>(count));
    for (std::size_t b = 0; b < count; ++b) {
      std::copy(gains[b].begin(), gains[b].end(), out.begin() + b * candidates.size());
    }
    return out;
  });
}

// The families and links the native engine fits, in the order of its table.
// [[Rcpp::export(name = ".native_families", rng = false)]]
Rcpp::List native_family_table() {
  Rcpp::CharacterVector families, links;
  for (const auto& entry : tkr::native_families()) {
    families.push_back(entry.first);
    links.push_back(entry.second);
  }
  return data_frame_of(
      Rcpp::List::create(Rcpp::Named("family") = families, Rcpp::Named("link") = links));
}
