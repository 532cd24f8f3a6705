#include "core/refine.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/exchange.h"
#include "core/fitted_models.h"
#include "core/moves.h"
#include "core/prune.h"
#include "core/sampler.h"
#include "core/warm_starts.h"

namespace tkr {

namespace {

// The work of a fit of the model of `variables` (d of them): as wide as its
// coefficients, a block of them per level past the first of a multinomial
// (whose information grows with the square of them all).
double model_work(const int* variables, std::size_t d, const std::vector<std::size_t>& sizes,
                  const SearchPlan& plan) {
  std::size_t columns = 1 + plan.forced;
  for (std::size_t c = 0; c < d; ++c) columns += sizes[variables[c]];
  return fit_work(static_cast<double>(plan.blocks * columns), plan.row_cost);
}

}  // namespace

void fit_unknown(Exchange& ex, const std::vector<std::vector<int>>& models,
                 std::vector<Location>& where, const Location* near) {
  where.assign(models.size(), Location());
  std::map<int, std::vector<std::size_t>> unfitted;  // by size, the models to fit
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (!ex.fitted.find(models[i], &where[i])) unfitted[static_cast<int>(models[i].size())].push_back(i);
  }
  std::vector<int> near_model;
  if (near != nullptr) near_model = ex.fitted.model_at(*near);
  for (const auto& group : unfitted) {
    const int d = group.first;
    const std::vector<std::size_t>& members = group.second;
    const std::size_t m = members.size();
    ModelSet variables(d);
    variables.reserve(m);
    for (const std::size_t member : members) variables.push_back(models[member].data());
    const std::size_t width = ex.plan.blocks * (batch_width(variables, ex.sizes) + ex.plan.forced);
    std::vector<double> start;
    const bool warm = ex.plan.warm_starts && near != nullptr;
    if (warm) {
      // The nearby model's fit gives every model its starting coefficients.
      const BatchFit* near_fits = nullptr;
      std::size_t near_row = 0;
      ex.fitted.locate(*near, &near_fits, &near_row);
      start.assign(m * width, na());
      for (std::size_t r = 0; r < m; ++r) {
        start_from_parent(variables.row(r), d, near_model.data(), near_model.size(),
                          near_fits->beta.data() + near_row, near_fits->models, ex.sizes,
                          ex.plan.forced, ex.plan.blocks, start.data() + r, m);
      }
    }
    std::vector<RefinedBatch>& batches = ex.fitted.refined(d);
    std::size_t first_row = 0;
    for (const RefinedBatch& batch : batches) first_row += batch.models.size();
    BatchFit fits = ex.fitter.fit(variables, FitRequest{d, width, warm ? &start : nullptr, true});
    for (std::size_t r = 0; r < m; ++r) {
      ex.spent += model_work(variables.row(r), static_cast<std::size_t>(d), ex.sizes, ex.plan);
    }
    batches.push_back(RefinedBatch{std::move(variables), std::move(fits)});
    for (std::size_t r = 0; r < m; ++r) {
      where[members[r]] = Location{true, d, first_row + r};
      ex.fitted.add(models[members[r]]);
    }
  }
}

namespace {

// The coefficients of the fit at `at`, a row as wide as its batch.
std::vector<double> coefficients_at(const FittedModels& fitted, const Location& at) {
  const BatchFit* fits = nullptr;
  std::size_t row = 0;
  fitted.locate(at, &fits, &row);
  std::vector<double> beta(fits->width);
  for (std::size_t j = 0; j < fits->width; ++j) beta[j] = fits->coefficient(row, j);
  return beta;
}

// Clears `wanted` for all but the `most` scored moves of lowest predicted
// criterion (the first of equals): where scores are poor guides (poisson
// fits of 100 rows among 1,000 candidates) a step's scores promised 1,500
// moves, and fitting only the best 10 ended where fitting them all did on
// twenty such data sets.
void keep_most_promising(const std::vector<double>& predicted, std::size_t most,
                         std::vector<char>* wanted) {
  std::vector<std::size_t> scored;
  for (std::size_t i = 0; i < predicted.size(); ++i) {
    if ((*wanted)[i] && !std::isnan(predicted[i])) scored.push_back(i);
  }
  if (scored.size() <= most) return;
  std::stable_sort(scored.begin(), scored.end(),
                   [&predicted](std::size_t a, std::size_t b) { return predicted[a] < predicted[b]; });
  for (std::size_t j = most; j < scored.size(); ++j) (*wanted)[scored[j]] = 0;
}

// Clears `wanted` for all but the `most` removals of lowest criterion
// predicted by their Wald statistics at the fit of `model` (at `current`),
// where a step has more removals than that: stepping back from the model of
// every candidate (a hundred columns of interactions) each step would fit
// every removal, as step() does, each as wide as the model. Removals without
// a statistic, and every removal where the fitter has none, stay wanted.
void keep_promising_removals(Exchange& ex, const Location& current, const std::vector<int>& model,
                             const std::vector<Move>& moves, std::size_t most,
                             std::vector<char>* wanted) {
  std::vector<std::size_t> removals;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (moves[i].in < 0 && !moves[i].cascade && !moves[i].joint() && (*wanted)[i]) {
      removals.push_back(i);
    }
  }
  if (removals.size() <= most) return;
  std::vector<double> wald;
  if (!ex.fitter.removal_statistics(GainQuery{model, coefficients_at(ex.fitted, current), {}},
                                    &wald)) {
    return;
  }
  const BatchFit* fits = nullptr;
  std::size_t row = 0;
  ex.fitted.locate(current, &fits, &row);
  const double aic = fits->aic[row], rank = fits->parameters(row);
  std::vector<double> predicted(moves.size(), nan());
  for (const std::size_t i : removals) {
    const std::size_t a = static_cast<std::size_t>(moves[i].out);
    const double freed = static_cast<double>(ex.sizes[model[a]] * ex.plan.blocks);
    predicted[i] = ex.plan.ranking.value(aic + wald[a] - 2 * freed, rank - freed,
                                         static_cast<double>(model.size() - 1));
  }
  keep_most_promising(predicted, most, wanted);
}

// The moves worth fitting from `model` (fitted at `current`, criterion
// `current_value`): every removal, and each addition or swap that its score
// statistic says might beat the current model, or that is among the few
// most promising from its base (the model itself for additions, the model
// less one variable for swaps). Every move when the fitter gives no scores.
// With exact gains, which give each base's AIC too, only the best move.
std::vector<std::vector<int>> promising_moves(Exchange& ex, const Location& current,
                                              double current_value, const std::vector<int>& model,
                                              const std::vector<Move>& moves) {
  const Rules& rules = ex.plan.rules;
  if (!ex.plan.prune_moves) return moved_models(model, moves, {}, rules);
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

  const bool exact = ex.fitter.gains_exact();
  // Each base's AIC and rank, and its moves' gains (every base's at once,
  // in parallel where they cost enough).
  std::vector<double> base_aic(bases.size(), nan()), base_rank(bases.size(), nan());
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
    if (!ex.fitter.many_gains(queries, &base_gains, &aics)) return moved_models(model, moves, {}, rules);
    bases_known = std::all_of(aics.begin(), aics.end(), [](double aic) { return std::isfinite(aic); });
    for (std::size_t q = 0; bases_known && q < queries.size(); ++q) {
      const std::size_t b = query_base[q];
      base_aic[b] = aics[q];
      double columns = static_cast<double>(ex.plan.forced);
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
      std::size_t row = 0;
      ex.fitted.locate(base_at[used_base_of[b]], &fits, &row);
      if (fits->flag(row, flag_fitted) != 1) continue;
      base_aic[b] = fits->aic[row];
      base_rank[b] = fits->parameters(row);
      queries.push_back(GainQuery{bases[b], coefficients_at(ex.fitted, base_at[used_base_of[b]]),
                                  added[b]});
      query_base.push_back(b);
    }
    // Every base's gains at once where the fitter can, from the model's fit.
    const GainQuery model_query{model, coefficients_at(ex.fitted, current), {}};
    if (!ex.fitter.swap_gains(model_query, queries, &base_gains) &&
        !ex.fitter.many_gains(queries, &base_gains)) {
      return moved_models(model, moves, {}, rules);
    }
  }
  // With exact gains each scored move's criterion is known before its fit,
  // and the step takes the best move: only it (and what ties it to
  // rounding) is fitted.
  std::vector<Base> query_bases;
  std::vector<std::vector<std::size_t>> query_members;
  for (const std::size_t b : query_base) {
    query_bases.push_back(Base{base_aic[b], base_rank[b], static_cast<double>(bases[b].size())});
    query_members.push_back(members[b]);
  }
  std::vector<double> predicted(moves.size(), nan());
  const Criterion& ranking = ex.plan.ranking;
  prune_additions(ranking, query_bases, query_members, base_gains, current_value, exact,
                  static_cast<double>(ex.plan.blocks), ex.plan.pruning, &wanted, &predicted);
  // Removals not fitted: known exactly too, and fitted only if they win.
  for (std::size_t i = 0; bases_known && i < moves.size(); ++i) {
    if (moves[i].in >= 0 || moves[i].cascade || moves[i].joint()) continue;
    const std::size_t b = static_cast<std::size_t>(1 + moves[i].out);
    if (std::isnan(base_aic[b])) continue;
    const double value = ranking.value(base_aic[b], base_rank[b], static_cast<double>(k - 1));
    if (value < current_value) {
      predicted[i] = value;
    } else {
      wanted[i] = 0;
    }
  }
  if (!exact) {
    keep_most_promising(predicted, static_cast<std::size_t>(ex.plan.pruning.moves_most), &wanted);
    keep_promising_removals(ex, current, model, moves,
                            static_cast<std::size_t>(ex.plan.pruning.removals_most), &wanted);
    return moved_models(model, moves, wanted, rules);
  }
  double best_predicted = infinity();
  for (const double value : predicted) {
    if (!std::isnan(value)) best_predicted = std::min(best_predicted, value);
  }
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (predicted[i] > best_predicted + (1 - exact_gain_room) * std::fabs(best_predicted)) {
      wanted[i] = 0;
    }
  }
  return moved_models(model, moves, wanted, rules);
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
  if (std::isnan(current_value)) return path;
  path.emplace_back(current, current_value);
  bool swaps = !stepwise_first;
  for (int step = 0; step < ex.plan.refine_steps && !ex.spent_all(); ++step) {
    poll_interrupt();
    const std::vector<int> model = ex.fitted.model_at(current);
    const std::vector<std::vector<int>> moves =
        promising_moves(ex, current, current_value, model,
                        moves_from(model, p, ex.plan.p_max, ex.plan.rules, swaps));
    std::vector<Location> where;
    fit_unknown(ex, moves, where, &current);
    double best = nan();
    std::size_t best_move = moves.size();
    for (std::size_t i = 0; i < moves.size(); ++i) {
      const double value = ex.fitted.value(where[i]);
      if (!std::isnan(value) && (std::isnan(best) || value < best)) {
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

// A dimension's refined batches one under another, each matrix padded with
// NA to the widest (at least `least_width`, what a model of the dimension
// has).
void stack_batches(const std::vector<RefinedBatch>& batches, std::size_t d,
                   std::size_t least_width, ModelSet* models, BatchFit* fits) {
  std::size_t rows = 0, width = least_width;
  for (const RefinedBatch& batch : batches) {
    rows += batch.fits.models;
    width = std::max(width, batch.fits.width);
  }
  *models = ModelSet(d);
  models->reserve(rows);
  *fits = empty_batch(rows, width);
  const bool fractional = std::any_of(batches.begin(), batches.end(),
                                      [](const RefinedBatch& b) { return !b.fits.df.empty(); });
  if (fractional) fits->df.resize(rows);
  std::size_t at = 0;
  for (const RefinedBatch& batch : batches) {
    const BatchFit& piece = batch.fits;
    for (std::size_t r = 0; r < piece.models; ++r) {
      models->push_back(batch.models.row(r));
      fits->aic[at + r] = piece.aic[r];
      for (std::size_t c = 0; c < piece.width; ++c) {
        fits->beta[c * rows + at + r] = piece.beta[c * piece.models + r];
        fits->p_value[c * rows + at + r] = piece.p_value[c * piece.models + r];
      }
      for (std::size_t f = 0; f < flag_count; ++f) {
        fits->flags[f * rows + at + r] = piece.flags[f * piece.models + r];
      }
      if (fractional) fits->df[at + r] = piece.parameters(r);
    }
    at += piece.models;
  }
}

// The work of the search's own fits, as the refinement counts it.
double searched_work(const SearchRecord& search, const std::vector<std::size_t>& sizes,
                     const SearchPlan& plan) {
  double work = 0;
  for (const DimensionRecord& dimension : search) {
    for (std::size_t r = 0; r < dimension.models.size(); ++r) {
      if (!dimension.fits.has_flags() || dimension.fits.flag(r, flag_fitted) != 1) continue;
      work += model_work(dimension.models.row(r), dimension.models.dimension(), sizes, plan);
    }
  }
  return work;
}

}  // namespace

RefinedRecord refine_search(const SearchRecord& search, const std::vector<std::size_t>& sizes,
                            const SearchPlan& plan, ModelFitter& fitter) {
  FittedModels fitted(search, plan.ranking);
  Exchange ex{sizes, plan, fitter, fitted};

  // The starts: the search's best model, then (when asked) the model of
  // every variable and the best one-variable model, as step() would start
  // backward and forward (from the null model it would first add that
  // variable); the best end wins.
  std::vector<Location> starts;
  std::vector<char> stepwise_first;
  Location best;
  double best_value = 0;
  const bool from_search_best = fitted.best_of_search(&best, &best_value);
  if (from_search_best) {
    starts.push_back(best);
    stepwise_first.push_back(0);
  }
  const std::vector<int> widest = plan.refine_from_full
                                      ? widest_allowed(static_cast<int>(sizes.size()), plan.rules)
                                      : std::vector<int>();
  if (!widest.empty()) {
    std::vector<Location> where;
    fit_unknown(ex, {widest}, where, nullptr);
    starts.push_back(where[0]);
    stepwise_first.push_back(1);
    Location best_single;
    double best_single_value = 0;
    if (fitted.best_of_dimension(1, &best_single, &best_single_value)) {
      starts.push_back(best_single);
      stepwise_first.push_back(1);
    }
  }

  // Among many candidates the search's best model can sit far from the best
  // one, in a basin of its own; small models, growing by exchange, often
  // reach a better end. They start only when the exchange could improve on
  // the search's best model: where it could not, the search had found its
  // way (on easy data, always), and they would cost a third to a half
  // more time.
  const std::size_t first_small = starts.size();
  for (const int d : plan.refine_from_dimensions) {
    Location at;
    double value = 0;
    if (fitted.best_of_dimension(d, &at, &value)) {
      starts.push_back(at);
      stepwise_first.push_back(0);
    }
  }

  RefinedRecord record;
  std::vector<std::vector<int>> seen[2];
  bool search_best_moved = false;
  for (std::size_t s = 0; s < starts.size() && !ex.spent_all(); ++s) {
    if (s == first_small && !search_best_moved) break;
    // A start another start of its kind already passed through ends where
    // that one did.
    std::vector<std::vector<int>>& seen_here = seen[stepwise_first[s]];
    if (std::find(seen_here.begin(), seen_here.end(), fitted.model_at(starts[s])) !=
        seen_here.end()) {
      continue;
    }
    const std::vector<std::pair<Location, double>> path =
        exchange_from(ex, starts[s], stepwise_first[s] != 0);
    if (s == 0 && from_search_best) search_best_moved = path.size() > 1;
    for (const auto& step : path) {
      seen_here.push_back(fitted.model_at(step.first));
      record.path.push_back(PathStep{static_cast<int>(s) + 1, step.first.dimension, step.first.row,
                                     step.first.refined, step.second});
    }
  }

  // The sampler starts from the best model the refinement ended at (the
  // search's best where it moved nowhere).
  if (plan.sample) {
    std::vector<int> start;
    double start_value = nan();
    for (const PathStep& step : record.path) {
      if (std::isnan(start_value) || step.value < start_value) {
        start_value = step.value;
        start = fitted.model_at(Location{step.refined, step.dimension, step.row});
      }
    }
    if (std::isnan(start_value) && from_search_best) start = fitted.model_at(best);
    if (!std::isnan(start_value) || from_search_best) {
      record.sampler = sample_model_space(ex, start, searched_work(search, sizes, plan) + ex.spent);
    }
  }

  // The refined record, per dimension up to the largest seen.
  const std::vector<std::vector<RefinedBatch>>& all = fitted.refined_all();
  record.models.resize(all.size());
  record.fits.resize(all.size());
  for (std::size_t d = 1; d <= all.size(); ++d) {
    // A dimension the refinement fitted nothing in keeps its shape: no rows.
    stack_batches(all[d - 1], d, plan.blocks * (d + 1 + plan.forced), &record.models[d - 1],
                  &record.fits[d - 1]);
  }
  return record;
}

}  // namespace tkr
