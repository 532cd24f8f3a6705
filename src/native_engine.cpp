// The native engine: a batch of models fitted in parallel threads. Worker
// threads only run fit_native_model(); everything that touches R (reading
// the problem, p-values from R's distribution functions, interrupts) stays
// on the calling thread, between blocks of models.
#include "tekrin_internal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

arma::vec numeric_field(const Rcpp::List& spec, const char* name, arma::uword n) {
  const arma::vec values = Rcpp::as<arma::vec>(spec[name]);
  if (values.n_elem != n) {
    throw std::invalid_argument(std::string("`") + name + "` must have one value per row of `X`");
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
      for (arma::uword i = 0; i < n; ++i) {
        terms.successes[i] = std::nearbyint(m[i] * y[i]);
        terms.trials[i] = std::nearbyint(m[i]);
        terms.factor[i] = m[i] > 0 ? weights[i] / m[i] : 0.0;
        if (terms.factor[i] != 0) {
          terms.constant += terms.factor[i] * R::lchoose(terms.trials[i], terms.successes[i]);
        }
      }
      break;
    }
    case GlmFamily::poisson:
      terms.successes.set_size(n);
      terms.factor.set_size(n);
      terms.whole.resize(n);
      for (arma::uword i = 0; i < n; ++i) {
        const double count = std::nearbyint(y[i]);
        terms.whole[i] = std::fabs(y[i] - count) <= 1e-7 * std::max(1.0, std::fabs(y[i]));
        terms.successes[i] = count;
        terms.factor[i] = terms.whole[i] ? R::lgammafn(count + 1) : 0.0;
      }
      break;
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
  if (static_cast<arma::uword>(groups.size()) != p) {
    throw std::invalid_argument("`groups` must assign every column of `X` to a variable");
  }
  const int variables = groups.size() == 0 ? 0 : Rcpp::max(groups) + 1;
  std::vector<std::vector<arma::uword>> columns(variables);
  for (arma::uword c = 0; c < p; ++c) {
    if (groups[c] < 0) throw std::invalid_argument("`groups` must hold variable numbers from 0");
    columns[groups[c]].push_back(c);
  }
  return columns;
}

void set_p_values(const NativeFamily& fam, const NativeFit& fit, arma::mat& p_value,
                  arma::uword row) {
  for (arma::uword j = 0; j < fit.coefficients.size(); ++j) {
    const double estimate = fit.coefficients[j];
    if (ISNA(estimate)) continue;
    const double statistic = std::fabs(estimate / fit.standard_errors[j]);
    if (dispersion_known(fam)) {
      p_value(row, j) = 2 * R::pnorm(-statistic, 0.0, 1.0, 1, 0);
    } else if (fit.df_residual > 0) {
      p_value(row, j) = 2 * R::pt(-statistic, fit.df_residual, 1, 0);
    } else {
      p_value(row, j) = R_NaN;
    }
  }
}

void store_fit(const NativeFamily& fam, const NativeFit& fit, BatchFit& batch, arma::uword row) {
  batch.flags(row, flag_rank) = static_cast<int>(fit.rank);
  batch.flags(row, flag_converged) = fit.converged;
  batch.flags(row, flag_boundary) = fit.boundary;
  batch.flags(row, flag_fitted) = fit.fitted;
  if (!fit.fitted) return;
  batch.aic(row, 0) = fit.aic;
  for (arma::uword j = 0; j < fit.coefficients.size(); ++j) {
    batch.beta(row, j) = fit.coefficients[j];
  }
  set_p_values(fam, fit, batch.p_value, row);
}

// Blocks are sized to take about a tenth of a second, so an interrupt is
// seen soon whatever the size of the models.
arma::uword next_block_size(arma::uword current, double seconds, int threads) {
  if (seconds < 0.05) return current * 2;
  if (seconds > 0.2) return std::max<arma::uword>(current / 2, threads);
  return current;
}

}  // namespace

NativeProblem native_problem(const arma::mat& X, const Rcpp::List& spec) {
  NativeProblem problem{X};
  problem.n = X.n_rows;
  problem.variable_columns = columns_of_variables(spec["groups"], X.n_cols);
  problem.y = numeric_field(spec, "y", problem.n);
  problem.weights = numeric_field(spec, "weights", problem.n);
  problem.offset = numeric_field(spec, "offset", problem.n);
  problem.eta_start = numeric_field(spec, "eta_start", problem.n);
  problem.mu_start = numeric_field(spec, "mu_start", problem.n);
  problem.family = native_family(Rcpp::as<std::string>(spec["family"]),
                                 Rcpp::as<std::string>(spec["link"]));
  problem.observations = arma::accu(problem.weights > 0);
  problem.aic_terms = aic_terms(problem.family, problem.y, problem.weights,
                                numeric_field(spec, "binomial_n", problem.n));
  problem.tol = Rcpp::as<double>(spec["tol"]);
  problem.maxit = Rcpp::as<int>(spec["maxit"]);
  return problem;
}

BatchFit fit_native_batch(const NativeProblem& problem, const arma::mat& variables,
                          arma::uword width, int threads,
                          const std::function<void(arma::uword)>& on_block) {
  const arma::uword m = variables.n_rows;
  BatchFit batch{arma::mat(m, 1), arma::mat(m, width), arma::mat(m, width),
                 arma::imat(m, flag_count, arma::fill::zeros)};
  batch.aic.fill(R_NaN);
  batch.beta.fill(NA_REAL);
  batch.p_value.fill(NA_REAL);

  // Column pointers of every model, checked here so the threads cannot fail on them.
  std::vector<NativeModel> models;
  models.reserve(m);
  for (arma::uword i = 0; i < m; ++i) {
    NativeModel model{problem, {}};
    for (arma::uword c = 0; c < variables.n_cols; ++c) {
      const double v = variables(i, c);
      if (!(v >= 0 && v < problem.variable_columns.size())) {
        throw std::invalid_argument("row " + std::to_string(i + 1) + " of `variables` holds " +
                                    r_number(v) + ", which is not a 0-based variable number");
      }
      for (const arma::uword column : problem.variable_columns[static_cast<arma::uword>(v)]) {
        model.columns.push_back(problem.X.colptr(column));
      }
    }
    if (model.columns.size() + 1 > width) throw std::logic_error("a model is wider than its batch");
    models.push_back(std::move(model));
  }

  std::vector<NativeFit> fits;
  arma::uword block = 4 * static_cast<arma::uword>(threads);
  for (arma::uword start = 0, end = 0; start < m; start = end) {
    end = std::min(m, start + block);
    fits.assign(end - start, NativeFit(0));
    std::exception_ptr failure;
    const auto began = std::chrono::steady_clock::now();
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
    {
      ModelWorkspace workspace;
#ifdef _OPENMP
#pragma omp for schedule(dynamic)
#endif
      for (arma::uword i = start; i < end; ++i) {
        // Nothing may leave a thread but its results: keep the first failure.
        try {
          fits[i - start] = fit_native_model(problem, models[i], workspace);
        } catch (...) {
#ifdef _OPENMP
#pragma omp critical
#endif
          if (!failure) failure = std::current_exception();
        }
      }
    }
    if (failure) std::rethrow_exception(failure);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (arma::uword i = start; i < end; ++i) store_fit(problem.family, fits[i - start], batch, i);
    on_block(end - start);
    Rcpp::checkUserInterrupt();
    block = next_block_size(block, seconds, threads);
  }
  return batch;
}
