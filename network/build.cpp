#include "network/network.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <malloc.h>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "base/bits.h"
#include "base/cpus.h"
#include "base/memory_guard.h"
#include "network/action_index.h"
#include "network/build_state.h"
#include "network/build_threads.h"
#include "network/compact_tables.h"
#include "network/expansion_work.h"
#include "network/link_packing.h"

namespace npv {
namespace netbuild {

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

}  // namespace netbuild

PtgNetwork buildPtgNetwork(const ProjectInstance& instance, const ActionModel& actions, const NetworkSettings& settings,
                           ThreadTeam* team) {
    ThreadTeam own;
    ThreadTeam& threads = team != nullptr ? *team : own;
#ifdef NPV_WIDE_INSTRUCTIONS
    if (!settings.portableCode && wideInstructionsSupported())
        return netbuild::wide::buildNetwork(instance, actions, settings, threads);
#endif
    return netbuild::portable::buildNetwork(instance, actions, settings, threads);
}

}  // namespace npv
