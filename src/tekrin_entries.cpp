// tekrin()'s entry point into C++: R checks and prepares a search and
// builds its plan, then makes one call here, which reads the plan, builds
// the fitter, runs the search and its refinement in the plain C++ of
// src/core, and writes the result's R objects once, at the end. The other
// routines serve the readers of a result.
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "boundary.h"
#include "core/memory.h"
#include "core/refine.h"
#include "core/search.h"
#include "fastglm_fitter.h"
#include "fit/cox_fitter.h"
#include "fit/multinomial_fitter.h"
#include "fit/glm_family.h"
#include "fit/native_fitter.h"
#include "plan.h"
#include "record.h"
#include "seeding.h"

namespace {

// An R function(variables, dimension, width, start, refining) that returns
// a list of `aic`, `beta`, `p_value` and `flags` for a batch: the fastglm
// and negbin engines, and chunks of futures. The gains of additions come
// from `scorer`, when given, in this process whatever fits the models.
class RFunctionFitter : public tkr::ModelFitter {
 public:
  RFunctionFitter(Rcpp::Function fitter, tkr::ModelFitter* scorer)
      : fitter_(fitter), scorer_(scorer) {}

  bool many_gains(const std::vector<tkr::GainQuery>& queries,
                  std::vector<std::vector<double>>* out,
                  std::vector<double>* model_aics = nullptr) override {
    return scorer_ != nullptr && scorer_->many_gains(queries, out, model_aics);
  }
  bool gains_exact() const override { return scorer_ != nullptr && scorer_->gains_exact(); }

  tkr::BatchFit fit(const tkr::ModelSet& models, const tkr::FitRequest& request) override {
    const std::size_t m = models.size();
    const std::size_t d = models.dimension();
    Rcpp::NumericMatrix variables(Rcpp::no_init(static_cast<int>(m), static_cast<int>(d)));
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t c = 0; c < d; ++c) variables[c * m + i] = models.row(i)[c];
    }
    const Rcpp::RObject starts(request.start == nullptr
                                   ? R_NilValue
                                   : static_cast<SEXP>(numeric_matrix(*request.start, m, request.width)));
    const Rcpp::List fits = fitter_(variables, request.dimension,
                                    static_cast<double>(request.width), starts, request.refining);
    tkr::BatchFit batch = batch_of(fits, m, request.width);
    if (!batch.has_flags()) throw std::logic_error("the fitter returned no flags");
    return batch;
  }

 private:
  Rcpp::Function fitter_;
  tkr::ModelFitter* scorer_;
};

// The native engine's progress, reported to R's `callback(dimension,
// refining, models, done)`.
tkr::ProgressReport::Callback progress_of(SEXP callback) {
  if (Rf_isNull(callback)) return nullptr;
  const Rcpp::Function report(callback);
  return [report](int dimension, bool refining, std::size_t models, std::size_t done) {
    report(dimension, refining, static_cast<double>(models), static_cast<double>(done));
  };
}

// The native fitter of a problem's model class: Cox, multinomial or GLM.
std::unique_ptr<tkr::ModelFitter> native_fitter(const arma::mat& X, const Rcpp::IntegerVector& groups,
                                                const Rcpp::List& problem, int threads, int forced,
                                                tkr::ProgressReport::Callback progress) {
  const std::string family = family_of(problem);
  if (family == "cox") {
    return std::unique_ptr<tkr::ModelFitter>(new tkr::CoxFitter(
        cox_problem(X, groups, problem), threads, forced, std::move(progress)));
  }
  if (family == "multinomial") {
    return std::unique_ptr<tkr::ModelFitter>(new tkr::MultinomialFitter(
        multinomial_problem(X, groups, problem), threads, forced, std::move(progress)));
  }
  return std::unique_ptr<tkr::ModelFitter>(new tkr::NativeFitter(
      native_problem(X, groups, problem), threads, forced, std::move(progress)));
}

}  // namespace

// The search behind tekrin(): `X` the candidates' columns (the result holds
// it as it is); `data` list(groups, forced_X, y, family, method, problem):
// each column's 0-based variable, the forced terms' columns (or NULL), the
// response the result records, the caller's family and method as the
// result records them, and the problem the native engine fits (and for a
// user's fitting function, which takes no X, `sizes`: each variable's
// number of columns); `plan` the
// search's plan (search_plan() in R), whose `native` says the native engine
// fits (or, beside an R fitter, scores) the models; `callbacks`
// list(fit, progress): the R function that fits batches (or NULL) and the
// native engine's progress (or NULL).
// Returns list(search, dimensions, refined): the thirteen elements of the
// registered search, per dimension the flags, candidates, thresholds and
// candidates pruned, and the refinement's models (NULL without one).
// [[Rcpp::export(name = ".search_models")]]
Rcpp::List search_models(const Rcpp::NumericMatrix& X, const Rcpp::List& data,
                         const Rcpp::List& plan, const Rcpp::List& callbacks) {
  return at_r_boundary([&]() {
    // Each variable's columns of X; a user's fitting function, which takes
    // no X, gives each variable's number of columns instead (`sizes`).
    const Rcpp::IntegerVector groups = data["groups"];
    const std::vector<std::size_t> sizes =
        data.containsElementNamed("sizes") && !Rf_isNull(data["sizes"])
            ? Rcpp::as<std::vector<std::size_t>>(data["sizes"])
            : variable_sizes_of(groups, X.ncol());
    const SEXP forced_object = data["forced_X"];
    const std::size_t forced = Rf_isNull(forced_object) ? 0 : Rf_ncols(forced_object);
    const tkr::SearchPlan search = plan_of(plan, sizes.size(), forced);

    // The native engine reads the candidates' columns and the forced ones
    // as one design (joined here only when there are forced terms: X can
    // take gigabytes); an R function fits in R.
    std::unique_ptr<tkr::ModelFitter> native;
    const arma::mat candidates(const_cast<double*>(X.begin()), X.nrow(), X.ncol(), false, true);
    arma::mat joined;
    if (Rcpp::as<bool>(plan["native"])) {
      Rcpp::IntegerVector fit_groups(groups.begin(), groups.end());
      if (forced > 0) {
        const Rcpp::NumericMatrix forced_X(forced_object);
        joined = arma::join_rows(
            candidates, arma::mat(const_cast<double*>(forced_X.begin()), forced_X.nrow(),
                                  forced_X.ncol(), false, true));
        for (std::size_t c = 0; c < forced; ++c) fit_groups.push_back(static_cast<int>(sizes.size()));
      }
      native = native_fitter(forced > 0 ? joined : candidates, fit_groups, data["problem"],
                             Rcpp::as<int>(plan["threads"]),
                             forced > 0 ? static_cast<int>(sizes.size()) : -1,
                             progress_of(callbacks["progress"]));
    }
    std::unique_ptr<RFunctionFitter> r_fitter;
    if (!Rf_isNull(callbacks["fit"])) {
      r_fitter.reset(
          new RFunctionFitter(Rcpp::Function(static_cast<SEXP>(callbacks["fit"])), native.get()));
    }
    if (!r_fitter && !native) stop_tekrin("tekrin_bad_input", "the search needs a fitter");
    tkr::ModelFitter& fitter =
        r_fitter ? static_cast<tkr::ModelFitter&>(*r_fitter) : *native;

    tkr::SearchRecord record;
    tkr::RefinedRecord refined;
    // The memory checks work from estimates; what they did not foresee still
    // ends in a refusal that says what to lower, never in a bare bad_alloc.
    try {
      record = tkr::run_search(sizes, search, fitter, r_search_hooks());
      if (search.refine) refined = tkr::refine_search(record, sizes, search, fitter);
    } catch (const std::bad_alloc&) {
      tkr::refuse("tekrin_too_large", "the search ran out of memory; " + tkr::lower_the_search);
    }
    const Rcpp::List dimensions = dimensions_of(record);
    const Rcpp::List result =
        search_result(record, X, Rcpp::as<arma::vec>(data["y"]), search.p_max, search.alpha,
                      data["family"], Rcpp::as<int>(data["method"]));
    return Rcpp::List::create(
        Rcpp::Named("search") = result, Rcpp::Named("dimensions") = dimensions,
        Rcpp::Named("refined") =
            search.refine ? static_cast<SEXP>(refined_result(refined)) : R_NilValue);
  });
}

// The criterion of models of the given AIC, rank and number of variables.
// [[Rcpp::export(name = ".criterion_values", rng = false)]]
Rcpp::NumericVector criterion_of_models(const Rcpp::NumericVector& aic,
                                        const Rcpp::NumericVector& rank,
                                        const Rcpp::NumericVector& variables,
                                        const Rcpp::List& parts) {
  double largest = 0;
  for (const double v : variables) {
    if (std::isfinite(v)) largest = std::max(largest, v);
  }
  const tkr::Criterion criterion = criterion_of(parts, largest);
  Rcpp::NumericVector values(aic.size());
  for (R_xlen_t i = 0; i < aic.size(); ++i) {
    values[i] = criterion.value(aic[i], rank[i], variables[i]);
  }
  return values;
}

// The work of fits of the given widths, as the refinement counts it: the
// settings plan the search with the same measure.
// [[Rcpp::export(name = ".fit_weights", rng = false)]]
Rcpp::NumericVector fit_weights(const Rcpp::NumericVector& widths) {
  Rcpp::NumericVector weights(widths.size());
  for (R_xlen_t i = 0; i < widths.size(); ++i) weights[i] = tkr::fit_work(widths[i], 1);
  return weights;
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

// The models of each size, 0 to `max_size`, that hold every margin of
// their variables (`margins`, each variable's 0-based), or NULL past `most`
// in all: what an exhaustive search under margins fits.
// [[Rcpp::export(name = ".marginal_model_counts", rng = false)]]
SEXP marginal_model_counts_of(const Rcpp::List& margins, int max_size, double most) {
  return at_r_boundary([&]() -> SEXP {
    const std::vector<std::vector<int>> needed =
        variable_rules(margins, static_cast<std::size_t>(margins.size()), "margins");
    const std::vector<double> counts = tkr::marginal_model_counts(needed, max_size, most);
    if (counts.empty()) return R_NilValue;
    return Rcpp::wrap(counts);
  });
}

// The bytes this process may still allocate (see memory_budget_bytes()).
// [[Rcpp::export(name = ".memory_available", rng = false)]]
double memory_available() { return tkr::memory_budget_bytes(); }

// What is wrong with a fastglm fit and its summary as the fit of a model of
// `columns` design columns ("" when nothing is): what the fastglm engine,
// which loops over its models in R, records a model as not fitted by.
// [[Rcpp::export(name = ".fastglm_fit_problem", rng = false)]]
std::string fastglm_fit_problem(const Rcpp::List& fit, const Rcpp::List& summary, double columns) {
  const ModelFit model{fit, summary};
  return fit_shape_problem(model, Rcpp::as<arma::mat>(summary["coefficients"]),
                           static_cast<arma::uword>(columns), true);
}

// Whether a binomial fit's fitted values `mu` predict every weighted
// observation `y` (each 0 or 1) almost exactly: separated data, which
// glm() says did not converge (see separated()).
// [[Rcpp::export(name = ".separated", rng = false)]]
bool separated_fit(const Rcpp::NumericVector& y, const Rcpp::NumericVector& mu,
                   const Rcpp::NumericVector& weights) {
  if (mu.size() != y.size() || weights.size() != y.size()) return false;
  return tkr::separated(y.begin(), mu.begin(), weights.begin(), y.size());
}

// Whether this process is a fork of one that had loaded tekrin: the thread
// policy (thread_count() in R) gives it one thread.
// [[Rcpp::export(name = ".forked_child", rng = false)]]
bool forked_child() { return in_forked_child(); }
