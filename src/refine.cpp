// The refinement after the search: an exchange search over every variable,
// not only those kept in dimension 1. From the search's best model it tries
// every single addition, removal and swap (one variable in, one out),
// fits in batches those the search did not fit, and moves to the best of
// them while that lowers the criterion. A variable weak alone, dropped by
// the screening, comes back this way when it pays beside others.
#include "refine.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Where a fitted model is: in the search's record or the refinement's own,
// at a dimension (its number of variables) and a row.
struct Location {
  bool refined = false;
  int dimension = 0;
  arma::uword row = 0;
};

// The refinement's fits of one dimension, batch after batch.
struct RefinedBatch {
  Rcpp::NumericMatrix variables;  // 0-based, each row sorted
  BatchFit fits;
};

// Every model fitted so far, by its sorted variables: the search's (an index
// per dimension, built when first asked) and the refinement's.
class FittedModels {
 public:
  FittedModels(const SearchOutcome& outcome, const Criterion& ranking)
      : outcome_(outcome), ranking_(ranking), search_(outcome.record.lst_AIC.size()) {}

  bool find(const std::vector<int>& model, Location* at) {
    const int d = static_cast<int>(model.size());
    if (d >= 1 && d <= static_cast<int>(search_.size())) {
      Index& index = search_index(d);
      const std::uint32_t row = index.keys->find(
          model.data(), [&index, d](std::uint32_t r) { return index.rows.data() + static_cast<std::size_t>(r) * d; });
      if (row != absent_id) {
        *at = Location{false, d, row};
        return true;
      }
    }
    const auto found = refined_index_.find(model);
    if (found == refined_index_.end()) return false;
    *at = found->second;
    return true;
  }

  void add(const std::vector<int>& model, const Location& at) { refined_index_[model] = at; }

  std::vector<RefinedBatch>& refined(int d) {
    if (refined_.size() < static_cast<std::size_t>(d)) refined_.resize(d);
    return refined_[d - 1];
  }
  const std::vector<std::vector<RefinedBatch>>& refined_all() const { return refined_; }

  // The fitted numbers of a model: its batch and row there.
  void locate(const Location& at, const BatchFit** fits, arma::uword* row) {
    if (!at.refined) {
      search_fits_.resize(search_.size());
      BatchFit& cached = search_fits_[at.dimension - 1];
      if (cached.aic.nrow() == 0 && cached.beta.nrow() == 0) {
        cached.aic = Rcpp::NumericMatrix(static_cast<SEXP>(outcome_.record.lst_AIC[at.dimension - 1]));
        cached.beta =
            Rcpp::NumericMatrix(static_cast<SEXP>(outcome_.record.lst_estimated_beta[at.dimension - 1]));
        cached.flags = Rcpp::IntegerMatrix(static_cast<SEXP>(outcome_.flags[at.dimension - 1]));
      }
      *fits = &cached;
      *row = at.row;
      return;
    }
    // A refined location's row counts through the dimension's batches.
    arma::uword row_left = at.row;
    for (const RefinedBatch& batch : refined_[at.dimension - 1]) {
      const arma::uword m = batch.fits.aic.nrow();
      if (row_left < m) {
        *fits = &batch.fits;
        *row = row_left;
        return;
      }
      row_left -= m;
    }
    throw std::logic_error("a refined model was lost");
  }

  double value(const Location& at) {
    const BatchFit* fits = nullptr;
    arma::uword row = 0;
    locate(at, &fits, &row);
    const arma::uword m = fits->aic.nrow();
    if (fits->flags[flag_fitted * m + row] != 1) return R_NaN;
    return ranking_.value(fits->aic[row], fits->flags[flag_rank * m + row], at.dimension);
  }

 private:
  struct Index {
    std::vector<int> rows;
    std::unique_ptr<KeySet> keys;
  };
  Index& search_index(int d) {
    Index& index = search_[d - 1];
    if (index.keys) return index;
    const Rcpp::NumericMatrix models(static_cast<SEXP>(outcome_.record.lst_var_mat[d - 1]));
    const arma::uword m = models.nrow();
    index.rows.resize(static_cast<std::size_t>(m) * d);
    for (arma::uword r = 0; r < m; ++r) {
      int* row = index.rows.data() + static_cast<std::size_t>(r) * d;
      for (int c = 0; c < d; ++c) row[c] = static_cast<int>(models[static_cast<std::size_t>(c) * m + r]);
      std::sort(row, row + d);
    }
    index.keys.reset(new KeySet(d, m));
    for (arma::uword r = 0; r < m; ++r) {
      index.keys->insert(index.rows.data() + static_cast<std::size_t>(r) * d, r,
                         [&index, d](std::uint32_t i) { return index.rows.data() + static_cast<std::size_t>(i) * d; });
    }
    return index;
  }

  const SearchOutcome& outcome_;
  const Criterion& ranking_;
  std::vector<Index> search_;
  std::vector<BatchFit> search_fits_;
  std::map<std::vector<int>, Location> refined_index_;
  std::vector<std::vector<RefinedBatch>> refined_;
};

// Whether every variable of the sorted `model` has its margins in it, none
// of the variables it excludes, and the model satisfies the rule.
bool follows_rules(const std::vector<int>& model, const RefineOptions& options) {
  if (options.rule != nullptr && !options.rule->allows(model.data(), model.size())) return false;
  const auto holds = [&model](int v) { return std::binary_search(model.begin(), model.end(), v); };
  for (const int v : model) {
    if (options.margins != nullptr && !std::all_of((*options.margins)[v].begin(),
                                                   (*options.margins)[v].end(), holds)) {
      return false;
    }
    if (options.exclusions != nullptr && std::any_of((*options.exclusions)[v].begin(),
                                                     (*options.exclusions)[v].end(), holds)) {
      return false;
    }
  }
  return true;
}

// The model of every variable the rules allow together: variables join in
// their order once their margins are in, none they exclude is, and the rule
// allows the model with them (with no rules, every variable).
std::vector<int> widest_allowed(int p, const RefineOptions& options) {
  std::vector<char> in(p, 0);
  std::vector<int> model;
  const auto ready = [&](int v) {
    if (in[v]) return false;
    if (options.rule != nullptr) {
      model.clear();
      for (int u = 0; u < p; ++u) {
        if (in[u]) model.push_back(u);
      }
      if (!options.rule->allows(model.data(), model.size(), v)) return false;
    }
    if (options.margins != nullptr) {
      for (const int m : (*options.margins)[v]) {
        if (!in[m]) return false;
      }
    }
    if (options.exclusions != nullptr) {
      for (const int e : (*options.exclusions)[v]) {
        if (in[e]) return false;
      }
    }
    return true;
  };
  for (bool grew = true; grew;) {
    grew = false;
    for (int v = 0; v < p; ++v) {
      if (ready(v)) in[v] = grew = 1;
    }
  }
  model.clear();
  for (int v = 0; v < p; ++v) {
    if (in[v]) model.push_back(v);
  }
  return model;
}

// The search's best fitted model of dimension `d` by the criterion (the
// first of equals, in the order of rows); false when none has a value.
bool best_of_dimension(const SearchOutcome& outcome, FittedModels& fitted, int d, Location* best,
                       double* best_value) {
  if (d < 1 || d > static_cast<int>(outcome.record.lst_AIC.size())) return false;
  bool found = false;
  const arma::uword m = Rcpp::NumericMatrix(static_cast<SEXP>(outcome.record.lst_AIC[d - 1])).nrow();
  for (arma::uword row = 0; row < m; ++row) {
    const Location at{false, d, row};
    const double value = fitted.value(at);
    if (!ISNAN(value) && (!found || value < *best_value)) {
      *best = at;
      *best_value = value;
      found = true;
    }
  }
  return found;
}

// The search's best fitted model by the criterion (the first of equals, in
// the order of dimensions and rows).
bool best_of_search(const SearchOutcome& outcome, FittedModels& fitted, Location* best,
                    double* best_value) {
  bool found = false;
  for (int d = 1; d <= static_cast<int>(outcome.record.lst_AIC.size()); ++d) {
    Location at;
    double value = 0;
    if (best_of_dimension(outcome, fitted, d, &at, &value) && (!found || value < *best_value)) {
      *best = at;
      *best_value = value;
      found = true;
    }
  }
  return found;
}

std::vector<int> model_at(const SearchOutcome& outcome, FittedModels& fitted, const Location& at) {
  Rcpp::NumericMatrix variables;
  arma::uword row = at.row;
  if (!at.refined) {
    variables = Rcpp::NumericMatrix(static_cast<SEXP>(outcome.record.lst_var_mat[at.dimension - 1]));
  } else {
    for (const RefinedBatch& batch : fitted.refined(at.dimension)) {
      if (row < static_cast<arma::uword>(batch.variables.nrow())) {
        variables = batch.variables;
        break;
      }
      row -= batch.variables.nrow();
    }
  }
  const std::size_t m = variables.nrow();
  std::vector<int> model(at.dimension);
  for (int c = 0; c < at.dimension; ++c) model[c] = static_cast<int>(variables[c * m + row]);
  std::sort(model.begin(), model.end());
  return model;
}

// One matrix of a dimension's refined fits: the batches one under another,
// padded with NA to the widest.
Rcpp::NumericMatrix stacked(const std::vector<RefinedBatch>& batches,
                            Rcpp::NumericMatrix (*part)(const RefinedBatch&), int least_cols) {
  int rows = 0, cols = least_cols;
  for (const RefinedBatch& batch : batches) {
    rows += part(batch).nrow();
    cols = std::max(cols, part(batch).ncol());
  }
  Rcpp::NumericMatrix out(Rcpp::no_init(rows, cols));
  std::fill(out.begin(), out.end(), NA_REAL);
  int at = 0;
  for (const RefinedBatch& batch : batches) {
    const Rcpp::NumericMatrix piece = part(batch);
    for (int c = 0; c < piece.ncol(); ++c) {
      for (int r = 0; r < piece.nrow(); ++r) out(at + r, c) = piece(r, c);
    }
    at += piece.nrow();
  }
  return out;
}

Rcpp::NumericMatrix variables_part(const RefinedBatch& b) { return b.variables; }
Rcpp::NumericMatrix aic_part(const RefinedBatch& b) { return b.fits.aic; }
Rcpp::NumericMatrix beta_part(const RefinedBatch& b) { return b.fits.beta; }
Rcpp::NumericMatrix p_value_part(const RefinedBatch& b) { return b.fits.p_value; }

}  // namespace

namespace {

// What the exchange search works with, and the work it has spent.
struct Exchange {
  const SearchOutcome& outcome;
  const std::vector<arma::uword>& sizes;
  const RefineOptions& options;
  ModelFitter& fitter;
  FittedModels& fitted;
  double spent = 0;
  bool spent_all() const { return spent >= options.work_limit; }
};

// Fits the models of `models` not fitted yet (by size, in batches), each
// started from the fit of `near` when given; every model's location goes to
// `where`.
void fit_unknown(Exchange& ex, const std::vector<std::vector<int>>& models,
                 std::vector<Location>& where, const Location* near) {
  where.assign(models.size(), Location());
  std::map<int, std::vector<std::size_t>> unfitted;  // by size, the models to fit
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (!ex.fitted.find(models[i], &where[i])) unfitted[static_cast<int>(models[i].size())].push_back(i);
  }
  std::vector<double> near_model;
  if (near != nullptr) {
    const std::vector<int> model = model_at(ex.outcome, ex.fitted, *near);
    near_model.assign(model.begin(), model.end());
  }
  for (const auto& group : unfitted) {
    const int d = group.first;
    const std::vector<std::size_t>& members = group.second;
    const int m = static_cast<int>(members.size());
    Rcpp::NumericMatrix variables(Rcpp::no_init(m, d));
    for (int r = 0; r < m; ++r) {
      for (int c = 0; c < d; ++c) variables(r, c) = models[members[r]][c];
    }
    const arma::mat view(variables.begin(), m, d, false, true);
    const arma::uword width = batch_width(view, ex.sizes) + ex.options.forced;
    Rcpp::NumericMatrix start(0, 0);
    if (ex.options.warm_starts && near != nullptr) {
      // The nearby model's fit gives every model its starting coefficients.
      const BatchFit* near_fits = nullptr;
      arma::uword near_row = 0;
      ex.fitted.locate(*near, &near_fits, &near_row);
      start = Rcpp::NumericMatrix(Rcpp::no_init(m, static_cast<int>(width)));
      std::fill(start.begin(), start.end(), NA_REAL);
      std::vector<double> row(d);
      for (int r = 0; r < m; ++r) {
        for (int c = 0; c < d; ++c) row[c] = variables(r, c);
        start_from_parent(row.data(), d, near_model.data(), near_model.size(),
                          near_fits->beta.begin() + near_row, near_fits->beta.nrow(), ex.sizes,
                          ex.options.forced, start.begin() + r, m);
      }
    }
    std::vector<RefinedBatch>& batches = ex.fitted.refined(d);
    arma::uword first_row = 0;
    for (const RefinedBatch& batch : batches) first_row += batch.variables.nrow();
    const BatchFit fits = ex.fitter.fit(variables, view, d, width, start, true);
    for (int r = 0; r < m; ++r) {
      arma::uword columns = 1 + ex.options.forced;
      for (int c = 0; c < d; ++c) columns += ex.sizes[static_cast<arma::uword>(variables(r, c))];
      ex.spent += fit_work(static_cast<double>(columns), ex.options.row_cost);
    }
    batches.push_back(RefinedBatch{variables, fits});
    for (int r = 0; r < m; ++r) {
      const Location at{true, d, first_row + r};
      where[members[r]] = at;
      ex.fitted.add(models[members[r]], at);
    }
  }
}

// One move from a model: its variable at index `out` taken out (-1: none)
// and the variable `in` put in (-1: none); `base` is the model the move adds
// `in` to (0 for the model itself, 1 + a for the model less its variable a),
// or -1 for a removal and for a swap out of a one-variable model. A
// `cascade` removal takes out, with the variable at `out`, every variable
// of the model that needs it (a margin with its interactions). A step
// weighs a thousand moves and fits a few, so a move's variables are only
// written out when it is kept.
struct Move {
  int out;
  int in;
  int base;
  bool cascade = false;
};

// Which variables of the sorted `model` go with the one at index `out`:
// those whose margins, followed through, reach it.
std::vector<char> cascade_of(const std::vector<int>& model, int out,
                             const std::vector<std::vector<int>>& margins) {
  std::vector<char> gone(model.size(), 0);
  gone[out] = 1;
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t c = 0; c < model.size(); ++c) {
      if (gone[c]) continue;
      for (const int needed : margins[model[c]]) {
        const auto at = std::lower_bound(model.begin(), model.end(), needed);
        if (at != model.end() && *at == needed && gone[at - model.begin()]) {
          gone[c] = grew = 1;
          break;
        }
      }
    }
  }
  return gone;
}

// The variables of the sorted `model` after `move`, sorted, into `into`.
void write_moved(const std::vector<int>& model, const Move& move, const RefineOptions& options,
                 std::vector<int>* into) {
  into->clear();
  if (move.cascade) {
    const std::vector<char> gone = cascade_of(model, move.out, *options.margins);
    for (std::size_t c = 0; c < model.size(); ++c) {
      if (!gone[c]) into->push_back(model[c]);
    }
    return;
  }
  bool placed = move.in < 0;
  for (int c = 0; c < static_cast<int>(model.size()); ++c) {
    if (c == move.out) continue;
    if (!placed && move.in < model[c]) {
      into->push_back(move.in);
      placed = true;
    }
    into->push_back(model[c]);
  }
  if (!placed) into->push_back(move.in);
}

// Every removal, swap and addition of one variable from `model` (sorted),
// in that order, that follows the rules (margins, exclusions) and p_max;
// stepwise moves (`swaps` false) are the removals and additions alone, as
// step() makes them. With swaps, under margins, a variable that others
// need may also leave with them, where at least one variable stays.
std::vector<Move> moves_from(const std::vector<int>& model, int p, const RefineOptions& options,
                             bool swaps) {
  const int k = static_cast<int>(model.size());
  std::vector<char> in(p, 0);
  for (const int v : model) in[v] = 1;
  std::vector<Move> moves;
  moves.reserve(static_cast<std::size_t>(k + 1) * p);
  const bool rules =
      options.margins != nullptr || options.exclusions != nullptr || options.rule != nullptr;
  std::vector<int> moved;
  const auto consider = [&](const Move& move) {
    if (rules) {
      write_moved(model, move, options, &moved);
      if (moved.empty() || !follows_rules(moved, options)) return;
    }
    moves.push_back(move);
  };
  for (int a = 0; a < k && k > 1; ++a) consider(Move{a, -1, -1});
  if (options.margins != nullptr && swaps) {
    for (int a = 0; a < k && k > 1; ++a) {
      const std::vector<char> gone = cascade_of(model, a, *options.margins);
      if (std::count(gone.begin(), gone.end(), 1) > 1) consider(Move{a, -1, -1, true});
    }
  }
  for (int a = 0; a < k && swaps; ++a) {
    for (int v = 0; v < p; ++v) {
      if (!in[v]) consider(Move{a, v, k > 1 ? 1 + a : -1});
    }
  }
  for (int v = 0; v < p && k < options.p_max; ++v) {
    if (!in[v]) consider(Move{-1, v, 0});
  }
  return moves;
}

// The models `moves` lead to from `model`, those `wanted` (all when empty).
std::vector<std::vector<int>> moved_models(const std::vector<int>& model,
                                           const std::vector<Move>& moves,
                                           const std::vector<char>& wanted,
                                           const RefineOptions& options) {
  std::vector<std::vector<int>> models;
  std::vector<int> moved;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (!wanted.empty() && !wanted[i]) continue;
    write_moved(model, moves[i], options, &moved);
    models.push_back(moved);
  }
  return models;
}

// How many additions to a base every step fits however little their score
// promises, and how much of the needed gain a score must show: the score
// statistic only approximates what a fit gains, so it gets room. Exact gains
// (least squares) need neither: only the best move is fitted.
constexpr std::size_t always_fitted = 5;
constexpr double score_room = 0.5;

// The moves worth fitting from `model` (fitted at `current`, criterion
// `current_value`): every removal, and each addition or swap that its score
// statistic says might beat the current model, or that is among the few
// most promising from its base (the model itself for additions, the model
// less one variable for swaps). Every move when the fitter gives no scores.
// With exact gains, which give each base's AIC too, only the best move.
std::vector<std::vector<int>> promising_moves(Exchange& ex, const Location& current,
                                              double current_value, const std::vector<int>& model,
                                              const std::vector<Move>& moves) {
  if (!ex.options.screen_moves) return moved_models(model, moves, {}, ex.options);
  const std::size_t k = model.size();
  // The bases: the model, then the model less each of its variables.
  std::vector<std::vector<int>> bases{model};
  for (std::size_t a = 0; a < k && k > 1; ++a) {
    std::vector<int> less(model);
    less.erase(less.begin() + a);
    bases.push_back(less);
  }
  // The moves of each base and the variables they add.
  std::vector<std::vector<std::size_t>> members(bases.size());
  std::vector<std::vector<int>> added(bases.size());
  std::vector<char> wanted(moves.size(), 1);
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (moves[i].base < 0) continue;
    members[moves[i].base].push_back(i);
    added[moves[i].base].push_back(moves[i].in);
  }

  const double slope = ex.options.ranking->value(1, 0, 0) - ex.options.ranking->value(0, 0, 0);
  const bool exact = ex.fitter.gains_exact();
  const double room = exact ? exact_gain_room : score_room;
  // Each base's AIC and rank, and its moves' gains (every base's at once,
  // in parallel where they cost enough).
  std::vector<double> base_aic(bases.size(), R_NaN), base_rank(bases.size(), R_NaN);
  std::vector<GainQuery> queries;
  std::vector<std::size_t> query_base;
  std::vector<std::vector<double>> base_gains;
  // Exact gains come with each base's own AIC: no base needs a fit.
  bool bases_known = false;
  if (exact) {
    for (std::size_t b = 0; b < bases.size(); ++b) {
      if (members[b].empty()) continue;
      queries.push_back(GainQuery{bases[b], {}, added[b]});
      query_base.push_back(b);
    }
    std::vector<double> aics;
    if (!ex.fitter.many_gains(queries, &base_gains, &aics)) return moved_models(model, moves, {}, ex.options);
    bases_known = std::all_of(aics.begin(), aics.end(), [](double aic) { return std::isfinite(aic); });
    for (std::size_t q = 0; bases_known && q < queries.size(); ++q) {
      const std::size_t b = query_base[q];
      base_aic[b] = aics[q];
      double columns = static_cast<double>(ex.options.forced);
      for (const int v : bases[b]) columns += static_cast<double>(ex.sizes[v]);
      base_rank[b] = columns + 1;
    }
  }
  if (!bases_known) {
    // The bases of swaps are removals: fitted first, whatever the scores say.
    // Only the bases some move extends: a removal that breaks the margins
    // extends to no move that keeps them, and is no model of the search.
    // (A removal never breaks an exclusion.)
    std::vector<std::vector<int>> used_bases;
    std::vector<std::size_t> used_base_of(bases.size(), 0);
    for (std::size_t b = 0; b < bases.size(); ++b) {
      if (members[b].empty()) continue;
      used_base_of[b] = used_bases.size();
      used_bases.push_back(bases[b]);
    }
    std::vector<Location> base_at;
    fit_unknown(ex, used_bases, base_at, &current);
    queries.clear();
    query_base.clear();
    for (std::size_t b = 0; b < bases.size(); ++b) {
      if (members[b].empty()) continue;
      const BatchFit* fits = nullptr;
      arma::uword row = 0;
      ex.fitted.locate(base_at[used_base_of[b]], &fits, &row);
      const arma::uword m = fits->aic.nrow();
      if (fits->flags[flag_fitted * m + row] != 1) continue;
      base_aic[b] = fits->aic[row];
      base_rank[b] = fits->flags[flag_rank * m + row];
      const int width = fits->beta.ncol();
      std::vector<double> beta(width);
      for (int j = 0; j < width; ++j) beta[j] = fits->beta[static_cast<std::size_t>(j) * m + row];
      queries.push_back(GainQuery{bases[b], std::move(beta), added[b]});
      query_base.push_back(b);
    }
    if (!ex.fitter.many_gains(queries, &base_gains)) return moved_models(model, moves, {}, ex.options);
  }
  // With exact gains each scored move's criterion is known before its fit,
  // and the step takes the best move: only it (and what ties it to
  // rounding) is fitted.
  std::vector<double> predicted(moves.size(), R_NaN);
  double best_predicted = R_PosInf;
  const auto predict = [&](std::size_t i, double value) {
    predicted[i] = value;
    best_predicted = std::min(best_predicted, value);
  };
  for (std::size_t q = 0; q < queries.size(); ++q) {
    const std::size_t b = query_base[q];
    const std::vector<double>& gains = base_gains[q];
    // The gain a move of one more column needs to beat the current model.
    const double aic = base_aic[b];
    const double rank = base_rank[b];
    const double dimension = static_cast<double>(bases[b].size() + 1);
    const double needed = (ex.options.ranking->value(aic + 2, rank + 1, dimension) - current_value) / slope;
    std::vector<std::size_t> order(gains.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::size_t top = std::min(exact ? 0 : always_fitted, order.size());
    std::partial_sort(order.begin(), order.begin() + top, order.end(),
                      [&gains](std::size_t x, std::size_t y) { return gains[x] > gains[y]; });
    std::vector<char> keep(gains.size(), 0);
    for (std::size_t i = 0; i < top; ++i) keep[order[i]] = 1;
    for (std::size_t i = 0; i < gains.size(); ++i) {
      if (!keep[i] && !ISNAN(gains[i]) && !(gains[i] >= room * needed)) wanted[members[b][i]] = 0;
      if (!exact || !std::isfinite(gains[i]) || !wanted[members[b][i]]) continue;
      predict(members[b][i], current_value + slope * (needed - gains[i]));
    }
  }
  // Removals not fitted: known exactly too, and fitted only if they win.
  for (std::size_t i = 0; bases_known && i < moves.size(); ++i) {
    if (moves[i].in >= 0 || moves[i].cascade) continue;
    const std::size_t b = static_cast<std::size_t>(1 + moves[i].out);
    if (ISNAN(base_aic[b])) continue;
    const double value =
        ex.options.ranking->value(base_aic[b], base_rank[b], static_cast<double>(k - 1));
    if (value < current_value) {
      predict(i, value);
    } else {
      wanted[i] = 0;
    }
  }
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (predicted[i] > best_predicted + (1 - exact_gain_room) * std::fabs(best_predicted)) {
      wanted[i] = 0;
    }
  }
  return moved_models(model, moves, wanted, ex.options);
}

// The exchange search from `start`: the models it moves through, with their
// criterion, while a move lowers it. `stepwise_first` first makes only the
// removals and additions step() makes, to where none improves, and swaps
// from there: its end is never worse than step()'s from the same start.
std::vector<std::pair<Location, double>> exchange_from(Exchange& ex, Location current,
                                                       bool stepwise_first) {
  const int p = static_cast<int>(ex.sizes.size());
  std::vector<std::pair<Location, double>> path;
  double current_value = ex.fitted.value(current);
  if (ISNAN(current_value)) return path;
  path.emplace_back(current, current_value);
  bool swaps = !stepwise_first;
  for (int step = 0; step < ex.options.max_steps && !ex.spent_all(); ++step) {
    Rcpp::checkUserInterrupt();
    const std::vector<int> model = model_at(ex.outcome, ex.fitted, current);
    const std::vector<std::vector<int>> moves = promising_moves(
        ex, current, current_value, model, moves_from(model, p, ex.options, swaps));
    std::vector<Location> where;
    fit_unknown(ex, moves, where, &current);
    double best = R_NaN;
    std::size_t best_move = moves.size();
    for (std::size_t i = 0; i < moves.size(); ++i) {
      const double value = ex.fitted.value(where[i]);
      if (!ISNAN(value) && (ISNAN(best) || value < best)) {
        best = value;
        best_move = i;
      }
    }
    // Only a real improvement moves: equal criteria would cycle.
    if (best_move == moves.size() || !(best < current_value - 1e-10 * std::fabs(current_value))) {
      if (swaps) break;
      swaps = true;
      continue;
    }
    current = where[best_move];
    current_value = best;
    path.emplace_back(current, current_value);
  }
  return path;
}

}  // namespace

double fit_work(double width, double row_cost) {
  return row_cost * std::max(1.0, (1 + width * width / 30) / (1 + 16.0 / 30));
}

Rcpp::List refine_search(const SearchOutcome& outcome, const std::vector<arma::uword>& sizes,
                         const RefineOptions& options, ModelFitter& fitter) {
  FittedModels fitted(outcome, *options.ranking);
  Exchange ex{outcome, sizes, options, fitter, fitted};

  // The starts: the search's best model, then (when asked) the model of
  // every variable and the best one-variable model, as step() would start
  // backward and forward (from the null model it would first add that
  // variable); the best end wins.
  std::vector<Location> starts;
  std::vector<char> stepwise_first;
  Location best;
  double best_value = 0;
  if (best_of_search(outcome, fitted, &best, &best_value)) {
    starts.push_back(best);
    stepwise_first.push_back(0);
  }
  const std::vector<int> widest =
      options.from_full ? widest_allowed(static_cast<int>(sizes.size()), options) : std::vector<int>();
  if (!widest.empty()) {
    std::vector<Location> where;
    fit_unknown(ex, {widest}, where, nullptr);
    starts.push_back(where[0]);
    stepwise_first.push_back(1);
    Location best_single;
    double best_single_value = 0;
    if (best_of_dimension(outcome, fitted, 1, &best_single, &best_single_value)) {
      starts.push_back(best_single);
      stepwise_first.push_back(1);
    }
  }

  std::vector<int> path_start, path_dimension, path_row, path_refined;
  std::vector<double> path_value;
  std::vector<std::string> seen[2];
  for (std::size_t s = 0; s < starts.size() && !ex.spent_all(); ++s) {
    // A start another start of its kind already passed through ends where
    // that one did.
    std::vector<std::string>& seen_here = seen[stepwise_first[s]];
    const std::vector<int> model = model_at(outcome, fitted, starts[s]);
    const std::string key(reinterpret_cast<const char*>(model.data()), model.size() * sizeof(int));
    if (std::find(seen_here.begin(), seen_here.end(), key) != seen_here.end()) continue;
    for (const auto& step : exchange_from(ex, starts[s], stepwise_first[s] != 0)) {
      const std::vector<int> on_path = model_at(outcome, fitted, step.first);
      seen_here.emplace_back(reinterpret_cast<const char*>(on_path.data()),
                             on_path.size() * sizeof(int));
      path_start.push_back(static_cast<int>(s) + 1);
      path_dimension.push_back(step.first.dimension);
      path_row.push_back(static_cast<int>(step.first.row) + 1);
      path_refined.push_back(step.first.refined);
      path_value.push_back(step.second);
    }
  }

  // The refined record, per dimension up to the largest seen; variables 1-based.
  const std::vector<std::vector<RefinedBatch>>& all = fitted.refined_all();
  Rcpp::List var_mat, aic, beta, p_value, flags;
  for (std::size_t d = 1; d <= all.size(); ++d) {
    const std::vector<RefinedBatch>& batches = all[d - 1];
    // A dimension the refinement fitted nothing in keeps its shape: no rows.
    const int width = static_cast<int>(d + 1 + options.forced);
    Rcpp::NumericMatrix variables = stacked(batches, variables_part, static_cast<int>(d));
    Rcpp::IntegerMatrix one_based(variables.nrow(), variables.ncol());
    for (R_xlen_t i = 0; i < variables.size(); ++i) one_based[i] = static_cast<int>(variables[i]) + 1;
    var_mat.push_back(one_based);
    aic.push_back(stacked(batches, aic_part, 1));
    beta.push_back(stacked(batches, beta_part, width));
    p_value.push_back(stacked(batches, p_value_part, width));
    int rows = 0;
    for (const RefinedBatch& batch : batches) rows += batch.fits.flags.nrow();
    Rcpp::IntegerMatrix stacked_flags(rows, flag_count);
    int at = 0;
    for (const RefinedBatch& batch : batches) {
      for (int c = 0; c < flag_count; ++c) {
        for (int r = 0; r < batch.fits.flags.nrow(); ++r) stacked_flags(at + r, c) = batch.fits.flags(r, c);
      }
      at += batch.fits.flags.nrow();
    }
    Rcpp::colnames(stacked_flags) =
        Rcpp::CharacterVector::create("rank", "converged", "boundary", "fitted");
    flags.push_back(stacked_flags);
  }
  const Rcpp::List path = data_frame_of(Rcpp::List::create(
      Rcpp::Named("start") = path_start, Rcpp::Named("dimension") = path_dimension,
      Rcpp::Named("row") = path_row,
      Rcpp::Named("refined") = Rcpp::LogicalVector(path_refined.begin(), path_refined.end()),
      Rcpp::Named("value") = path_value));
  return Rcpp::List::create(Rcpp::Named("lst_var_mat") = var_mat, Rcpp::Named("lst_AIC") = aic,
                            Rcpp::Named("lst_estimated_beta") = beta,
                            Rcpp::Named("lst_p_value") = p_value, Rcpp::Named("flags") = flags,
                            Rcpp::Named("path") = path);
}
