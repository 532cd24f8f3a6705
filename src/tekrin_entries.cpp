// tekrin()'s entry points into C++: R checks and prepares a search, then
// makes one call here, which builds the search's fitter and runs the search
// and its refinement. The other routines serve futures' workers, the fastglm
// engine and the readers of a result.
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "fastglm_fitter.h"
#include "memory.h"
#include "native_engine.h"
#include "refine.h"

namespace {

// An R function(variables, dimension, width, start, refining) that returns
// a list of `aic`, `beta`, `p_value` and `flags` laid out as a BatchFit: the
// fastglm and negbin engines, and chunks of futures. The gains of additions
// come from `scorer`, when given, in this process whatever fits the models.
class RFunctionFitter : public ModelFitter {
 public:
  RFunctionFitter(Rcpp::Function fitter, ModelFitter* scorer) : fitter_(fitter), scorer_(scorer) {}

  bool many_gains(const std::vector<GainQuery>& queries, std::vector<std::vector<double>>* out,
                  std::vector<double>* model_aics = nullptr) override {
    return scorer_ != nullptr && scorer_->many_gains(queries, out, model_aics);
  }
  bool gains_exact() const override { return scorer_ != nullptr && scorer_->gains_exact(); }

  BatchFit fit(const Rcpp::NumericMatrix& variables, const arma::mat&, int dimension,
               arma::uword width, const Rcpp::NumericMatrix& start, bool refining) override {
    const Rcpp::RObject starts(start.nrow() == 0 ? R_NilValue : static_cast<SEXP>(start));
    const Rcpp::List fits =
        fitter_(variables, dimension, static_cast<double>(width), starts, refining);
    BatchFit batch = batch_from_list(fits, "aic", "beta", "p_value");
    batch.flags = Rcpp::IntegerMatrix(static_cast<SEXP>(fits["flags"]));
    const int m = variables.nrow();
    const int w = static_cast<int>(width);
    if (batch.aic.nrow() != m || batch.beta.nrow() != m || batch.beta.ncol() != w ||
        batch.p_value.nrow() != m || batch.p_value.ncol() != w || batch.flags.nrow() != m ||
        batch.flags.ncol() != flag_count) {
      throw std::logic_error("the fitter returned results of the wrong shape");
    }
    return batch;
  }

 private:
  Rcpp::Function fitter_;
  ModelFitter* scorer_;
};

// A rule per variable (0-based variable numbers: its margins, or the
// variables it excludes), checked: a list of one integer vector per variable.
std::vector<std::vector<int>> variable_rules(const Rcpp::List& rules, arma::uword p,
                                             const std::string& name) {
  if (static_cast<arma::uword>(rules.size()) != p) {
    stop_tekrin("tekrin_bad_input", "`" + name + "` must hold one vector per variable");
  }
  std::vector<std::vector<int>> of_variable(p);
  for (arma::uword v = 0; v < p; ++v) {
    const Rcpp::IntegerVector of(static_cast<SEXP>(rules[v]));
    for (const int other : of) {
      if (other == NA_INTEGER || other < 0 || static_cast<arma::uword>(other) >= p ||
          static_cast<arma::uword>(other) == v) {
        stop_tekrin("tekrin_bad_input", "`" + name + "` must name other variables, numbered from 0");
      }
      of_variable[v].push_back(other);
    }
  }
  return of_variable;
}

}  // namespace

// The search behind tekrin(): variables are groups of columns of X (`groups`,
// the 0-based variable of each column), and the models are fitted by the
// native engine (`options$native`: list(X, groups, problem, threads, forced,
// progress), X with the forced columns) or by an R function(variables,
// dimension, width, start, refining), the other engines of tekrin() and
// futures; with both, the R function fits and the native engine scores.
// `options`: margins and exclusions (NULL, or per variable a vector of the
// 0-based variables it needs, or may not be with), rule (NULL, or the steps
// of a ModelRule every model must satisfy), keep_by and ranking (NULL
// or a criterion, see criterion_of()), patience, warm_starts, forced (design
// columns in every model), screen (fit only the candidates scores promise),
// refine, max_steps, from_full (the refinement's start from every variable),
// refine_work and row_cost (the work it may spend, and a fit's cost in rows)
// and screen_moves (the refinement's moves screened by scores), first_start
// (NULL, or where dimension 1 starts: the null model).
// Returns list(search, dimensions, refined): the thirteen elements of the
// registered search, per dimension the flags, candidates, thresholds and
// candidates screened out, and the refinement's models (NULL without one).
// [[Rcpp::export(name = ".search_models")]]
Rcpp::List search_models(const Rcpp::NumericMatrix& X, const arma::vec& y, const Rcpp::IntegerVector& groups,
                         int p_max, double alpha, bool verbose, int seed, double max_models,
                         Rcpp::Nullable<Rcpp::Function> fitter, Rcpp::Nullable<Rcpp::List> family, int method,
                         Rcpp::List options) {
  const std::vector<arma::uword> variable_sizes = variable_sizes_of(groups, X.ncol());
  if (!std::isnan(max_models) && !(max_models >= 1)) {
    stop_tekrin("tekrin_bad_input",
                "`max_models` must be NaN (the pairs of kept variables), a whole number of at "
                "least 1, or Inf");
  }
  SearchOptions search{p_max, alpha, verbose, seed, max_models};
  std::vector<std::vector<int>> margins, exclusions;
  if (!Rf_isNull(options["margins"])) {
    margins = variable_rules(options["margins"], variable_sizes.size(), "margins");
    search.margins = &margins;
  }
  ModelRule rule;
  if (options.containsElementNamed("rule") && !Rf_isNull(options["rule"])) {
    rule.steps = Rcpp::as<std::vector<int>>(options["rule"]);
    for (const int step : rule.steps) {
      if (step < ModelRule::never || step >= static_cast<int>(variable_sizes.size())) {
        stop_tekrin("tekrin_bad_input", "`rule` must hold the steps of a compiled rule");
      }
    }
    search.rule = &rule;
  }
  if (options.containsElementNamed("exclusions") && !Rf_isNull(options["exclusions"])) {
    exclusions = variable_rules(options["exclusions"], variable_sizes.size(), "exclusions");
    search.exclusions = &exclusions;
  }
  Criterion keep_by, ranking;
  if (!Rf_isNull(options["keep_by"])) {
    keep_by = criterion_of(options["keep_by"]);
    search.keep_by = &keep_by;
  }
  if (!Rf_isNull(options["ranking"])) {
    ranking = criterion_of(options["ranking"]);
    search.ranking = &ranking;
  }
  search.patience = Rcpp::as<int>(options["patience"]);
  search.warm_starts = Rcpp::as<bool>(options["warm_starts"]);
  search.forced = Rcpp::as<int>(options["forced"]);
  search.screen = Rcpp::as<bool>(options["screen"]);
  search.kept_as_first = Rcpp::as<bool>(options["kept_as_first"]);
  if (!Rf_isNull(options["first_start"])) {
    search.first_start = Rcpp::as<std::vector<double>>(options["first_start"]);
  }
  if (search.patience > 0 && search.ranking == nullptr) {
    stop_tekrin("tekrin_bad_input", "a stopping rule needs the criterion it follows");
  }

  if (Rcpp::as<bool>(options["refine"]) && search.ranking == nullptr) {
    stop_tekrin("tekrin_bad_input", "refining needs a criterion");
  }

  // The native engine is a C++ fitter the search calls directly; its problem
  // is read once, here. Other engines (and futures) are R functions.
  std::unique_ptr<NativeFitter> native;
  std::unique_ptr<RFunctionFitter> r_fitter;
  const Rcpp::List native_options =
      options.containsElementNamed("native") && !Rf_isNull(options["native"])
          ? Rcpp::List(static_cast<SEXP>(options["native"])) : Rcpp::List();
  const Rcpp::NumericMatrix native_X =
      native_options.size() > 0 ? Rcpp::NumericMatrix(static_cast<SEXP>(native_options["X"]))
                                : Rcpp::NumericMatrix(0, 0);
  const arma::mat native_view(const_cast<double*>(native_X.begin()), native_X.nrow(),
                              native_X.ncol(), false, true);
  if (native_options.size() > 0) {
    native.reset(new NativeFitter(
        native_problem(native_view, native_options["groups"], native_options["problem"]),
        usable_threads(Rcpp::as<int>(native_options["threads"])),
        Rcpp::as<int>(native_options["forced"]), native_options["progress"]));
  }
  if (fitter.isNotNull()) r_fitter.reset(new RFunctionFitter(fitter.get(), native.get()));
  if (!r_fitter && !native) stop_tekrin("tekrin_bad_input", "the search needs a fitter");
  ModelFitter& models_fitter = r_fitter ? static_cast<ModelFitter&>(*r_fitter) : *native;
  SearchOutcome outcome;
  Rcpp::List refined;
  // The memory checks work from estimates; what they did not foresee still
  // ends in a refusal that says what to lower, never in a bare bad_alloc.
  try {
    outcome = run_search(variable_sizes, search, models_fitter);
    if (Rcpp::as<bool>(options["refine"])) {
      RefineOptions refine{p_max,
                           search.margins,
                           search.exclusions,
                           search.rule,
                           search.ranking,
                           search.forced,
                           search.warm_starts,
                           Rcpp::as<int>(options["max_steps"]),
                           Rcpp::as<bool>(options["from_full"]),
                           Rcpp::as<bool>(options["screen_moves"])};
      refine.work_limit = Rcpp::as<double>(options["refine_work"]);
      refine.row_cost = Rcpp::as<double>(options["row_cost"]);
      refined = refine_search(outcome, variable_sizes, refine, models_fitter);
    }
  } catch (const std::bad_alloc&) {
    stop_tekrin("tekrin_too_large", "the search ran out of memory; " + lower_the_search);
  }
  // X goes into the result as the caller gave it, names and all: a copy
  // without them would cost as much memory as X itself.
  const Rcpp::List result = finish_result(outcome.record, X, y, p_max, alpha, family, method);
  const Rcpp::List dimensions = Rcpp::List::create(
      Rcpp::Named("flags") = outcome.flags, Rcpp::Named("candidates") = Rcpp::wrap(outcome.candidates),
      Rcpp::Named("thresholds") = Rcpp::wrap(outcome.thresholds),
      Rcpp::Named("screened_out") = Rcpp::wrap(outcome.screened_out));
  return Rcpp::List::create(
      Rcpp::Named("search") = result, Rcpp::Named("dimensions") = dimensions,
      Rcpp::Named("refined") = refined.size() > 0 ? static_cast<SEXP>(refined) : R_NilValue);
}

// The "fastglm" engine on one batch of models: each model's design is the
// intercept and its variables' columns of X, fitted with the problem's
// response, weights, offset, family and method through `guard` (see
// guarded_call() in R). A model fastglm cannot fit is recorded as not fitted;
// the warnings and errors of the batch come back counted in `messages`.
// [[Rcpp::export(name = ".fastglm_fits", rng = false)]]
Rcpp::List fastglm_batch(const arma::mat& X, const Rcpp::IntegerVector& groups,
                         Rcpp::List problem, const arma::mat& variables, double width,
                         Rcpp::Function guard, Rcpp::Nullable<Rcpp::Function> progress) {
  return fastglm_fits(X, groups, problem, variables, width, guard, progress);
}

// The families and links the native engine fits, in the order of its table.
// [[Rcpp::export(name = ".native_families", rng = false)]]
Rcpp::List native_family_table() { return native_families(); }

// The criterion of models of the given AIC, rank and number of variables.
// [[Rcpp::export(name = ".criterion_values", rng = false)]]
Rcpp::NumericVector criterion_of_models(const Rcpp::NumericVector& aic,
                                        const Rcpp::NumericVector& rank,
                                        const Rcpp::NumericVector& variables,
                                        const Rcpp::List& parts) {
  return criterion_values(aic, rank, variables, parts);
}

// The work of fits of the given widths, as the refinement counts it: the
// settings plan the search with the same measure.
// [[Rcpp::export(name = ".fit_weights", rng = false)]]
Rcpp::NumericVector fit_weights(const Rcpp::NumericVector& widths) {
  Rcpp::NumericVector weights(widths.size());
  for (R_xlen_t i = 0; i < widths.size(); ++i) weights[i] = fit_work(widths[i], 1);
  return weights;
}

// The native engine on one batch of models (rows of 0-based variable
// numbers), on `threads` threads, each model from its row of `start`
// (NULL: glm()'s start for all); `progress(done)`, when given, hears of
// every block of models fitted. What a future's worker runs.
// [[Rcpp::export(name = ".native_fits", rng = false)]]
Rcpp::List native_fits(const arma::mat& X, const Rcpp::IntegerVector& groups, Rcpp::List problem,
                       const arma::mat& variables, double width,
                       Rcpp::Nullable<Rcpp::NumericMatrix> start, int threads,
                       Rcpp::Nullable<Rcpp::Function> progress) {
  const int usable = usable_threads(threads);
  if (!(width >= 1 && width < 2147483647.0)) {
    stop_tekrin("tekrin_bad_input", "`width` must be a whole number of at least 1");
  }
  const NativeProblem native = native_problem(X, groups, problem);
  const Rcpp::NumericMatrix starts =
      start.isNull() ? Rcpp::NumericMatrix(0, 0) : Rcpp::NumericMatrix(start.get());
  const arma::mat start_view(const_cast<double*>(starts.begin()), starts.nrow(), starts.ncol(),
                             false, true);
  std::vector<ModelWorkspace> workspaces;
  const BatchFit fits =
      fit_native_batch(native, variables, static_cast<arma::uword>(width), start_view, usable,
                       [&progress](arma::uword done) {
                         if (progress.isNotNull()) {
                           Rcpp::Function(progress.get())(static_cast<double>(done));
                         }
                       },
                       workspaces);
  return Rcpp::List::create(Rcpp::Named("aic") = fits.aic, Rcpp::Named("beta") = fits.beta,
                            Rcpp::Named("p_value") = fits.p_value,
                            Rcpp::Named("flags") = fits.flags);
}

// The covariance of each fitted model's coefficients at the coefficients the
// search stored (see covariance_at()): `models` a list of 0-based variable
// numbers in the order of their columns, `betas` each model's coefficients
// (intercept first, NA where aliased). NULL for a model whose coefficients
// give no valid fit.
// [[Rcpp::export(name = ".native_covariances", rng = false)]]
Rcpp::List native_covariances(const arma::mat& X, const Rcpp::IntegerVector& groups,
                              Rcpp::List problem, const Rcpp::List& models,
                              const Rcpp::List& betas) {
  const NativeProblem native = native_problem(X, groups, problem);
  watch_interrupts();
  if (models.size() != betas.size()) {
    stop_tekrin("tekrin_bad_input", "`models` and `betas` must have one element per model");
  }
  const int p = static_cast<int>(native.variable_columns.size());
  Rcpp::List out(models.size());
  ModelWorkspace workspace;
  for (R_xlen_t i = 0; i < models.size(); ++i) {
    if ((i & 0xFF) == 0xFF) Rcpp::checkUserInterrupt();
    const std::vector<int> variables = Rcpp::as<std::vector<int>>(models[i]);
    const std::vector<double> beta = Rcpp::as<std::vector<double>>(betas[i]);
    NativeModel model{native, {}};
    for (const int v : variables) {
      if (v < 0 || v >= p) stop_tekrin("tekrin_bad_input", "`models` must hold 0-based variable numbers");
      for (const arma::uword column : native.variable_columns[v]) {
        model.columns.push_back(native.X.colptr(column));
      }
    }
    const arma::uword k = model.columns.size() + 1;
    if (beta.size() != k) {
      stop_tekrin("tekrin_bad_input", "`betas` must hold a coefficient per design column of its model");
    }
    Rcpp::NumericMatrix covariance(static_cast<int>(k), static_cast<int>(k));
    if (covariance_at(native, model, beta.data(), workspace, covariance.begin())) out[i] = covariance;
  }
  return out;
}

// What adding each of `candidates` (0-based variables) could lower the AIC of
// the fitted model of `model` (0-based variables of the columns `groups`
// gives, coefficients `beta` in its design's order) by, before the
// candidate's own penalty: see addition_gains().
// [[Rcpp::export(name = ".addition_gains", rng = false)]]
Rcpp::NumericVector addition_gains_of(const arma::mat& X, const Rcpp::IntegerVector& groups,
                                      Rcpp::List problem, const std::vector<int>& model,
                                      const std::vector<double>& beta,
                                      const std::vector<int>& candidates) {
  const NativeProblem native = native_problem(X, groups, problem);
  const int p = static_cast<int>(native.variable_columns.size());
  arma::uword width = 1;
  for (const int v : model) {
    if (v < 0 || v >= p) stop_tekrin("tekrin_bad_input", "`model` must hold 0-based variable numbers");
    width += native.variable_columns[v].size();
  }
  for (const int v : candidates) {
    if (v < 0 || v >= p) stop_tekrin("tekrin_bad_input", "`candidates` must hold 0-based variable numbers");
  }
  if (beta.size() < width) stop_tekrin("tekrin_bad_input", "`beta` must hold a coefficient per design column");
  ModelWorkspace workspace;
  watch_interrupts();
  return Rcpp::wrap(addition_gains(native, model, beta.data(), candidates, workspace));
}

// One text per row of `models` (1-based variable numbers): its variables'
// labels joined by " + ", as paste() joins them. A search's table has
// thousands of rows, and R's indexing and paste() per column were most of
// models()' time.
// [[Rcpp::export(name = ".model_labels", rng = false)]]
Rcpp::CharacterVector model_labels_of(const Rcpp::NumericMatrix& models,
                                      const Rcpp::CharacterVector& labels) {
  const R_xlen_t m = models.nrow();
  const int d = models.ncol();
  std::vector<std::string> text(labels.size());
  for (R_xlen_t j = 0; j < labels.size(); ++j) text[j] = Rf_translateCharUTF8(labels[j]);
  Rcpp::CharacterVector out(m);
  std::string joined;
  for (R_xlen_t i = 0; i < m; ++i) {
    joined.clear();
    for (int c = 0; c < d; ++c) {
      const double variable = models[static_cast<R_xlen_t>(c) * m + i];
      if (!(variable >= 1 && variable <= static_cast<double>(labels.size()))) {
        stop_tekrin("tekrin_bad_input", "`models` must hold variable numbers from 1 to the labels");
      }
      if (c > 0) joined += " + ";
      joined += text[static_cast<std::size_t>(variable) - 1];
    }
    out[i] = Rf_mkCharCE(joined.c_str(), CE_UTF8);
  }
  return out;
}

// The bytes this process may still allocate (see memory_budget_bytes()).
// [[Rcpp::export(name = ".memory_available", rng = false)]]
double memory_available() { return memory_budget_bytes(); }
