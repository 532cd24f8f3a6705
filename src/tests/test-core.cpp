// The search core against brute force: the enumeration of the next
// dimension's candidates, the model index, and the pruner with a fitter
// whose scores are exact.
#include <testthat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "core/enumeration.h"
#include "core/model_index.h"
#include "core/moves.h"
#include "core/prune.h"
#include "core/rules.h"
#include "core/selection.h"

namespace {

using Row = std::vector<int>;

// `count` distinct sorted models of `d` of `p` variables that follow `rules`.
std::vector<Row> random_models(std::mt19937& rng, int p, std::size_t d, std::size_t count,
                               const tkr::Rules& rules) {
  // Draws by rejection, so it can return fewer than `count`: with p = 9 and d = 1 there are only
  // nine distinct models, and asking for 12 uses up all 10000 attempts and returns at most nine.
  // The attempt limit is what ends the loop then.
  std::vector<Row> models;
  std::set<Row> seen;
  std::uniform_int_distribution<int> variable(0, p - 1);
  for (int attempt = 0; attempt < 10000 && models.size() < count; ++attempt) {
    // The std::set drops repeated draws and iterates in ascending order, so the model comes out
    // sorted. It needs d <= p, or the inner loop would never gather d distinct variables.
    std::set<int> chosen;
    while (chosen.size() < d) chosen.insert(variable(rng));
    const Row model(chosen.begin(), chosen.end());
    if (seen.count(model) || !tkr::follows_rules(model, rules)) continue;
    seen.insert(model);
    models.push_back(model);
  }
  return models;
}

// push_back() gets a bare pointer with no length, so each row must hold the d variables the set
// was made for.
tkr::ModelSet model_set(const std::vector<Row>& rows, std::size_t d) {
  tkr::ModelSet set(d);
  for (const Row& row : rows) set.push_back(row.data());
  return set;
}

// The enumeration written out: every kept model beside every kept
// variable, rows naming a variable twice dropped, the first of each set
// kept, each sorted; then the sets the rules allow.
std::vector<Row> brute_candidates(const std::vector<Row>& kept, const std::vector<int>& variables,
                                  const tkr::Rules& rules) {
  // The result is compared with the enumeration's as a sequence, so the nesting matters: all
  // extensions by the first variable come before those by the second. With kept {0,1}, {1,2} and
  // variables 2, 0: 2 gives {0,1,2} from the first model and a repeat in the second; 0 is a repeat
  // in the first and gives {0,1,2} again from the second, so one candidate is left.
  std::vector<Row> out;
  std::set<Row> seen;
  for (const int v : variables) {
    for (const Row& model : kept) {
      Row set(model);
      set.push_back(v);
      std::sort(set.begin(), set.end());
      if (std::adjacent_find(set.begin(), set.end()) != set.end()) continue;
      // A set is marked as seen before the rules are asked. That loses nothing, since a set the
      // rules refuse would be refused again.
      if (!seen.insert(set).second) continue;
      if (tkr::follows_rules(set, rules)) out.push_back(set);
    }
  }
  return out;
}

std::vector<Row> rows_of(const tkr::ModelSet& set) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < set.size(); ++i) rows.push_back(set.model(i));
  return rows;
}

// A fitter of a known truth: every model's AIC is 200 less each variable's
// effect plus a pair's, plus 2 per parameter, and its scores are those
// gains exactly (as least squares gives them).
class KnownFitter : public tkr::ModelFitter {
 public:
  // The fixed seed gives every fitter of the same p the same effects. An exponential with rate 0.5
  // has mean 2, the cost of one parameter, so some variables lower the AIC and others raise it.
  explicit KnownFitter(int p) : effect_(p) {
    std::mt19937 rng(7);
    std::exponential_distribution<double> size(0.5);
    for (double& e : effect_) e = size(rng);
  }
  // The model must be sorted, as the pair is looked up by binary search. The + 1 counts one
  // parameter beyond the variables, as the rank in fit() does: the empty model has AIC 200 + 2 =
  // 202.
  double aic(const Row& model) const {
    double value = 200 + 2.0 * (model.size() + 1);
    for (const int v : model) value -= effect_[v];
    // The pair makes a gain depend on the model: variable 2 gains its own effect alone, but 3 more
    // beside variable 1. A score taken from one parent therefore need not hold for another.
    if (std::binary_search(model.begin(), model.end(), 1) &&
        std::binary_search(model.begin(), model.end(), 2)) {
      value -= 3;
    }
    return value;
  }
  // Every model is reported as converged, fitted and of full rank, so the tests never meet a
  // failed fit. Of the request only the width is used.
  tkr::BatchFit fit(const tkr::ModelSet& models, const tkr::FitRequest& request) override {
    tkr::BatchFit fits = tkr::empty_batch(models.size(), request.width);
    for (std::size_t i = 0; i < models.size(); ++i) {
      fits.aic[i] = aic(models.model(i));
      fits.flag(i, tkr::flag_rank) = static_cast<int>(models.dimension() + 1);
      fits.flag(i, tkr::flag_converged) = 1;
      fits.flag(i, tkr::flag_fitted) = 1;
    }
    return fits;
  }
  // Fills one vector of gains per query, in the order of the queries and of each query's
  // candidates. Both outputs are cleared first, so a caller may reuse them, and model_aics may be
  // null.
  bool many_gains(const std::vector<tkr::GainQuery>& queries,
                  std::vector<std::vector<double>>* out,
                  std::vector<double>* model_aics) override {
    out->clear();
    if (model_aics != nullptr) model_aics->clear();
    for (const tkr::GainQuery& query : queries) {
      std::vector<double> gains;
      for (const int c : query.candidates) {
        Row extended(query.model);
        extended.push_back(c);
        std::sort(extended.begin(), extended.end());
        // Adding 2 takes back the new parameter's penalty, leaving the gain in fit alone. For
        // model {0} and candidate 4: (204 - e0) + 2 - (206 - e0 - e4) = e4.
        gains.push_back(aic(query.model) + 2 - aic(extended));
      }
      out->push_back(gains);
      if (model_aics != nullptr) model_aics->push_back(aic(query.model));
    }
    return true;
  }
  // True because the gains come from the same aic() that fit() reports; the two can differ only by
  // rounding.
  bool gains_exact() const override { return true; }

 private:
  std::vector<double> effect_;
};

}  // namespace

context("candidate enumeration") {
  // testthat runs C++ tests on Catch, which enters this body afresh for each test_that, so the
  // generator starts from the same seed in each of them and one test's draws don't shift
  // another's.
  std::mt19937 rng(11);

  test_that("the candidates are the raw rows' first distinct sets, in their order") {
    const tkr::Rules none;
    for (std::size_t d = 1; d <= 3; ++d) {
      const std::vector<Row> kept = random_models(rng, 9, d, 12, none);
      // Unsorted and with 3 twice on purpose: the candidates must follow the order of this list,
      // not the variables' numbers, and the second 3 must add nothing.
      const std::vector<int> variables{7, 0, 3, 3, 5, 8, 1};
      const tkr::CandidateEnumeration enumeration(model_set(kept, d), variables);
      const std::vector<std::uint32_t> ids = enumeration.survivors();
      expect_true(rows_of(enumeration.rows(ids)) == brute_candidates(kept, variables, none));
      expect_true(enumeration.count() == ids.size());
      // each survivor extends the kept model and adds the variable it says
      bool built = true;
      for (const std::uint32_t id : ids) {
        // parent() can index `kept` directly because model_set() pushed the rows in that same
        // order.
        const Row& parent = kept[enumeration.parent(id)];
        built = built && !std::binary_search(parent.begin(), parent.end(), enumeration.added(id));
      }
      expect_true(built);
    }
  }

  test_that("margins, exclusions and a rule hold in every candidate, and none is lost") {
    tkr::Rules rules;
    // Margins and exclusions are indexed by variable, hence one entry for each of the nine. An
    // empty entry asks nothing of its variable.
    rules.margins.assign(9, {});
    rules.margins[6] = {1, 2};  // 6 only beside 1 and 2 (an interaction of them)
    rules.margins[7] = {0};
    rules.exclusions.assign(9, {});
    // The exclusion is entered from both sides, under 3 and under 4.
    rules.exclusions[3] = {4};
    rules.exclusions[4] = {3};
    // !(5 & 8): steps 5, 8, both, negate
    rules.rule.steps = {5, 8, tkr::ModelRule::both, tkr::ModelRule::negate};
    for (std::size_t d = 1; d <= 3; ++d) {
      // The kept models follow the rules too. At d = 1 neither {6} nor {7} has its margins, so at
      // most seven models come back although 20 are asked for. Extending {1} by 6 is refused for
      // want of 2, while {1,2} extended by 6 is allowed.
      const std::vector<Row> kept = random_models(rng, 9, d, 20, rules);
      const std::vector<int> variables{0, 1, 2, 3, 4, 5, 6, 7, 8};
      const tkr::CandidateEnumeration enumeration(model_set(kept, d), variables, &rules);
      expect_true(rows_of(enumeration.rows(enumeration.survivors())) ==
                  brute_candidates(kept, variables, rules));
    }
  }

  test_that("no kept model, or no kept variable, has no successor") {
    // The empty set still has a width of 2, so this is a dimension with nothing kept rather than a
    // set of no dimension.
    const tkr::CandidateEnumeration no_models(tkr::ModelSet(2), {1, 2});
    expect_true(no_models.survivors().empty());
    const tkr::CandidateEnumeration no_variables(model_set({{0, 1}}, 2), {});
    expect_true(no_variables.survivors().empty());
  }
}

context("model index") {
  std::mt19937 rng(5);

  test_that("insert and find agree with a map, through growth, repeats and all") {
    for (std::size_t width : {1u, 2u, 4u}) {
      // Seven values make repeats certain: there are 7 sorted rows of width 1, 28 of width 2 and
      // 210 of width 4, against 400 insertions. A row may name a variable twice here, which a real
      // model would not.
      std::uniform_int_distribution<int> variable(0, 6);
      std::vector<int> cells;
      std::map<Row, std::uint32_t> first;
      tkr::ModelIndex index(width, 1);  // grows from the smallest table
      // Captures the vector, not its data pointer: `cells` reallocates as it grows, and a stored
      // pointer would dangle.
      const auto row_of = [&cells, width](std::uint32_t r) { return cells.data() + r * width; };
      bool inserted = true;
      for (std::uint32_t id = 0; id < 400; ++id) {
        Row row(width);
        for (int& v : row) v = variable(rng);
        std::sort(row.begin(), row.end());
        // The row is stored before insert() so that row_of(id) is valid during the call. Repeats
        // are stored as well, which keeps row r at r * width for every id.
        cells.insert(cells.end(), row.begin(), row.end());
        const std::uint32_t got = index.insert(row.data(), id, row_of);
        // emplace() leaves an existing entry alone, so the map holds the first id of each row. If
        // a row arrives as id 3 and again as id 10, both insertions must return 3.
        const auto known = first.emplace(row, id);
        inserted = inserted && got == known.first->second;
      }
      expect_true(inserted);
      expect_true(index.size() == first.size());
      bool found = true;
      for (int q = 0; q < 200; ++q) {
        // The queries come from the same range as the insertions, so they can hit stored rows as
        // well as miss them; a miss must give absent_id.
        Row row(width);
        for (int& v : row) v = variable(rng);
        std::sort(row.begin(), row.end());
        const auto known = first.find(row);
        found = found && index.find(row.data(), row_of) ==
                             (known == first.end() ? tkr::absent_id : known->second);
      }
      expect_true(found);
    }
  }

  test_that("a model's subsets are found by their keys, one subtraction away") {
    const std::vector<Row> kept{{0, 1}, {1, 4}, {0, 4}, {2, 3}, {3, 4}};
    std::vector<int> cells;
    for (const Row& row : kept) cells.insert(cells.end(), row.begin(), row.end());
    const auto row_of = [&cells](std::uint32_t r) { return cells.data() + r * 2; };
    tkr::ModelIndex index(2, kept.size());
    for (std::uint32_t r = 0; r < kept.size(); ++r) index.insert(row_of(r), r, row_of);
    const Row model{0, 1, 4};
    std::set<std::uint32_t> subsets;
    std::uint64_t key = 0;
    // A model's key is the sum of its variables' keys, so the key of the model less one variable
    // needs no new sum. The arithmetic is unsigned, where wrapping is well defined and subtraction
    // undoes addition exactly.
    for (const int v : model) key += tkr::ModelIndex::variable_key(v);
    for (const int drop : model) {
      index.each_with_key(key - tkr::ModelIndex::variable_key(drop), [&](std::uint32_t r) {
        // A row found under a key is still compared variable by variable, so that a mere collision
        // of keys would not count as a subset.
        const Row& row = kept[r];
        Row less(model);
        less.erase(std::find(less.begin(), less.end(), drop));
        if (row == less) subsets.insert(r);
      });
    }
    // Dropping 0 leaves {1,4}, row 1; dropping 1 leaves {0,4}, row 2; dropping 4 leaves {0,1}, row
    // 0. Rows 3 and 4 hold variable 3, which the model lacks.
    expect_true(subsets == std::set<std::uint32_t>({0, 1, 2}));
  }
}

context("pruning") {
  test_that("with exact scores, a dimension keeps what fitting every candidate keeps") {
    const int p = 14;
    KnownFitter fitter(p);
    tkr::Criterion aic;
    const tkr::PruningThresholds thresholds{2, 5, 0.5, 5};
    std::mt19937 rng(3);
    const tkr::Rules none;
    for (const double alpha : {0.05, 0.2, 0.5}) {
      // dimension 3 from kept models of two variables
      const std::vector<Row> kept_rows = random_models(rng, p, 2, 15, none);
      const tkr::ModelSet kept = model_set(kept_rows, 2);
      std::vector<int> variables(p);
      for (int v = 0; v < p; ++v) variables[v] = v;
      const tkr::BatchFit parents = fitter.fit(kept, tkr::FitRequest{2, 3, nullptr, false});
      std::vector<std::uint32_t> kept_index(kept.size());
      // The identity: row r of `parents` is the fit of row r of `kept`.
      for (std::uint32_t r = 0; r < kept.size(); ++r) kept_index[r] = r;
      const tkr::CandidateEnumeration enumeration(kept, variables);
      const std::vector<std::uint32_t> ids = enumeration.survivors();
      const tkr::ModelSet candidates = enumeration.rows(ids);
      std::vector<tkr::BuiltFrom> built(ids.size());
      for (std::size_t i = 0; i < ids.size(); ++i) {
        // Entry i must describe candidate i, so it is built from the same `ids`, in the same
        // order, as `candidates`.
        built[i] = tkr::BuiltFrom{enumeration.parent(ids[i]), enumeration.added(ids[i])};
      }
      // the best so far: the best kept model
      double best = parents.aic[0];
      for (const double value : parents.aic) best = std::min(best, value);
      const tkr::DimensionPruning pruning{3, alpha, nullptr, &aic, best, false, &thresholds};
      const std::vector<std::size_t> fitted = tkr::promising_candidates(
          candidates, kept, kept_index, parents, built, std::vector<std::size_t>(p, 1), pruning,
          fitter);
      std::vector<double> every;
      // The exact AIC of each candidate, which the pruner does not get: it is the reference for
      // what fitting everything would keep.
      for (std::size_t i = 0; i < candidates.size(); ++i) every.push_back(fitter.aic(candidates.model(i)));
      std::vector<double> some;
      for (const std::size_t i : fitted) some.push_back(every[i]);
      double threshold_every = 0, threshold_some = 0;
      const std::vector<std::uint32_t> kept_every = tkr::select_at_quantile(every, alpha, &threshold_every);
      // The last argument is the number of candidates left unfitted, so that the share alpha
      // refers to all of them. With 100 candidates, 30 fitted and alpha 0.2, the aim is the best
      // 20 of 100, not the best 6 of 30.
      const std::vector<std::uint32_t> kept_some =
          tkr::select_at_quantile(some, alpha, &threshold_some, every.size() - some.size());
      std::vector<std::uint32_t> kept_some_rows;
      // Selection returns positions in `some`; `fitted` turns them back into candidate numbers. If
      // fitted is {2, 5, 9}, position 1 is candidate 5.
      for (const std::uint32_t k : kept_some) kept_some_rows.push_back(static_cast<std::uint32_t>(fitted[k]));
      expect_true(kept_some_rows == kept_every);
      expect_true(threshold_some == threshold_every);
      // Without this the comparisons above would also pass for a pruner that drops nothing.
      expect_true(fitted.size() < candidates.size());
      // and every candidate better than the best so far is fitted
      bool winners = true;
      for (std::size_t i = 0; i < every.size(); ++i) {
        // The binary search relies on `fitted` being in ascending order.
        if (every[i] < best) winners = winners && std::binary_search(fitted.begin(), fitted.end(), i);
      }
      expect_true(winners);
    }
  }

  test_that("with exact scores, the refinement's best addition is always among those fitted") {
    const int p = 12;
    KnownFitter fitter(p);
    tkr::Criterion aic;
    const tkr::PruningThresholds thresholds{2, 5, 0.5, 5};
    const Row model{0, 3, 5};
    // the bases of additions: the model itself, then the model less each variable
    std::vector<tkr::Base> bases;
    // bases, members, queries and gains run in parallel: gains[b][j] belongs to the move
    // moved[members[b][j]].
    std::vector<std::vector<std::size_t>> members;
    std::vector<std::vector<double>> gains;
    std::vector<Row> moved;
    std::vector<tkr::GainQuery> queries;
    // out = -1 stands for the whole model, whose additions are plain ones; the other bases turn an
    // addition into a swap. That makes 4 bases of 9 candidates, 36 moves. The cast keeps the
    // comparison signed, as -1 against an unsigned size would end the loop at once.
    for (int out = -1; out < static_cast<int>(model.size()); ++out) {
      Row base(model);
      if (out >= 0) base.erase(base.begin() + out);
      tkr::GainQuery query{base, {}, {}};
      std::vector<std::size_t> moves;
      for (int v = 0; v < p; ++v) {
        // Tested against the model, not the base: otherwise the variable just removed could return
        // and the move would lead back to the model.
        if (std::binary_search(model.begin(), model.end(), v)) continue;
        query.candidates.push_back(v);
        Row result(base);
        result.push_back(v);
        std::sort(result.begin(), result.end());
        // Taken before the push, so it is the index the result is about to get.
        moves.push_back(moved.size());
        moved.push_back(result);
      }
      bases.push_back(tkr::Base{fitter.aic(base), static_cast<double>(base.size() + 1),
                                static_cast<double>(base.size())});
      members.push_back(moves);
      queries.push_back(query);
    }
    fitter.many_gains(queries, &gains, nullptr);
    // Every move starts as wanted, and pruning clears the entries it rules out.
    std::vector<char> wanted(moved.size(), 1);
    std::vector<double> predicted(moved.size(), tkr::nan());
    tkr::prune_additions(aic, bases, members, gains, fitter.aic(model), true, 1, thresholds,
                         &wanted, &predicted);
    std::size_t best = 0;
    for (std::size_t i = 0; i < moved.size(); ++i) {
      if (fitter.aic(moved[i]) < fitter.aic(moved[best])) best = i;
    }
    // When no move improves on the current model, pruning is free to drop them all, so there is
    // nothing to ask of the best.
    if (fitter.aic(moved[best]) < fitter.aic(model)) {
      expect_true(wanted[best] == 1);
      expect_true(std::fabs(predicted[best] - fitter.aic(moved[best])) < 1e-9);
    }
    // a move that cannot beat the current model is not fitted
    bool dropped = true;
    for (std::size_t i = 0; i < moved.size(); ++i) {
      // The margin of 1e-6 leaves out moves that tie with the current model up to rounding.
      if (fitter.aic(moved[i]) > fitter.aic(model) + 1e-6) dropped = dropped && wanted[i] == 0;
    }
    expect_true(dropped);
  }
}

context("refinement moves") {
  // a rule that allows variables 0 and 1 only together: (0 & 1) | !(0 | 1)
  tkr::Rules together;
  // The steps are in postfix order. For {0,2}: both gives false, either gives true and negate
  // makes it false, so the last either is false and the model is refused. For {2}: false, then
  // false negated to true, so it is allowed.
  together.rule.steps = {0, 1, tkr::ModelRule::both, 0, 1, tkr::ModelRule::either,
                         tkr::ModelRule::negate, tkr::ModelRule::either};
  // Gathers the models reached in a set, so the tests ask whether a model can be reached, not in
  // what order or how often.
  const auto moved_to = [&](const Row& model, bool swaps) {
    std::set<Row> reached;
    const std::vector<tkr::Move> moves = tkr::moves_from(model, 5, 5, together, swaps);
    for (const Row& moved : tkr::moved_models(model, moves, {}, together)) reached.insert(moved);
    return reached;
  };

  test_that("variables a rule allows only together enter and leave as a pair") {
    for (const bool swaps : {false, true}) {
      // Adding 0 or 1 alone breaks the rule, so this model is reached only if both enter in a
      // single move, with or without swaps.
      expect_true(moved_to({2, 3}, swaps).count(Row{0, 1, 2, 3}) == 1);
      expect_true(moved_to({0, 1, 2, 4}, swaps).count(Row{2, 4}) == 1);
      // and every move still follows the rule
      for (const Row& model : {Row{2, 3}, Row{0, 1, 2, 4}, Row{3}}) {
        for (const Row& moved : moved_to(model, swaps)) {
          expect_true(tkr::follows_rules(moved, together));
        }
      }
    }
    // the removal of the pair would leave no variable: never a move
    expect_true(moved_to({0, 1}, true).count(Row{}) == 0);
  }

  test_that("the widest model a rule allows holds the pair it allows only together") {
    // All five variables together satisfy the rule, since 0 and 1 are both present, so nothing has
    // to be left out.
    expect_true(tkr::widest_allowed(5, together) == Row({0, 1, 2, 3, 4}));
  }
}
