// What every layer of the library shares, in plain C++: how it refuses
// input, how it hears of an interrupt, and R's missing value. The R
// boundary (src/*.cpp) turns a Refusal into a classed R condition and an
// Interrupted into R's own interrupt; nothing below it knows of R.
#ifndef TEKRIN_BASE_CONDITIONS_H
#define TEKRIN_BASE_CONDITIONS_H

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace tkr {

// A refusal of what cannot be done, with its kind: "tekrin_bad_input",
// "tekrin_too_large" or "tekrin_not_fittable".
class Refusal : public std::runtime_error {
 public:
  Refusal(const char* kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  const char* kind() const { return kind_; }

 private:
  const char* kind_;
};
[[noreturn]] inline void refuse(const char* kind, const std::string& message) {
  throw Refusal(kind, message);
}

// The user asked to stop: thrown by poll_interrupt() on any thread.
struct Interrupted {};

// Looks for an interrupt (at most ten times a second, on R's own thread;
// other threads see what it saw) and throws Interrupted once there is one.
// Defined at the R boundary, which starts the watch (watch_interrupts()).
void poll_interrupt();

// R's NA for doubles, a NaN with R's own payload, so that the record's
// missing cells read NA in R, not NaN.
inline double na() {
  const std::uint64_t bits = 0x7FF00000000007A2ULL;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
constexpr double nan() { return std::numeric_limits<double>::quiet_NaN(); }
constexpr double infinity() { return std::numeric_limits<double>::infinity(); }

// A number as R prints it (NaN, Inf), for messages.
std::string r_number(double value);

}  // namespace tkr

#endif
