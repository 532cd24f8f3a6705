// Seeding R's own generator through R, and the seeded draw of distinct indices.
#include "seeding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/memory.h"

void seed_generator(unsigned int seed) {
  // set.seed() takes only the signed 32-bit range: a seed past it is passed as
  // the signed integer with the same bits, so that every seed has a stream.
  const double r_seed = seed <= 2147483647U ? static_cast<double>(seed)
                                            : static_cast<double>(seed) - 4294967296.0;
  const Rcpp::Environment base("package:base");
  const Rcpp::Function set_seed = base["set.seed"];
  set_seed(r_seed);
}

// The seed arrives as a double, truncated toward zero to 64 bits, whose low 32
// bits are the seed: -1 is 4294967295. A double outside the 64-bit range has
// no such bits, and converting it would be undefined.
// [[Rcpp::export]]
void my_set_seed(double seed) {
  if (!(std::fabs(seed) < 9223372036854775808.0)) {
    stop_tekrin("tekrin_bad_input", "`seed` must be a finite number within the 64-bit integer range");
  }
  const auto whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(seed));
  seed_generator(static_cast<unsigned int>(whole & 0xFFFFFFFFULL));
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
  // Say so before asking for memory the machine does not have.
  tkr::require_memory(static_cast<double>(N) * sizeof(Keyed),
                         "drawing " + std::to_string(M) + " of " + std::to_string(N) + " rows", "");
  // Left unfilled until the keys are drawn: zeroing gigabytes first would
  // take seconds that no interrupt can cut short.
  const std::unique_ptr<Keyed[]> pairs(new Keyed[N]);
  for (arma::uword k = 0; k < N; ++k) {
    // A key is a few nanoseconds: look for an interrupt every million of them.
    if ((k & 0xFFFFF) == 0xFFFFF) Rcpp::checkUserInterrupt();
    pairs[k] = Keyed{static_cast<int>(Rf_runif(0.0, 32767.0)), k};
  }
  const auto by_key = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };
  if (M == N) {
    std::sort(pairs.get(), pairs.get() + N, by_key);
  } else {
    std::partial_sort(pairs.get(), pairs.get() + M, pairs.get() + N, by_key);
  }

  arma::uvec drawn(M);
  for (arma::uword i = 0; i < M; ++i) drawn(i) = pairs[i].index;
  return drawn;
}

// [[Rcpp::export]]
arma::uvec generate_permutation(int N, int M, int seed) {
  return at_r_boundary([&]() {
    seed_generator(static_cast<unsigned int>(seed));
    if (N < 0 || M < 0) stop_tekrin("tekrin_bad_input", "`N` and `M` must not be negative");
    return draw_distinct_indices(N, M);
  });
}

tkr::SearchHooks r_search_hooks() {
  tkr::SearchHooks hooks;
  hooks.draw = [](std::size_t N, std::size_t M, unsigned seed) {
    seed_generator(seed);
    const arma::uvec drawn = draw_distinct_indices(N, M);
    return std::vector<std::uint32_t>(drawn.begin(), drawn.end());
  };
  hooks.dimension_done = [](int d) { Rcpp::Rcout << "Completed models of dimension " << d << "\n"; };
  return hooks;
}
