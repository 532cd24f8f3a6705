// The rules on the model space, asked by every path of the search: margins
// (a variable only beside those it needs), exclusions (never beside those
// it excludes) and a logical rule over the model's variables.
#ifndef TEKRIN_CORE_RULES_H
#define TEKRIN_CORE_RULES_H

#include <cstddef>
#include <vector>

namespace tkr {

// A logical rule over a model's variables, compiled by R into postfix
// steps: a variable number (0-based) pushes whether the model holds it; the
// codes below pop and push. An empty rule allows every model.
struct ModelRule {
  enum : int { negate = -1, both = -2, either = -3, always = -4, never = -5 };
  std::vector<int> steps;
  bool empty() const { return steps.empty(); }
  // Whether the model of the sorted variables `model` (d of them), with
  // `extra` added unless it is negative, satisfies the rule.
  bool allows(const int* model, std::size_t d, int extra = -1) const;
  // The variables the rule names, sorted.
  std::vector<int> variables() const;
};

// Per variable (0-based), those it needs beside it (`margins`) and those it
// may never be with (`exclusions`); an empty list of lists means no such
// rule.
struct Rules {
  std::vector<std::vector<int>> margins;
  std::vector<std::vector<int>> exclusions;
  ModelRule rule;
  bool has_margins() const { return !margins.empty(); }
  bool has_exclusions() const { return !exclusions.empty(); }
  bool any() const { return has_margins() || has_exclusions() || !rule.empty(); }
  // Whether the rule allows variable `v` alone in a model.
  bool allowed_alone(int v) const { return rule.empty() || rule.allows(nullptr, 0, v); }
  // Whether variable `v` needs no other beside it.
  bool needs_none(int v) const { return !has_margins() || margins[v].empty(); }
};

// Whether every variable of the sorted `model` has its margins in it, none
// of the variables it excludes, and the model satisfies the rule.
bool follows_rules(const std::vector<int>& model, const Rules& rules);

// The model of every variable (of p) the rules allow together: variables
// join in their order once their margins are in, none they exclude is, and
// the rule allows the model with them (with no rules, every variable).
std::vector<int> widest_allowed(int p, const Rules& rules);

// How many models of each size, 0 to `max_size`, hold every margin of each
// of their variables (of p = margins.size(), each variable's margins
// 0-based): what an exhaustive search under margins fits. Empty once the
// count passes `most` models in all.
std::vector<double> marginal_model_counts(const std::vector<std::vector<int>>& margins,
                                          int max_size, double most);

}  // namespace tkr

#endif
