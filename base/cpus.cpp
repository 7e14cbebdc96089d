/*
 * Counts the CPUs in the process's affinity mask, falling back to 1 when the query fails, and
 * tests for x86-64-v3 support where that build exists.
 */
#include "base/cpus.h"

#include <sched.h>

namespace npv {

uint32_t availableThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<uint32_t>(count);
    }
    return 1;
}

bool wideInstructionsSupported() {
#ifdef NPV_WIDE_INSTRUCTIONS
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("x86-64-v3") != 0;
    }();
    return supported;
#else
    return false;
#endif
}

}  // namespace npv
