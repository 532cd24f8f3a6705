/*
 * Lists the one-step changes to a sorted model and writes out the models they lead to.
 * moves_from() tries removals, swaps and additions, writing each into a scratch vector when rules
 * apply, and keeps only the compact Move; changes refused alone may then be retried in pairs.
 * moved_models() later expands the chosen moves through the same write_moved(), so it must get the
 * very model they were made from: `out` and `out_too` are indices into it.
 */
#include "core/moves.h"

#include <algorithm>

namespace tkr {

namespace {

// Which variables of the sorted `model` go with the one at index `out`:
// those whose margins, followed through, reach it.
std::vector<char> cascade_of(const std::vector<int>& model, int out,
                             const std::vector<std::vector<int>>& margins) {
  std::vector<char> gone(model.size(), 0);
  gone[out] = 1;
  // Passes repeat until one marks nothing, since a variable may need one that is marked later in
  // the same pass. If c needs b and b needs a, taking a out removes all three.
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

}  // namespace

// `into` is emptied before `model` is read, so the two must be different vectors.
void write_moved(const std::vector<int>& model, const Move& move, const Rules& rules,
                 std::vector<int>* into) {
  into->clear();
  if (move.joint()) {
    for (int c = 0; c < static_cast<int>(model.size()); ++c) {
      if (c != move.out && c != move.out_too) into->push_back(model[c]);
    }
    for (const int v : {move.in, move.in_too}) {
      if (v >= 0) into->insert(std::lower_bound(into->begin(), into->end(), v), v);
    }
    return;
  }
  if (move.cascade) {
    const std::vector<char> gone = cascade_of(model, move.out, rules.margins);
    for (std::size_t c = 0; c < model.size(); ++c) {
      if (!gone[c]) into->push_back(model[c]);
    }
    return;
  }
  // One merge pass keeps the order: from {2, 5, 9} with out 1 and in 7, it writes 2, skips 5, then
  // puts 7 before 9. A variable larger than all that stay is appended after the loop.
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

std::vector<Move> moves_from(const std::vector<int>& model, int p, int p_max, const Rules& rules,
                             bool swaps) {
  const int k = static_cast<int>(model.size());
  std::vector<char> in(p, 0);
  for (const int v : model) in[v] = 1;
  std::vector<Move> moves;
  moves.reserve(static_cast<std::size_t>(k + 1) * p);
  const bool any_rules = rules.any();
  std::vector<int> moved;
  const auto consider = [&](const Move& move) {
    if (any_rules) {
      write_moved(model, move, rules, &moved);
      if (moved.empty() || !follows_rules(moved, rules)) return false;
    }
    moves.push_back(move);
    return true;
  };
  // the variables a removal or an addition of their own could not move
  std::vector<char> stuck_out(k, 0), stuck_in(p, 0);
  for (int a = 0; a < k && k > 1; ++a) stuck_out[a] = !consider(Move{a, -1, -1});
  if (rules.has_margins() && swaps) {
    for (int a = 0; a < k && k > 1; ++a) {
      const std::vector<char> gone = cascade_of(model, a, rules.margins);
      // A cascade of one would repeat the plain removal above.
      if (std::count(gone.begin(), gone.end(), 1) > 1) consider(Move{a, -1, -1, true});
    }
  }
  for (int a = 0; a < k && swaps; ++a) {
    for (int v = 0; v < p; ++v) {
      // Taking the only variable out leaves no model to add to, hence base -1.
      if (!in[v]) consider(Move{a, v, k > 1 ? 1 + a : -1});
    }
  }
  for (int v = 0; v < p && k < p_max; ++v) {
    if (!in[v]) stuck_in[v] = !consider(Move{-1, v, 0});
  }
  const bool stuck = std::count(stuck_in.begin(), stuck_in.end(), 1) > 0 ||
                     std::count(stuck_out.begin(), stuck_out.end(), 1) > 0;
  if (rules.rule.empty() || !stuck) return moves;
  // (a pair of two stuck variables is made once)
  const std::vector<int> named = rules.rule.variables();
  for (const int v : named) {
    if (!stuck_in[v] || k + 2 > p_max) continue;
    for (const int u : named) {
      // If 3 and 5 are both stuck, the pair is made from 3 and skipped from 5; a partner that is
      // not stuck is paired from the stuck side alone.
      if (u != v && !in[u] && !(stuck_in[u] && u < v)) {
        consider(Move{-1, v, -1, false, u, -1});
      }
    }
  }
  // Two variables leave, so k must exceed 2 for one to stay.
  for (int a = 0; a < k && k > 2; ++a) {
    if (!stuck_out[a] || !std::binary_search(named.begin(), named.end(), model[a])) continue;
    for (int b = 0; b < k; ++b) {
      if (b != a && std::binary_search(named.begin(), named.end(), model[b]) &&
          !(stuck_out[b] && b < a)) {
        consider(Move{a, -1, -1, false, -1, b});
      }
    }
  }
  return moves;
}

std::vector<std::vector<int>> moved_models(const std::vector<int>& model,
                                           const std::vector<Move>& moves,
                                           const std::vector<char>& wanted, const Rules& rules) {
  std::vector<std::vector<int>> models;
  std::vector<int> moved;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    // Skipped moves leave no gap: results line up with the wanted moves, not with `moves`.
    if (!wanted.empty() && !wanted[i]) continue;
    write_moved(model, moves[i], rules, &moved);
    models.push_back(moved);
  }
  return models;
}

}  // namespace tkr
