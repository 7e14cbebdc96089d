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
#include "network/round_making.h"

#ifdef NPV_WIDE_INSTRUCTIONS
#include <immintrin.h>
#endif

namespace npv {
namespace netbuild {

// The same source for every x86-64 processor, and for those with POPCNT
// and BMI: the same network.
namespace portable {
// One instruction on the processors the other build is for; a loop here, so
// the build asks for it only there (kOneExtract).
inline uint32_t extractBits(uint32_t bits, uint32_t within) { return extractBitsByLoop(bits, within); }
constexpr bool kOneExtract = false;
#include "network/build.inc"
}  // namespace portable

#ifdef NPV_WIDE_INSTRUCTIONS
NPV_WIDE_BEGIN
inline uint32_t extractBits(uint32_t bits, uint32_t within) { return _pext_u32(bits, within); }
constexpr bool kOneExtract = true;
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
