// The native engine: a batch of models fitted in parallel threads. Worker
// threads only fit models (fit_model()); p-values from R's distribution
// functions, interrupts and progress stay on the calling thread, between
// blocks of models.
#include "fit/native_fitter.h"

#include "fit/batches.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "fit/score.h"
#include "fit/solver.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace tkr {

AicTerms aic_terms(const NativeFamily& fam, const arma::vec& y, const arma::vec& weights,
                   const arma::vec& binomial_n) {
  AicTerms terms;
  const arma::uword n = y.n_elem;
  terms.weight_sum = arma::accu(weights);
  switch (fam.family) {
    case GlmFamily::binomial: {
      // m is the number of trials when any exceeds one, else the prior weight.
      const arma::vec m = arma::any(binomial_n > 1) ? binomial_n : weights;
      terms.successes.set_size(n);
      terms.trials.set_size(n);
      terms.factor.set_size(n);
      terms.row_deviance.set_size(n);
      terms.from_deviance = true;
      double entropy = 0;
      for (arma::uword i = 0; i < n; ++i) {
        terms.successes[i] = std::nearbyint(m[i] * y[i]);
        terms.trials[i] = std::nearbyint(m[i]);
        terms.factor[i] = m[i] > 0 ? weights[i] / m[i] : 0.0;
        terms.row_deviance[i] = (y[i] > 0 ? y[i] * std::log(y[i]) : 0.0) +
                                (y[i] < 1 ? (1 - y[i]) * std::log1p(-y[i]) : 0.0);
        entropy += weights[i] * terms.row_deviance[i];
        if (terms.factor[i] != 0) {
          terms.constant += terms.factor[i] * R::lchoose(terms.trials[i], terms.successes[i]);
          // the AIC follows from the deviance only for whole numbers of successes
          terms.from_deviance = terms.from_deviance && terms.successes[i] == m[i] * y[i] &&
                                terms.trials[i] == m[i];
        }
      }
      terms.aic_from_deviance = -2 * entropy - 2 * terms.constant;
      break;
    }
    case GlmFamily::poisson: {
      terms.successes.set_size(n);
      terms.factor.set_size(n);
      terms.whole.resize(n);
      terms.row_deviance.set_size(n);
      terms.from_deviance = true;
      double sum = 0;
      for (arma::uword i = 0; i < n; ++i) {
        const double count = std::nearbyint(y[i]);
        terms.whole[i] = std::fabs(y[i] - count) <= 1e-7 * std::max(1.0, std::fabs(y[i]));
        terms.successes[i] = count;
        terms.factor[i] = terms.whole[i] ? R::lgammafn(count + 1) : 0.0;
        terms.row_deviance[i] = (y[i] > 0 ? y[i] * std::log(y[i]) : 0.0) - y[i];
        terms.from_deviance = terms.from_deviance && y[i] == count;
        sum += weights[i] * (terms.factor[i] - terms.row_deviance[i]);
      }
      terms.aic_from_deviance = 2 * sum;
      break;
    }
    case GlmFamily::gaussian:
      terms.constant = arma::accu(arma::log(weights));
      break;
    case GlmFamily::gamma:
    case GlmFamily::inverse_gaussian:
      terms.constant = arma::accu(arma::log(y) % weights);
      if (fam.family == GlmFamily::gamma) terms.row_deviance = -arma::log(y) - 1;
      break;
  }
  return terms;
}

namespace {

// The design columns of model `row`, intercept aside: each variable's columns
// in row order, as numbers and as pointers into X.
void model_columns(const NativeProblem& problem, const ModelSet& models, std::size_t row,
                   std::vector<arma::uword>& numbers, std::vector<const double*>& columns) {
  numbers.clear();
  columns.clear();
  const int* variables = models.row(row);
  for (std::size_t c = 0; c < models.dimension(); ++c) {
    for (const arma::uword column : problem.variable_columns[variables[c]]) {
      numbers.push_back(column);
      columns.push_back(problem.X.colptr(column));
    }
  }
}

}  // namespace

std::unique_ptr<CrossProducts> cross_products_for(const NativeProblem& problem) {
  if (!problem.least_squares()) return nullptr;
  return std::unique_ptr<CrossProducts>(new CrossProducts(problem));
}

BatchFit fit_native_batch(const NativeProblem& problem, CrossProducts* cross,
                          const ModelSet& models, std::size_t width, const double* start,
                          int threads, const std::function<void(std::size_t)>& on_block,
                          std::vector<ModelWorkspace>& workspaces) {
  const std::size_t m = models.size();
  if (cross != nullptr) {
    cross->hold(problem, shared_columns(problem, models), batch_columns(problem, models));
  }
  // A model is about its columns squared per row, or per model alone when
  // least squares come from cross-products.
  const double work = static_cast<double>(width) * width *
                      (cross != nullptr ? 1.0 : static_cast<double>(problem.n)) *
                      static_cast<double>(m);
  // Each thread keeps its workspace from block to block: at large n a
  // workspace is hundreds of megabytes, and it holds the start a thread's
  // models share (the null model's fit, for screening).
  return fit_over_threads(
      m, width, work, threads, dispersion_known(problem.family), workspaces,
      [&](std::size_t i, ModelWorkspace& workspace) {
        // the thread's own buffers for the model's columns, lent and taken back
        NativeModel model{problem, {}};
        model.columns.swap(workspace.model_columns);
        model_columns(problem, models, i, workspace.column_numbers, model.columns);
        NativeFit fit =
            start != nullptr
                ? fit_model(problem, cross, workspace.column_numbers, model, workspace, start + i, m)
                : fit_model(problem, cross, workspace.column_numbers, model, workspace);
        model.columns.swap(workspace.model_columns);
        return fit;
      },
      on_block);
}

NativeFitter::NativeFitter(NativeProblem problem, int threads, int forced,
                           ProgressReport::Callback progress)
    : ThreadedFitter(threads, forced, std::move(progress)),
      problem_(std::move(problem)),
      cross_(cross_products_for(problem_)) {}

BatchFit NativeFitter::fit(const ModelSet& models, const FitRequest& request) {
  const double* start = request.start == nullptr ? nullptr : request.start->data();
  return fit_native_batch(problem_, cross_.get(), with_forced(models), request.width, start,
                          threads_, block_report(request, models.size()), workspaces_);
}

std::vector<double> NativeFitter::scores(const GainQuery& query, double* model_aic,
                                         ModelWorkspace& ws) const {
  *model_aic = nan();
  const std::vector<int> base = with_forced(query.model);
  // Least squares: each gain exactly from the held cross-products, with no
  // pass over the rows (the pass below when they cannot give it).
  if (cross_) {
    std::vector<arma::uword> columns;
    for (const int v : base) {
      for (const arma::uword c : problem_.variable_columns[v]) columns.push_back(c);
    }
    const std::vector<long> candidate_columns =
        one_column_candidates(problem_.variable_columns, query.candidates);
    std::vector<double> gains;
    if (cross_->gains(problem_, columns, candidate_columns, &gains, model_aic)) {
      return gains;
    }
  }
  if (query.beta.empty()) {
    return std::vector<double>(query.candidates.size(), std::numeric_limits<double>::infinity());
  }
  return addition_gains(problem_, base, query.beta.data(), query.candidates, ws);
}

bool NativeFitter::many_gains(const std::vector<GainQuery>& queries,
                              std::vector<std::vector<double>>* out,
                              std::vector<double>* model_aics) {
  out->assign(queries.size(), {});
  std::vector<double> aics(queries.size(), nan());
  double work = 0;
  for (const GainQuery& query : queries) {
    work += static_cast<double>(query.candidates.size() + query.model.size() + 1);
  }
  if (cross_) {
    // the models' columns, and theirs and the candidates' (ascending, once
    // each): marked, not sorted, as the queries name a column many times
    const arma::uword p = problem_.X.n_cols;
    std::vector<char> in_model(p, 0), in_any(p, 0);
    const auto mark = [this](int v, std::vector<char>& marks) {
      for (const arma::uword c : problem_.variable_columns[v]) marks[c] = 1;
    };
    for (const GainQuery& query : queries) {
      for (const int v : query.model) mark(v, in_model);
      for (const int v : query.candidates) mark(v, in_any);
    }
    if (forced_ >= 0) mark(forced_, in_model);
    std::vector<arma::uword> model_columns, every_column;
    for (arma::uword c = 0; c < p; ++c) {
      if (in_model[c]) model_columns.push_back(c);
      if (in_model[c] || in_any[c]) every_column.push_back(c);
    }
    cross_->hold(problem_, model_columns, every_column);
  } else {
    work *= static_cast<double>(problem_.n);
  }
  over_threads(queries.size(), work < smallest_shared_work ? 1 : threads_, workspaces_,
               [&](std::size_t q, ModelWorkspace& ws) { (*out)[q] = scores(queries[q], &aics[q], ws); });
  if (model_aics != nullptr) *model_aics = std::move(aics);
  return true;
}

bool NativeFitter::swap_gains(const GainQuery& model, const std::vector<GainQuery>& bases,
                              std::vector<std::vector<double>>* out) {
  if (cross_ || model.beta.empty()) return false;
  const std::vector<int> variables = with_forced(model.model);
  std::vector<std::vector<int>> base_variables;
  std::vector<GainBase> gain_bases;
  base_variables.reserve(bases.size());
  for (const GainQuery& base : bases) {
    // the variable of the model the base lacks: one at most, and nothing else
    std::vector<int> removed;
    std::set_difference(model.model.begin(), model.model.end(), base.model.begin(),
                        base.model.end(), std::back_inserter(removed));
    if (base.beta.empty() || removed.size() > 1 ||
        base.model.size() + removed.size() != model.model.size()) {
      return false;
    }
    base_variables.push_back(with_forced(base.model));
    gain_bases.push_back(GainBase{&base_variables.back(), base.beta.data(),
                                  removed.empty() ? -1 : removed[0], &base.candidates});
  }
  return tkr::swap_gains(problem_, variables, model.beta.data(), gain_bases, threads_,
                         workspaces_, out);
}

bool NativeFitter::removal_statistics(const GainQuery& model, std::vector<double>* out) {
  if (cross_ || model.beta.empty()) return false;
  if (workspaces_.empty()) workspaces_.resize(1);
  if (!wald_statistics(problem_, with_forced(model.model), model.beta, workspaces_[0], out)) {
    return false;
  }
  if (forced_ >= 0) out->erase(out->begin());
  return true;
}

}  // namespace tkr
