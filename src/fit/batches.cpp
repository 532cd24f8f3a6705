/*
 * Holds the parts of batch fitting that do not depend on the kind of model. Finished fits go
 * through store_fit into the column-major arrays of a batch, and the time a block took sets the
 * size of the next through next_block_size. The function made by block_report then passes the
 * block's count to models_done, which decides whether the callback hears of it. The remaining
 * helpers turn variables into design columns and put the forced variable in front.
 */
#include "fit/batches.h"

#include <algorithm>

namespace tkr {

void store_fit(const NativeFit& fit, bool z_tests, BatchFit& batch, std::size_t row) {
  batch.flag(row, flag_rank) = static_cast<int>(fit.rank);
  batch.flag(row, flag_converged) = fit.converged;
  batch.flag(row, flag_boundary) = fit.boundary;
  batch.flag(row, flag_fitted) = fit.fitted;
  // The flags are written even for a failed fit; its AIC, coefficients and p-values keep what the
  // batch was created with.
  if (!fit.fitted) return;
  batch.aic[row] = fit.aic;
  const std::size_t m = batch.models;
  for (std::size_t j = 0; j < fit.coefficients.size(); ++j) {
    const double estimate = fit.coefficients[j];
    batch.beta[j * m + row] = estimate;
    if (R_IsNA(estimate)) continue;
    const double statistic = std::fabs(estimate / fit.standard_errors[j]);
    double& cell = batch.p_value[j * m + row];
    if (z_tests) {
      // Doubling the lower tail at minus the absolute statistic gives the two-sided p-value: 1.96
      // gives about 2 * 0.025 = 0.05.
      cell = 2 * R::pnorm(-statistic, 0.0, 1.0, 1, 0);
    } else if (fit.df_residual > 0) {
      cell = 2 * R::pt(-statistic, fit.df_residual, 1, 0);
    } else {
      cell = nan();
    }
  }
}

std::size_t next_block_size(std::size_t current, double seconds, int threads) {
  if (seconds < 0.05) return std::min<std::size_t>(current * 2, 1u << 30);
  // The limits lie a factor of four apart so that sizes settle: halving a block of 0.24 s gives
  // about 0.12 s, which is then kept. The floor leaves a model for each thread.
  if (seconds > 0.2) return std::max<std::size_t>(current / 2, threads);
  return current;
}

void ProgressReport::models_done(int dimension, bool refining, std::size_t models,
                                 std::size_t done) {
  if (!callback_) return;
  pending_ += done;
  batch_done_ += done;
  const auto now = std::chrono::steady_clock::now();
  const bool finished = batch_done_ >= models;
  // last_ is the time of the latest report, whichever batch made it. A batch already reported gets
  // a closing call, so its counts add up to `models`.
  if (now - last_ >= std::chrono::milliseconds(200) || (finished && batch_reported_)) {
    callback_(dimension, refining, models, pending_);
    pending_ = 0;
    last_ = now;
    batch_reported_ = true;
  }
  if (!finished) return;
  pending_ = 0;
  batch_done_ = 0;
  batch_reported_ = false;
}

std::vector<arma::uword> design_columns(const std::vector<std::vector<arma::uword>>& variable_columns,
                                        const int* variables, std::size_t d) {
  std::vector<arma::uword> columns;
  for (std::size_t c = 0; c < d; ++c) {
    columns.insert(columns.end(), variable_columns[variables[c]].begin(),
                   variable_columns[variables[c]].end());
  }
  return columns;
}

std::vector<long> one_column_candidates(
    const std::vector<std::vector<arma::uword>>& variable_columns,
    const std::vector<int>& candidates) {
  std::vector<long> columns;
  columns.reserve(candidates.size());
  for (const int v : candidates) {
    const std::vector<arma::uword>& own = variable_columns[v];
    // The -1 keeps the result aligned with `candidates`, position by position.
    columns.push_back(own.size() == 1 ? static_cast<long>(own[0]) : -1);
  }
  return columns;
}

ModelSet ThreadedFitter::with_forced(const ModelSet& models) const {
  if (forced_ < 0) return models;
  ModelSet with(models.dimension() + 1);
  with.reserve(models.size());
  // Slot 0 holds the forced variable throughout; the loop overwrites only the slots after it.
  std::vector<int> row(models.dimension() + 1, forced_);
  for (std::size_t i = 0; i < models.size(); ++i) {
    std::copy(models.row(i), models.row(i) + models.dimension(), row.begin() + 1);
    with.push_back(row.data());
  }
  return with;
}

std::vector<int> ThreadedFitter::with_forced(const std::vector<int>& model) const {
  std::vector<int> base;
  if (forced_ >= 0) base.push_back(forced_);
  base.insert(base.end(), model.begin(), model.end());
  return base;
}

std::function<void(std::size_t)> ThreadedFitter::block_report(const FitRequest& request,
                                                              std::size_t models) {
  // Copied out because the returned function may outlive `request`; the fitter itself must outlive
  // that function.
  const int dimension = request.dimension;
  const bool refining = request.refining;
  return [this, dimension, refining, models](std::size_t done) {
    progress_.models_done(dimension, refining, models, done);
  };
}

}  // namespace tkr
