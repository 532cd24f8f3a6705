// Warm starts: each candidate model starts from the coefficients of the
// kept model it extends, its new variables from 0. IRLS then needs a few
// passes instead of glm()'s cold start.
#include "search.h"

#include <algorithm>

void start_from_parent(const double* model, arma::uword d, const double* parent,
                       arma::uword parent_d, const double* parent_beta, std::size_t beta_stride,
                       const std::vector<arma::uword>& sizes, arma::uword forced, double* start,
                       std::size_t start_stride) {
  const auto coefficient = [&](std::size_t column) {
    const double value = parent_beta[column * beta_stride];
    return ISNAN(value) ? 0.0 : value;  // an aliased column starts from nothing
  };
  std::size_t to = 0;
  for (; to < 1 + forced; ++to) start[to * start_stride] = coefficient(to);
  // Both rows are sorted: walk them together, each variable's block of
  // columns in turn.
  std::size_t from = 1 + forced;
  arma::uword j = 0;
  for (arma::uword i = 0; i < d; ++i) {
    const double v = model[i];
    while (j < parent_d && parent[j] < v) from += sizes[static_cast<arma::uword>(parent[j++])];
    const arma::uword columns = sizes[static_cast<arma::uword>(v)];
    const bool shared = j < parent_d && parent[j] == v;
    for (arma::uword c = 0; c < columns; ++c, ++to) {
      start[to * start_stride] = shared ? coefficient(from + c) : 0.0;
    }
  }
}

Rcpp::NumericMatrix warm_starts(const CandidateEnumeration& enumeration,
                                const std::vector<std::uint32_t>& ids,
                                const Rcpp::NumericMatrix& candidates, const arma::mat& kept_models,
                                const arma::vec& kept_rows, const BatchFit& parents,
                                const std::vector<arma::uword>& sizes, arma::uword forced,
                                arma::uword width) {
  const arma::uword m = ids.size();
  const arma::uword d = candidates.ncol();
  Rcpp::NumericMatrix start(Rcpp::no_init(static_cast<int>(m), static_cast<int>(width)));
  std::fill(start.begin(), start.end(), NA_REAL);
  const std::size_t parent_rows = parents.beta.nrow();
  std::vector<double> model(d), parent(d - 1);
  for (arma::uword i = 0; i < m; ++i) {
    // Millions of rows take seconds: look for an interrupt now and then.
    if ((i & 0xFFFF) == 0xFFFF) Rcpp::checkUserInterrupt();
    const arma::uword r = enumeration.parent(ids[i]);
    const arma::uword row = static_cast<arma::uword>(kept_rows[r]);
    if (parents.flags.ncol() != flag_count || parents.flags[flag_fitted * parent_rows + row] != 1 ||
        parents.flags[flag_converged * parent_rows + row] != 1) {
      continue;
    }
    for (arma::uword c = 0; c < d; ++c) model[c] = candidates[c * static_cast<std::size_t>(m) + i];
    for (arma::uword c = 0; c + 1 < d; ++c) parent[c] = kept_models(r, c);
    std::sort(parent.begin(), parent.end());
    start_from_parent(model.data(), d, parent.data(), d - 1, parents.beta.begin() + row,
                      parent_rows, sizes, forced, start.begin() + i, m);
  }
  return start;
}

