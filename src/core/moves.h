// The refinement's moves from a model: single removals, additions and
// swaps of one variable, within the rules.
#ifndef TEKRIN_CORE_MOVES_H
#define TEKRIN_CORE_MOVES_H

#include <vector>

#include "core/rules.h"

namespace tkr {

// One move from a model: its variable at index `out` taken out (-1: none)
// and the variable `in` put in (-1: none); `base` is the model the move adds
// `in` to (0 for the model itself, 1 + a for the model less its variable a),
// or -1 for a removal, for a swap out of a one-variable model and for a
// joint move. A `cascade` removal takes out, with the variable at `out`,
// every variable of the model that needs it (a margin with its
// interactions). A joint move also puts `in_too` in, or takes the variable
// at index `out_too` out: a rule may allow two variables only together. A
// step weighs a thousand moves and fits a few, so a move's variables are
// only written out when it is kept.
struct Move {
  int out;
  int in;
  int base;
  bool cascade = false;
  int in_too = -1;
  int out_too = -1;
  bool joint() const { return in_too >= 0 || out_too >= 0; }
};

// The variables of the sorted `model` after `move`, sorted, into `into`.
void write_moved(const std::vector<int>& model, const Move& move, const Rules& rules,
                 std::vector<int>* into);

// Every removal, swap and addition of one variable (of p) from `model`
// (sorted), in that order, that follows the rules and p_max; stepwise
// moves (`swaps` false) are the removals and additions alone, as step()
// makes them. With swaps, under margins, a variable that others need may
// also leave with them, where at least one variable stays. Under a rule, a
// variable it refuses alone may enter, or leave, with another it names.
std::vector<Move> moves_from(const std::vector<int>& model, int p, int p_max, const Rules& rules,
                             bool swaps);

// The models `moves` lead to from `model`, those `wanted` (all when empty).
std::vector<std::vector<int>> moved_models(const std::vector<int>& model,
                                           const std::vector<Move>& moves,
                                           const std::vector<char>& wanted, const Rules& rules);

}  // namespace tkr

#endif
