/*
 * Turns a double into text of at most 15 significant digits; R's NA reads NaN too.
 */
#include "base/conditions.h"

#include <cmath>
#include <sstream>

namespace tkr {

std::string r_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  std::ostringstream text;
  text.precision(15);
  text << value;
  return text.str();
}

}  // namespace tkr
