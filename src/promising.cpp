// Screening a dimension's candidates by score statistics. Past the first
// dimensions most candidates add a variable that cannot lower the criterion,
// and their fits are most of a search's time at large n; the score statistic
// of the new variable at the fit of the kept model it extends costs one pass
// over its column instead of several over the whole model (for least
// squares, none: it comes from cross-products). Two kinds of candidate are
// fitted: those that might be kept for the next dimension (the selection's
// share of the candidates, ranked by the criterion the scores predict) and
// those that might beat the best model so far. The score statistic only
// approximates what a fit gains, so it gets room (twice the share, half the
// gain); for least squares it is exact and needs none.
#include "promising.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace {

// How many times the models selection keeps are fitted, best predicted first
// (none in the last dimension) ...
constexpr double keep_room = 2;
// ... and a few more, however few the selection keeps: a dimension always
// has its most promising models.
constexpr double always_fitted = 5;
// How much of the gain it needs to beat the best a score must show.
constexpr double score_room = 0.5;

// A model's key is the sum of its variables' scrambled numbers: the key of
// the model less one variable is one subtraction away, so a candidate's
// kept subsets are found without building a key per subset. (A hit is
// checked against the variables themselves.)
std::uint64_t variable_key(int variable) {
  std::uint64_t z = static_cast<std::uint64_t>(variable) + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::vector<arma::uword> promising_candidates(const Rcpp::NumericMatrix& candidates,
                                              const arma::mat& kept_models,
                                              const arma::vec& kept_rows, const BatchFit& parents,
                                              const std::vector<arma::uword>& sizes,
                                              const DimensionScreen& screen, ModelFitter& fitter) {
  const arma::uword m = candidates.nrow();
  std::vector<arma::uword> every(m);
  for (arma::uword i = 0; i < m; ++i) every[i] = i;
  const bool exact = fitter.gains_exact();
  const double kept_share =
      (screen.last ? 0
                   : std::ceil((exact ? 1 : keep_room) *
                               (screen.alpha * static_cast<double>(m - 1) + 1))) +
      always_fitted;
  const double room = exact ? exact_gain_room : score_room;
  const bool best_known = screen.ranking != nullptr && !ISNAN(screen.best);
  if (m == 0 || (kept_share >= static_cast<double>(m) && !best_known) ||
      parents.flags.ncol() != flag_count) {
    return every;
  }

  // Each candidate is scored from the best of the kept models it extends:
  // its score is the smallest gain asked of it, so the nearest to exact.
  const arma::uword d = candidates.ncol();
  const std::size_t parent_rows = parents.beta.nrow();
  const int width = parents.beta.ncol();
  const auto usable = [&](arma::uword row) {
    return parents.flags[flag_fitted * parent_rows + row] == 1 &&
           parents.flags[flag_converged * parent_rows + row] == 1 && std::isfinite(parents.aic[row]);
  };
  const auto parent_value = [&](arma::uword row) {
    const double rank = parents.flags[flag_rank * parent_rows + row];
    return screen.ranking == nullptr ? parents.aic[row]
                                     : screen.ranking->value(parents.aic[row], rank,
                                                             static_cast<double>(d - 1));
  };
  std::unordered_map<std::uint64_t, arma::uword> kept_index;
  kept_index.reserve(kept_models.n_rows);
  for (arma::uword r = 0; r < kept_models.n_rows; ++r) {
    std::uint64_t key = 0;
    for (arma::uword c = 0; c + 1 < d; ++c) key += variable_key(static_cast<int>(kept_models(r, c)));
    kept_index.emplace(key, r);
  }
  // Whether kept model r is `model` less its variable `drop`.
  const auto is_subset = [&kept_models](arma::uword r, const std::vector<int>& model,
                                        arma::uword drop) {
    for (arma::uword c = 0; c + 1 < model.size(); ++c) {
      const int variable = static_cast<int>(kept_models(r, c));
      if (variable == model[drop] ||
          !std::binary_search(model.begin(), model.end(), variable)) {
        return false;
      }
    }
    return true;
  };
  std::vector<GainQuery> queries;
  std::vector<std::vector<arma::uword>> members;
  std::vector<arma::uword> query_of(kept_models.n_rows, kept_models.n_rows);
  std::vector<int> model(d);
  for (arma::uword i = 0; i < m; ++i) {
    std::uint64_t key = 0;
    for (arma::uword c = 0; c < d; ++c) {
      model[c] = static_cast<int>(candidates[c * m + i]);
      key += variable_key(model[c]);
    }
    arma::uword best_parent = kept_models.n_rows;
    int added = -1;
    double best_value = R_PosInf;
    for (arma::uword drop = 0; drop < d; ++drop) {
      const auto found = kept_index.find(key - variable_key(model[drop]));
      if (found == kept_index.end() || !is_subset(found->second, model, drop)) continue;
      const arma::uword row = static_cast<arma::uword>(kept_rows[found->second]);
      if (!usable(row) || !(parent_value(row) < best_value)) continue;
      best_value = parent_value(row);
      best_parent = found->second;
      added = model[drop];
    }
    if (best_parent == kept_models.n_rows) continue;  // no score: fitted
    if (query_of[best_parent] == kept_models.n_rows) {
      query_of[best_parent] = queries.size();
      const arma::uword row = static_cast<arma::uword>(kept_rows[best_parent]);
      GainQuery query;
      for (arma::uword c = 0; c + 1 < d; ++c) {
        query.model.push_back(static_cast<int>(kept_models(best_parent, c)));
      }
      std::sort(query.model.begin(), query.model.end());
      query.beta.resize(width);
      for (int j = 0; j < width; ++j) query.beta[j] = parents.beta[j * parent_rows + row];
      queries.push_back(std::move(query));
      members.emplace_back();
    }
    queries[query_of[best_parent]].candidates.push_back(added);
    members[query_of[best_parent]].push_back(i);
  }
  std::vector<std::vector<double>> gains;
  if (!fitter.many_gains(queries, &gains)) return every;

  // What each candidate's criterion would be if its fit gained what its
  // score says; -Inf where no score speaks (always fitted).
  std::vector<double> predicted(m, -std::numeric_limits<double>::infinity());
  std::vector<char> wanted(m, 0);
  const double slope = screen.ranking == nullptr
                           ? 1
                           : screen.ranking->value(1, 0, 0) - screen.ranking->value(0, 0, 0);
  const double dimension = static_cast<double>(screen.dimension);
  std::vector<arma::uword> parent_of_query(queries.size());
  for (arma::uword r = 0; r < kept_models.n_rows; ++r) {
    if (query_of[r] < queries.size()) parent_of_query[query_of[r]] = r;
  }
  for (std::size_t q = 0; q < queries.size(); ++q) {
    const arma::uword row = static_cast<arma::uword>(kept_rows[parent_of_query[q]]);
    const double aic = parents.aic[row];
    const double rank = parents.flags[flag_rank * parent_rows + row];
    for (std::size_t k = 0; k < members[q].size(); ++k) {
      const arma::uword i = members[q][k];
      const double gain = gains[q][k];
      if (!std::isfinite(gain)) continue;  // no estimate: fitted
      const double columns = static_cast<double>(sizes[queries[q].candidates[k]]);
      const double extended = aic + 2 * columns;
      predicted[i] = screen.keep_by == nullptr
                         ? extended - gain
                         : screen.keep_by->value(extended - gain, rank + columns, dimension);
      // (a criterion undefined there, as AICc near n parameters, says nothing)
      if (ISNAN(predicted[i])) predicted[i] = -std::numeric_limits<double>::infinity();
      if (!best_known) continue;
      const double needed =
          (screen.ranking->value(extended, rank + columns, dimension) - screen.best) / slope;
      if (!(gain < room * needed)) wanted[i] = 1;
    }
  }
  double unscored = 0;
  for (arma::uword i = 0; i < m; ++i) {
    if (predicted[i] == -std::numeric_limits<double>::infinity()) {
      wanted[i] = 1;
      ++unscored;
    }
  }
  // The best predicted, enough to hold the kept models (the unscored rank
  // first, and take no place of theirs).
  std::vector<arma::uword> order(every);
  const arma::uword top =
      static_cast<arma::uword>(std::min(kept_share + unscored, static_cast<double>(m)));
  std::nth_element(order.begin(), order.begin() + (top - 1), order.end(),
                   [&predicted](arma::uword a, arma::uword b) {
                     return predicted[a] < predicted[b] || (predicted[a] == predicted[b] && a < b);
                   });
  for (arma::uword k = 0; k < top; ++k) wanted[order[k]] = 1;
  std::vector<arma::uword> rows;
  for (arma::uword i = 0; i < m; ++i) {
    if (wanted[i]) rows.push_back(i);
  }
  return rows;
}
