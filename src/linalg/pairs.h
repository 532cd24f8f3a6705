// Two rows at once, in the two lanes of one SSE2 register (every x86-64
// has SSE2; elsewhere the compiler splits a pair into two doubles). A pass
// that keeps each sum as two partial sums, the even rows' and the odd
// rows', adds two rows per instruction: the canonical fits' passes took a
// fifth to a third less time. The helpers take a double too, so that one
// template serves the pairs and the odd row left at the end.
#ifndef TEKRIN_LINALG_PAIRS_H
#define TEKRIN_LINALG_PAIRS_H

#include <cmath>
#include <cstddef>

namespace tkr {
namespace linalg {

typedef double Pair __attribute__((vector_size(16)));
typedef long long PairMask __attribute__((vector_size(16)));

template <class T>
inline T load(const double* x, std::size_t i);
template <>
inline double load<double>(const double* x, std::size_t i) {
  return x[i];
}
template <>
inline Pair load<Pair>(const double* x, std::size_t i) {
  return Pair{x[i], x[i + 1]};
}

inline void store(double value, double* x, std::size_t i) { x[i] = value; }
inline void store(Pair value, double* x, std::size_t i) {
  x[i] = value[0];
  x[i + 1] = value[1];
}

// The lanes' sum, the even rows' first.
inline double total(double x) { return x; }
inline double total(Pair x) { return x[0] + x[1]; }

inline double lane_exp(double x) { return std::exp(x); }
inline Pair lane_exp(Pair x) { return Pair{std::exp(x[0]), std::exp(x[1])}; }
inline double lane_log1p(double x) { return std::log1p(x); }
inline Pair lane_log1p(Pair x) { return Pair{std::log1p(x[0]), std::log1p(x[1])}; }
inline Pair lane_log(Pair x) { return Pair{std::log(x[0]), std::log(x[1])}; }

// a where x >= 0, else b.
inline double where_nonnegative(double x, double a, double b) { return x >= 0 ? a : b; }
inline Pair where_nonnegative(Pair x, Pair a, Pair b) {
  const PairMask chosen = x >= 0.0;
  return (Pair)((chosen & (PairMask)a) | (~chosen & (PairMask)b));
}

inline double lane_abs(double x) { return std::fabs(x); }
inline Pair lane_abs(Pair x) { return Pair{std::fabs(x[0]), std::fabs(x[1])}; }

// Whether any lane holds x > limit (or x < limit, x != y).
inline bool any_above(double x, double limit) { return x > limit; }
inline bool any_above(Pair x, double limit) { return (x[0] > limit) | (x[1] > limit); }
inline bool any_below(double x, double limit) { return x < limit; }
inline bool any_below(Pair x, double limit) { return (x[0] < limit) | (x[1] < limit); }
inline bool any_differ(double x, double y) { return x != y; }
inline bool any_differ(Pair x, Pair y) { return (x[0] != y[0]) | (x[1] != y[1]); }

// exp(x) from m = exp(before): m exp(x - before), the second factor by its
// series to the 7th power where |x - before| <= 1/32 in every lane (the
// remainder below 2.3e-17 of it, a tenth of an ulp), else by exp(). Each
// use adds at most about an ulp to m's own error.
template <class T>
inline T exp_from(T x, T before, T m) {
  const T d = x - before;
  if (any_above(lane_abs(d), 1.0 / 32) || any_differ(d, d)) return lane_exp(x);
  const T series =
      1.0 + d * (1.0 + d * (1.0 / 2 + d * (1.0 / 6 + d * (1.0 / 24 + d * (1.0 / 120 +
      d * (1.0 / 720 + d * (1.0 / 5040)))))));
  return m * series;
}

}  // namespace linalg
}  // namespace tkr

#endif
