/*
 * Evaluates the model-space rules and answers questions built on them. A postfix rule runs over a
 * stack of truth values; the check of a whole model runs it first, then looks up the margins and
 * exclusions of the variables present. The widest model is grown greedily from the empty one with
 * the same tests, while the count of models under margins walks a tree of in-or-out choices.
 * Membership is found by binary search, so models must arrive sorted ascending.
 */
#include "core/rules.h"

#include <algorithm>

namespace tkr {

bool ModelRule::allows(const int* model, std::size_t d, int extra) const {
  if (steps.empty()) return true;
  // Rules are a few dozen steps: a small stack of truth values.
  std::vector<char> stack;
  stack.reserve(steps.size());
  for (const int step : steps) {
    switch (step) {
      case negate:
        stack.back() = !stack.back();
        break;
      case both:
      case either: {
        // The top of the stack is the right operand; the left one below it is overwritten with the
        // result, so two values become one.
        const char right = stack.back();
        stack.pop_back();
        stack.back() = step == both ? (stack.back() && right) : (stack.back() || right);
        break;
      }
      case always:
        stack.push_back(1);
        break;
      case never:
        stack.push_back(0);
        break;
      default:
        // The codes are all negative, so what reaches here is a variable number. The default
        // `extra` of -1 therefore matches none.
        stack.push_back(step == extra || std::binary_search(model, model + d, step));
    }
  }
  return stack.back() != 0;
}

std::vector<int> ModelRule::variables() const {
  std::vector<int> named;
  for (const int step : steps) {
    if (step >= 0) named.push_back(step);
  }
  std::sort(named.begin(), named.end());
  // `unique` drops only neighbouring repeats, hence the sort before it.
  named.erase(std::unique(named.begin(), named.end()), named.end());
  return named;
}

bool follows_rules(const std::vector<int>& model, const Rules& rules) {
  if (!rules.rule.empty() && !rules.rule.allows(model.data(), model.size())) return false;
  const auto holds = [&model](int v) { return std::binary_search(model.begin(), model.end(), v); };
  for (const int v : model) {
    if (rules.has_margins() &&
        !std::all_of(rules.margins[v].begin(), rules.margins[v].end(), holds)) {
      return false;
    }
    if (rules.has_exclusions() &&
        std::any_of(rules.exclusions[v].begin(), rules.exclusions[v].end(), holds)) {
      return false;
    }
  }
  return true;
}

std::vector<int> widest_allowed(int p, const Rules& rules) {
  std::vector<char> in(p, 0);
  std::vector<int> model;
  const auto ready = [&](int v) {
    if (in[v]) return false;
    if (!rules.rule.empty()) {
      // Rebuilt in ascending order for the rule's binary search; `v` is passed apart as `extra`,
      // so it need not be inserted.
      model.clear();
      for (int u = 0; u < p; ++u) {
        if (in[u]) model.push_back(u);
      }
      if (!rules.rule.allows(model.data(), model.size(), v)) return false;
    }
    if (rules.has_margins()) {
      for (const int m : rules.margins[v]) {
        if (!in[m]) return false;
      }
    }
    if (rules.has_exclusions()) {
      for (const int e : rules.exclusions[v]) {
        if (in[e]) return false;
      }
    }
    return true;
  };
  const auto grow = [&]() {
    // Passes repeat until one adds nothing, since a later variable can admit an earlier one: if 0
    // needs 1, the first pass adds 1 and the second adds 0. Variables are never taken out, so this
    // ends.
    for (bool grew = true; grew;) {
      grew = false;
      for (int v = 0; v < p; ++v) {
        if (ready(v)) in[v] = grew = 1;
      }
    }
  };
  const auto held = [&](int v, int u) {
    std::vector<int> held;
    for (int w = 0; w < p; ++w) {
      if (in[w] || w == v || w == u) held.push_back(w);
    }
    return held;
  };
  grow();
  // A rule may allow two variables only together: they join as a pair.
  const std::vector<int> named = rules.rule.variables();
  for (std::size_t i = 0; i < named.size(); ++i) {
    for (std::size_t j = i + 1; j < named.size(); ++j) {
      const int v = named[i], u = named[j];
      // With (a & b) | !(a | b), either variable alone is refused but both together pass. The pair
      // is tested with all that is already in, and `grow` then adds what it has unlocked.
      if (in[v] || in[u] || !follows_rules(held(v, u), rules)) continue;
      in[v] = in[u] = 1;
      grow();
    }
  }
  // No variable is numbered -1, so this returns just those in.
  return held(-1, -1);
}

namespace {

// The models below one choice of the variables before `at` (in `order`,
// margins first), `size` of them in, each counted by its size into `counts`;
// false once `*left` models are counted.
bool count_from(const std::vector<std::vector<int>>& margins, const std::vector<int>& order,
                std::size_t at, int size, int max_size, std::vector<char>& in,
                std::vector<double>& counts, double* left) {
  if (at == order.size()) {
    counts[static_cast<std::size_t>(size)] += 1;
    return --*left >= 0;
  }
  if (!count_from(margins, order, at + 1, size, max_size, in, counts, left)) return false;
  const int v = order[at];
  // Checked after the branch that leaves `v` out, so full models still reach the end and are
  // counted.
  if (size == max_size) return true;
  for (const int m : margins[v]) {
    if (!in[m]) return true;
  }
  in[v] = 1;
  const bool within = count_from(margins, order, at + 1, size + 1, max_size, in, counts, left);
  // `in` is shared by the whole recursion, so the choice is undone before returning.
  in[v] = 0;
  return within;
}

}  // namespace

// Margins {}, {}, {0, 1} with `max_size` 2 give counts 1, 2, 1: variable 2 would need a third
// place. With `most` at 3, the fourth model takes `left` to -1 and the result is empty.
std::vector<double> marginal_model_counts(const std::vector<std::vector<int>>& margins,
                                          int max_size, double most) {
  const std::size_t p = margins.size();
  // each variable after its margins (R refuses a circle of requirements)
  std::vector<int> order;
  std::vector<char> placed(p, 0);
  while (order.size() < p) {
    const std::size_t before = order.size();
    for (std::size_t v = 0; v < p; ++v) {
      if (placed[v]) continue;
      const bool ready = std::all_of(margins[v].begin(), margins[v].end(),
                                     [&placed](int m) { return placed[m] != 0; });
      if (!ready) continue;
      placed[v] = 1;
      order.push_back(static_cast<int>(v));
    }
    // A pass that places nothing means the remaining margins form a circle; without this exit the
    // loop would not end.
    if (order.size() == before) return {};
  }
  std::vector<double> counts(static_cast<std::size_t>(std::max(max_size, 0)) + 1, 0.0);
  std::vector<char> in(p, 0);
  double left = most;
  if (!count_from(margins, order, 0, 0, max_size, in, counts, &left)) return {};
  return counts;
}

}  // namespace tkr
