// memory.cpp: refuse, before allocating, what the machine cannot hold.
#ifndef TEKRIN_MEMORY_H
#define TEKRIN_MEMORY_H

#include <string>

#include "base/conditions.h"

namespace tkr {

double memory_budget_bytes();
// Whether `bytes` fit in memory_budget_bytes(); small requests are taken as
// fitting without reading the system's figures.
bool fits_in_memory(double bytes);
std::string gigabytes(double bytes);
// Stops with "<what> needs N GB, more than the M GB of memory available; <advice>".
void require_memory(double bytes, const std::string& what, const std::string& advice);

}  // namespace tkr

#endif
