// What the process may still allocate, so that a request the machine cannot
// meet is refused with a message before anything is allocated, instead of
// ending in an allocation failure halfway through (or in the kernel's
// out-of-memory killer).
#include "core/memory.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tkr {

namespace {

// The process's virtual size (Linux: the first field of /proc/self/statm,
// in pages), 0 where unknown.
double address_space_used() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  if (!(statm >> pages)) return 0;
#if defined(_SC_PAGESIZE)
  return pages * static_cast<double>(sysconf(_SC_PAGESIZE));
#else
  return 0;
#endif
}

}  // namespace

// What the system has available (Linux says so in /proc/meminfo, else the
// physical memory), or less under an address-space limit such as `ulimit -v`;
// infinite when nothing says.
double memory_budget_bytes() {
  double budget = infinity();
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) budget = static_cast<double>(pages) * page_size;
#endif
  std::ifstream meminfo("/proc/meminfo");
  std::string field;
  double kilobytes = 0;
  while (meminfo >> field >> kilobytes) {
    if (field == "MemAvailable:") budget = std::min(budget, kilobytes * 1024);
    meminfo.ignore(256, '\n');
  }
#ifndef _WIN32
  // An address-space limit counts what the process already holds.
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    budget = std::min(budget, static_cast<double>(limit.rlim_cur) - address_space_used());
  }
#endif
  return std::max(budget, 0.0);
}

bool fits_in_memory(double bytes) {
  // Reading /proc/meminfo costs tens of microseconds, more than a small
  // dimension's whole enumeration; below this an allocation that still
  // fails ends in the search's out-of-memory refusal all the same.
  constexpr double unchecked_bytes = 64.0 * 1024 * 1024;
  return bytes < unchecked_bytes || bytes <= memory_budget_bytes();
}

std::string gigabytes(double bytes) {
  return r_number(std::ceil(bytes / 1e7) / 100) + " GB";
}

void require_memory(double bytes, const std::string& what, const std::string& advice) {
  if (fits_in_memory(bytes)) return;
  const double budget = memory_budget_bytes();
  refuse("tekrin_too_large",
              what + " needs " + gigabytes(bytes) + ", more than the " +
                  r_number(std::floor(budget / 1e7) / 100) + " GB of memory available" +
                  (advice.empty() ? "" : "; " + advice));
}

}  // namespace tkr
