// Seeding R's own generator through R, and the seeded draw of distinct indices.
#include "tekrin_internal.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

// [[Rcpp::export]]
void my_set_seed(unsigned int seed) {
  // set.seed() takes only the signed 32-bit range: a seed past it is passed as
  // the signed integer with the same bits, so that every seed has a stream.
  const double r_seed = seed <= 2147483647U ? static_cast<double>(seed)
                                            : static_cast<double>(seed) - 4294967296.0;
  const Rcpp::Environment base("package:base");
  const Rcpp::Function set_seed = base["set.seed"];
  set_seed(r_seed);
}

// M distinct indices out of 0 .. N - 1 in random order: N keys from R's
// generator, ordered by key alone. Keys lie in 0 .. 32766 and tie often, so
// which standard algorithm orders them decides the result: keep both.
arma::uvec draw_distinct_indices(arma::uword N, arma::uword M) {
  if (N < M) throw std::logic_error("randperm(): 'M' must be less than or equal to 'N'");
  if (N == 0 || M == 0) return arma::uvec();

  struct Keyed {
    int key;
    arma::uword index;
  };
  std::vector<Keyed> pairs(N);
  for (arma::uword k = 0; k < N; ++k) {
    pairs[k] = Keyed{static_cast<int>(Rf_runif(0.0, 32767.0)), k};
  }
  const auto by_key = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };
  if (M == N) {
    std::sort(pairs.begin(), pairs.end(), by_key);
  } else {
    std::partial_sort(pairs.begin(), pairs.begin() + M, pairs.end(), by_key);
  }

  arma::uvec drawn(M);
  for (arma::uword i = 0; i < M; ++i) drawn(i) = pairs[i].index;
  return drawn;
}

// [[Rcpp::export]]
arma::uvec generate_permutation(int N, int M, int seed) {
  my_set_seed(static_cast<unsigned int>(seed));
  if (N < 0 || M < 0) throw std::invalid_argument("`N` and `M` must not be negative");
  return draw_distinct_indices(N, M);
}
