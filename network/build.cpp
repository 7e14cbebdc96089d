#include "network/network.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <malloc.h>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "base/bits.h"
#include "base/cpus.h"
#include "base/memory_guard.h"
#include "base/threads.h"

namespace npv {

// The same source for every x86-64 processor, and for those with POPCNT
// and BMI: the same network.
namespace portable {
#include "network/build.inc"
}  // namespace portable

#ifdef NPV_WIDE_INSTRUCTIONS
NPV_WIDE_BEGIN
#include "network/build.inc"
NPV_WIDE_END
#endif

PtgNetwork buildPtgNetwork(const InstanceTables& instance, const ActionModel& actions, const NetworkSettings& settings) {
#ifdef NPV_WIDE_INSTRUCTIONS
    if (!settings.portableCode && wideInstructionsSupported()) return wide::buildNetwork(instance, actions, settings);
#endif
    return portable::buildNetwork(instance, actions, settings);
}

}  // namespace npv
