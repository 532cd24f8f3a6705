// Candidates that add nothing a model does not already have: a variable
// whose columns are all constant (the intercept spans them) or the very
// columns of an earlier variable. Every model holding one has a twin of
// equal fit, which would be counted twice in weights and importance.
#include "boundary.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// A column's values hashed a word at a time (a byte at a time took
// milliseconds on a 200 x 1,000 X), in four interleaved lanes so that each
// step does not wait on the one before, with -0 read as 0 so that equal
// numbers hash alike. Equal hashes are only candidates: the columns are
// compared.
std::uint64_t mix(std::uint64_t hash, double value) {
  if (value == 0) value = 0.0;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof(double));
  hash = (hash ^ bits) * 0x9E3779B97F4A7C15ULL;
  return hash ^ (hash >> 29);
}

std::uint64_t column_hash(const double* column, R_xlen_t n) {
  std::uint64_t lanes[4] = {1469598103934665603ULL, 2, 3, 4};
  R_xlen_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = mix(lanes[lane], column[i + lane]);
  }
  for (; i < n; ++i) lanes[0] = mix(lanes[0], column[i]);
  std::uint64_t hash = lanes[0];
  for (int lane = 1; lane < 4; ++lane) hash = hash * 31 + lanes[lane];
  return hash;
}

bool is_constant(const double* column, R_xlen_t n) {
  for (R_xlen_t i = 1; i < n; ++i) {
    if (column[i] != column[0]) return false;
  }
  return true;
}

bool same_columns(const Rcpp::NumericMatrix& X, const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return false;
  const R_xlen_t n = X.nrow();
  for (std::size_t c = 0; c < a.size(); ++c) {
    const double* x = X.begin() + static_cast<R_xlen_t>(a[c]) * n;
    const double* y = X.begin() + static_cast<R_xlen_t>(b[c]) * n;
    for (R_xlen_t i = 0; i < n; ++i) {
      if (x[i] != y[i]) return false;
    }
  }
  return true;
}

}  // namespace

// For each variable (`groups`: each column's variable, 1-based, numbered in
// order of first appearance): 0 when it is a candidate in its own right, -1
// when all its columns are constant, or the number of the earlier variable
// whose columns it repeats. `order` is the order in which variables claim
// their columns (1-based), so that forced variables can go first.
// [[Rcpp::export(name = ".aliased_variables", rng = false)]]
Rcpp::IntegerVector aliased_variables(const Rcpp::NumericMatrix& X, const Rcpp::IntegerVector& groups,
                                      const Rcpp::IntegerVector& order) {
  const R_xlen_t n = X.nrow();
  const int p = order.size();
  std::vector<std::vector<int>> members(p);
  for (int j = 0; j < X.ncol(); ++j) members[groups[j] - 1].push_back(j);

  Rcpp::IntegerVector verdict(p, 0);
  std::unordered_multimap<std::uint64_t, int> seen;  // a variable's hash -> variable
  for (const int one_based : order) {
    const int v = one_based - 1;
    bool constant = true;
    std::uint64_t hash = 0;
    for (const int column : members[v]) {
      const double* values = X.begin() + static_cast<R_xlen_t>(column) * n;
      constant = constant && is_constant(values, n);
      hash = hash * 31 + column_hash(values, n);
    }
    if (constant) {
      verdict[v] = -1;
      continue;
    }
    const auto range = seen.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
      if (same_columns(X, members[v], members[it->second])) {
        verdict[v] = it->second + 1;
        break;
      }
    }
    if (verdict[v] == 0) seen.emplace(hash, v);
  }
  return verdict;
}
