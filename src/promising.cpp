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
                                              const std::vector<BuiltFrom>& built_from,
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
  // Each kept model's variables, sorted, and the value it is ranked by
  // (NaN where it cannot be scored from), read once: a candidate looks at
  // several of them.
  const arma::uword kept = kept_models.n_rows;
  const arma::uword parent_size = d - 1;
  std::vector<int> kept_variables(kept * parent_size);
  std::vector<double> kept_value(kept, R_NaN);
  for (arma::uword r = 0; r < kept; ++r) {
    for (arma::uword c = 0; c < parent_size; ++c) {
      kept_variables[r * parent_size + c] = static_cast<int>(kept_models(r, c));
    }
    std::sort(kept_variables.begin() + r * parent_size,
              kept_variables.begin() + (r + 1) * parent_size);
    const arma::uword row = static_cast<arma::uword>(kept_rows[r]);
    if (!usable(row)) continue;
    const double rank = parents.flags[flag_rank * parent_rows + row];
    kept_value[r] = screen.ranking == nullptr
                        ? parents.aic[row]
                        : screen.ranking->value(parents.aic[row], rank,
                                                static_cast<double>(parent_size));
  }
  // Kept models by key in an open-addressing table at most half full: a
  // candidate looks up each of its subsets, and a sorted list's binary
  // search mispredicts a branch at every step.
  std::size_t slots = 16;
  while (slots < 2 * kept) slots *= 2;
  const std::size_t mask = slots - 1;
  std::vector<std::uint64_t> slot_key(slots);
  std::vector<arma::uword> slot_model(slots, kept);  // `kept` marks a free slot
  for (arma::uword r = 0; r < kept; ++r) {
    std::uint64_t key = 0;
    for (arma::uword c = 0; c < parent_size; ++c) {
      key += variable_key(kept_variables[r * parent_size + c]);
    }
    std::size_t at = key & mask;
    while (slot_model[at] != kept) at = (at + 1) & mask;
    slot_key[at] = key;
    slot_model[at] = r;
  }
  // Whether kept model r is the sorted `model` less its variable `drop`.
  const auto is_subset = [&](arma::uword r, const std::vector<int>& model, arma::uword drop) {
    const int* variables = kept_variables.data() + r * parent_size;
    return std::equal(model.begin(), model.begin() + drop, variables) &&
           std::equal(model.begin() + drop + 1, model.end(), variables + drop);
  };
  // Each candidate's best kept subset (none: `kept`) and the variable it adds.
  const arma::uword none = kept;
  std::vector<arma::uword> parent_of(m, none);
  std::vector<int> added_of(m, -1);
  std::vector<arma::uword> children(kept, 0);
  std::vector<int> model(d);
  for (arma::uword i = 0; i < m; ++i) {
    // Exact gains are the same from every kept subset: the one the
    // candidate was built from serves, with no lookup.
    if (exact && !ISNAN(kept_value[built_from[i].kept_row])) {
      parent_of[i] = built_from[i].kept_row;
      added_of[i] = built_from[i].added;
      ++children[parent_of[i]];
      continue;
    }
    std::uint64_t key = 0;
    for (arma::uword c = 0; c < d; ++c) {
      model[c] = static_cast<int>(candidates[c * m + i]);
      key += variable_key(model[c]);
    }
    double best_value = R_PosInf;
    for (arma::uword drop = 0; drop < d; ++drop) {
      const std::uint64_t subset_key = key - variable_key(model[drop]);
      for (std::size_t at = subset_key & mask; slot_model[at] != kept; at = (at + 1) & mask) {
        const arma::uword r = slot_model[at];
        if (slot_key[at] != subset_key || !(kept_value[r] < best_value) ||
            !is_subset(r, model, drop)) {
          continue;
        }
        best_value = kept_value[r];
        parent_of[i] = r;
        added_of[i] = model[drop];
      }
    }
    if (parent_of[i] != none) ++children[parent_of[i]];  // else no score: fitted
  }
  // One query per kept model that some candidate is scored from.
  std::vector<GainQuery> queries;
  std::vector<std::vector<arma::uword>> members;
  std::vector<arma::uword> query_of(kept, none), parent_of_query;
  for (arma::uword r = 0; r < kept; ++r) {
    if (children[r] == 0) continue;
    query_of[r] = queries.size();
    parent_of_query.push_back(r);
    const arma::uword row = static_cast<arma::uword>(kept_rows[r]);
    GainQuery query;
    query.model.assign(kept_variables.begin() + r * parent_size,
                       kept_variables.begin() + (r + 1) * parent_size);
    query.beta.resize(width);
    for (int j = 0; j < width; ++j) query.beta[j] = parents.beta[j * parent_rows + row];
    query.candidates.reserve(children[r]);
    queries.push_back(std::move(query));
    members.emplace_back();
    members.back().reserve(children[r]);
  }
  for (arma::uword i = 0; i < m; ++i) {
    if (parent_of[i] == none) continue;
    queries[query_of[parent_of[i]]].candidates.push_back(added_of[i]);
    members[query_of[parent_of[i]]].push_back(i);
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
