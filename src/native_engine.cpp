// The native engine: a batch of models fitted in parallel threads. Worker
// threads only run fit_native_model(); everything that touches R (reading
// the problem, p-values from R's distribution functions, interrupts) stays
// on the calling thread, between blocks of models.
#include "native_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include "cross_products.h"
#include "search.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

arma::vec numeric_field(const Rcpp::List& problem, const char* name, arma::uword n) {
  const arma::vec values = Rcpp::as<arma::vec>(problem[name]);
  if (values.n_elem != n) {
    stop_tekrin("tekrin_bad_input", std::string("`") + name + "` must have one value per row of `X`");
  }
  return values;
}

// The AIC's parts that stay the same for every model of the search.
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
      break;
    case GlmFamily::inverse_gaussian:
      terms.constant = arma::accu(arma::log(y) % weights);
      break;
  }
  return terms;
}

// Each variable's columns of X: `groups` holds a 0-based variable per column.
std::vector<std::vector<arma::uword>> columns_of_variables(const Rcpp::IntegerVector& groups,
                                                           arma::uword p) {
  const std::vector<arma::uword> sizes = variable_sizes_of(groups, p);
  std::vector<std::vector<arma::uword>> columns(sizes.size());
  for (arma::uword c = 0; c < p; ++c) columns[groups[c]].push_back(c);
  return columns;
}

void set_p_values(const NativeFamily& fam, const NativeFit& fit, Rcpp::NumericMatrix& p_value,
                  arma::uword row) {
  const std::size_t m = p_value.nrow();
  for (arma::uword j = 0; j < fit.coefficients.size(); ++j) {
    const double estimate = fit.coefficients[j];
    if (ISNA(estimate)) continue;
    const double statistic = std::fabs(estimate / fit.standard_errors[j]);
    double& cell = p_value[j * m + row];
    if (dispersion_known(fam)) {
      cell = 2 * R::pnorm(-statistic, 0.0, 1.0, 1, 0);
    } else if (fit.df_residual > 0) {
      cell = 2 * R::pt(-statistic, fit.df_residual, 1, 0);
    } else {
      cell = R_NaN;
    }
  }
}

void store_fit(const NativeFamily& fam, const NativeFit& fit, BatchFit& batch, arma::uword row) {
  const arma::uword m = batch.flags.nrow();
  int* flags = batch.flags.begin();
  flags[flag_rank * m + row] = static_cast<int>(fit.rank);
  flags[flag_converged * m + row] = fit.converged;
  flags[flag_boundary * m + row] = fit.boundary;
  flags[flag_fitted * m + row] = fit.fitted;
  if (!fit.fitted) return;
  batch.aic[row] = fit.aic;
  for (arma::uword j = 0; j < fit.coefficients.size(); ++j) {
    batch.beta[static_cast<std::size_t>(j) * m + row] = fit.coefficients[j];
  }
  set_p_values(fam, fit, batch.p_value, row);
}

// The design columns of model `row`, intercept aside: each variable's columns
// in row order, as numbers and as pointers into X.
void model_columns(const NativeProblem& problem, const arma::mat& variables, arma::uword row,
                   std::vector<arma::uword>& numbers, std::vector<const double*>& columns) {
  numbers.clear();
  columns.clear();
  for (arma::uword c = 0; c < variables.n_cols; ++c) {
    for (const arma::uword column :
         problem.variable_columns[static_cast<arma::uword>(variables(row, c))]) {
      numbers.push_back(column);
      columns.push_back(problem.X.colptr(column));
    }
  }
}

// The first exception thrown on a worker thread, kept for the calling
// thread: nothing may leave a thread but its results.
class FirstFailure {
 public:
  // Called from a catch block.
  void keep() {
#ifdef _OPENMP
#pragma omp critical(tekrin_first_failure)
#endif
    if (!failure_) failure_ = std::current_exception();
  }
  void rethrow() const {
    if (!failure_) return;
    try {
      std::rethrow_exception(failure_);
    } catch (...) {
      rethrow_as_r();
    }
  }

 private:
  std::exception_ptr failure_;
};

// The least work (columns squared times rows, over a batch) spread over threads.
constexpr double smallest_shared_work = 1e6;

// Blocks are sized to take about a tenth of a second, so an interrupt is
// seen soon whatever the size of the models.
arma::uword next_block_size(arma::uword current, double seconds, int threads) {
  if (seconds < 0.05) return std::min<arma::uword>(current * 2, 1u << 30);
  if (seconds > 0.2) return std::max<arma::uword>(current / 2, threads);
  return current;
}

}  // namespace

NativeProblem native_problem(const arma::mat& X, const Rcpp::IntegerVector& groups,
                             const Rcpp::List& problem) {
  NativeProblem native{X};
  native.n = X.n_rows;
  native.variable_columns = columns_of_variables(groups, X.n_cols);
  native.y = numeric_field(problem, "y", native.n);
  native.weights = numeric_field(problem, "weights", native.n);
  native.offset = numeric_field(problem, "offset", native.n);
  native.y_less_offset = native.y - native.offset;
  native.eta_start = numeric_field(problem, "eta_start", native.n);
  native.mu_start = numeric_field(problem, "mu_start", native.n);
  const Rcpp::List family = problem["family"];
  native.family = native_family(Rcpp::as<std::string>(family["family"]),
                                Rcpp::as<std::string>(family["link"]));
  native.observations = arma::accu(native.weights > 0);
  native.aic_terms = aic_terms(native.family, native.y, native.weights,
                               numeric_field(problem, "binomial_n", native.n));
  // A start fitting worse than the null model is no start; without the null
  // model's deviance, glm()'s own start is the yardstick.
  const Rcpp::List null = problem["null"];
  const double null_deviance = Rcpp::as<double>(null["deviance"]);
  native.start_deviance =
      std::isfinite(null_deviance)
          ? null_deviance * (1 + 1e-8)
          : deviance(native.family, native.y.memptr(), native.mu_start.memptr(),
                     native.weights.memptr(), native.n);
  native.tol = Rcpp::as<double>(problem["tol"]);
  native.maxit = Rcpp::as<int>(problem["maxit"]);
  if (native.family.family == GlmFamily::gaussian && native.family.link == GlmLink::identity) {
    native.cross_products = std::make_shared<CrossProducts>(native);
  }
  return native;
}

BatchFit fit_native_batch(const NativeProblem& problem, const arma::mat& variables,
                          arma::uword width, const arma::mat& start, int threads,
                          const std::function<void(arma::uword)>& on_block,
                          std::vector<ModelWorkspace>& workspaces) {
  const arma::uword m = variables.n_rows;
  const bool warm = start.n_rows > 0;
  if (warm && (start.n_rows != m || start.n_cols < width)) {
    stop_tekrin("tekrin_bad_input", "`start` must hold a row of `width` coefficients per model");
  }
  // Every variable number is checked here, so the threads cannot fail on one.
  for (arma::uword c = 0; c < variables.n_cols; ++c) {
    for (arma::uword i = 0; i < m; ++i) {
      if ((i & 0xFFFFF) == 0xFFFFF) Rcpp::checkUserInterrupt();
      const double v = variables(i, c);
      if (!(v >= 0 && v < problem.variable_columns.size())) {
        stop_tekrin("tekrin_bad_input", "row " + std::to_string(i + 1) +
                                            " of `variables` holds " + r_number(v) +
                                            ", which is not a 0-based variable number");
      }
    }
  }
  for (arma::uword i = 0; i < m; ++i) {
    if ((i & 0xFFFFF) == 0xFFFFF) Rcpp::checkUserInterrupt();
    arma::uword columns = 1;
    for (arma::uword c = 0; c < variables.n_cols; ++c) {
      columns += problem.variable_columns[static_cast<arma::uword>(variables(i, c))].size();
    }
    if (columns > width) stop_tekrin("tekrin_bad_input", "a model is wider than its batch");
  }
  watch_interrupts();
  BatchFit batch = empty_batch(m, width);
  CrossProducts* cross = problem.cross_products.get();
  if (cross != nullptr) {
    cross->hold(problem, shared_columns(problem, variables), batch_columns(problem, variables));
  }

  // Work too small to share costs more to hand out than to do: one thread.
  // (A model is about its columns squared per row, or per model alone when
  // least squares come from cross-products.)
  const double work_per_model =
      static_cast<double>(width) * width * (cross != nullptr ? 1.0 : static_cast<double>(problem.n));
  if (work_per_model * static_cast<double>(m) < smallest_shared_work) threads = 1;
  std::vector<NativeFit> fits;
  // Each thread keeps its workspace from block to block: at large n a
  // workspace is hundreds of megabytes, and it holds the start a thread's
  // models share (the null model's fit, for screening).
  if (workspaces.size() < static_cast<std::size_t>(threads)) workspaces.resize(threads);
  arma::uword block = 4 * static_cast<arma::uword>(threads);
  for (arma::uword first = 0, end = 0; first < m; first = end) {
    end = std::min<arma::uword>(m, first + block);
    fits.assign(end - first, NativeFit(0));
    FirstFailure failure;
    const auto began = std::chrono::steady_clock::now();
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
    {
#ifdef _OPENMP
      ModelWorkspace& workspace = workspaces[static_cast<std::size_t>(omp_get_thread_num())];
#else
      ModelWorkspace& workspace = workspaces[0];
#endif
      NativeModel model{problem, {}};
      std::vector<arma::uword> numbers;
#ifdef _OPENMP
#pragma omp for schedule(dynamic)
#endif
      for (arma::uword i = first; i < end; ++i) {
        // Nothing may leave a thread but its results (an allocation can
        // still fail): keep the first failure for the calling thread.
        try {
          model_columns(problem, variables, i, numbers, model.columns);
          NativeFit& fit = fits[i - first];
          if (cross != nullptr && cross->fit(problem, numbers, workspace, &fit)) continue;
          fit = warm ? fit_native_model(problem, model, workspace, start.colptr(0) + i, m)
                     : fit_native_model(problem, model, workspace);
        } catch (...) {
          failure.keep();
        }
      }
    }
    failure.rethrow();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (arma::uword i = first; i < end; ++i) store_fit(problem.family, fits[i - first], batch, i);
    on_block(end - first);
    Rcpp::checkUserInterrupt();
    block = next_block_size(block, seconds, threads);
  }
  return batch;
}

void ProgressReport::models_done(int dimension, bool refining, arma::uword models,
                                 arma::uword done) {
  if (callback_.isNull()) return;
  pending_ += done;
  batch_done_ += done;
  const auto now = std::chrono::steady_clock::now();
  const bool finished = batch_done_ >= models;
  if (now - last_ >= std::chrono::milliseconds(200) || (finished && batch_reported_)) {
    Rcpp::Function(callback_.get())(dimension, refining, static_cast<double>(models),
                                    static_cast<double>(pending_));
    pending_ = 0;
    last_ = now;
    batch_reported_ = true;
  }
  if (!finished) return;
  pending_ = 0;
  batch_done_ = 0;
  batch_reported_ = false;
}

BatchFit NativeFitter::fit(const Rcpp::NumericMatrix&, const arma::mat& view, int dimension,
                           arma::uword width, const Rcpp::NumericMatrix& start, bool refining) {
  const arma::mat start_view(const_cast<double*>(start.begin()), start.nrow(), start.ncol(),
                             false, true);
  const auto on_block = [this, dimension, refining, &view](arma::uword done) {
    progress_.models_done(dimension, refining, view.n_rows, done);
  };
  if (forced_ < 0) {
    return fit_native_batch(problem_, view, width, start_view, threads_, on_block, workspaces_);
  }
  // the forced variable goes first, right after the intercept, as its columns do
  arma::mat with_forced(view.n_rows, view.n_cols + 1);
  with_forced.col(0).fill(forced_);
  with_forced.tail_cols(view.n_cols) = view;
  return fit_native_batch(problem_, with_forced, width, start_view, threads_, on_block,
                          workspaces_);
}

std::vector<double> NativeFitter::scores(const GainQuery& query, double* model_aic,
                                         ModelWorkspace& ws) const {
  *model_aic = R_NaN;
  std::vector<int> base;
  if (forced_ >= 0) base.push_back(forced_);
  base.insert(base.end(), query.model.begin(), query.model.end());
  // Least squares: each gain exactly from the held cross-products, with no
  // pass over the rows (the pass below when they cannot give it).
  if (problem_.cross_products) {
    std::vector<arma::uword> columns;
    for (const int v : base) {
      for (const arma::uword c : problem_.variable_columns[v]) columns.push_back(c);
    }
    std::vector<long> candidate_columns;
    for (const int v : query.candidates) {
      const std::vector<arma::uword>& own = problem_.variable_columns[v];
      candidate_columns.push_back(own.size() == 1 ? static_cast<long>(own[0]) : -1);
    }
    std::vector<double> gains;
    if (problem_.cross_products->gains(problem_, columns, candidate_columns, &gains, model_aic)) {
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
  std::vector<double> aics(queries.size(), R_NaN);
  double work = 0;
  for (const GainQuery& query : queries) {
    work += static_cast<double>(query.candidates.size() + query.model.size() + 1);
  }
  if (problem_.cross_products) {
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
    problem_.cross_products->hold(problem_, model_columns, every_column);
  } else {
    work *= static_cast<double>(problem_.n);
  }
  watch_interrupts();
  FirstFailure failure;
  const int threads = work < smallest_shared_work ? 1 : threads_;
  if (workspaces_.size() < static_cast<std::size_t>(threads)) workspaces_.resize(threads);
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic) num_threads(threads)
#endif
  for (std::size_t q = 0; q < queries.size(); ++q) {
    try {
#ifdef _OPENMP
      ModelWorkspace& ws = workspaces_[static_cast<std::size_t>(omp_get_thread_num())];
#else
      ModelWorkspace& ws = workspaces_[0];
#endif
      (*out)[q] = scores(queries[q], &aics[q], ws);
    } catch (...) {
      failure.keep();
    }
  }
  failure.rethrow();
  if (model_aics != nullptr) *model_aics = std::move(aics);
  return true;
}
