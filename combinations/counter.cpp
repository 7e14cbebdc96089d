#include "combinations/counter.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "base/console.h"
#include "base/cpus.h"
#include "base/stops.h"

namespace npv {

void stopTooManyCombinations() {
    std::fprintf(Console, "too much combinations");
    raiseStop("too much combinations");
}

namespace counting {

// The same source for every x86-64 processor, and for those with POPCNT
// and BMI: the same counts.
namespace portable {
#include "combinations/counter.inc"
}  // namespace portable

#ifdef NPV_WIDE_INSTRUCTIONS
NPV_WIDE_BEGIN
#include "combinations/counter.inc"
NPV_WIDE_END
#endif

}  // namespace counting

uint64_t countPtgStates(const PtgLayout& layout, uint64_t stopAt, CounterWork& work) {
#ifdef NPV_WIDE_INSTRUCTIONS
    if (!work.portableCode && wideInstructionsSupported()) return counting::wide::countStates(layout, stopAt, work);
#endif
    return counting::portable::countStates(layout, stopAt, work);
}

}  // namespace npv
