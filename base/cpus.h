// The CPUs the process may run on.
#pragma once

#include <cstdint>

namespace npv {

// Threads the process may run on (its CPU affinity), at least 1: the
// evaluation's threads when --threads is not given.
uint32_t availableThreads();

}  // namespace npv
