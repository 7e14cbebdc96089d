// Inside of the combination counter, open to the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "combinations/combinations.h"

namespace npv {

// A count reaching this cannot be held in the evaluation's 32-bit indices;
// such a PTG alone would need more than 32 GB.
inline constexpr uint64_t kWideCount = uint64_t{1} << 32;

// Never reached: the count of npveval has no stop.
inline constexpr uint64_t kNoCountStop = UINT64_MAX;

// A count of 2^64 or more is held as this.
inline constexpr uint64_t kSaturatedCount = UINT64_MAX;

// Working tables of the sweep, rebuilt per PTG and reused so that counting
// allocates nothing once they have grown.
struct CounterWork {
    // The leave sets that restrict anything: non-empty and holding no other
    // leave set, as bit sets of positions (setWords words each).
    std::vector<uint64_t> sets;
    std::vector<uint32_t> byPopcount;
    // Positions with equal memberships in those sets form a group.
    std::vector<uint64_t> membership;  // [position]: bit set of sets (linkWords words)
    std::vector<uint32_t> positionOrder;
    std::vector<uint32_t> groupSize;
    std::vector<uint32_t> groupStart;   // links of group g: groupLinks[groupStart[g] .. groupStart[g + 1] - 1]
    std::vector<uint32_t> groupLinks;
    std::vector<uint32_t> linkGroupsLeft;
    std::vector<uint8_t> linkOpen;
    std::vector<uint8_t> groupDone;
    std::vector<uint32_t> order;      // groups in sweep order
    std::vector<uint32_t> slotOf;     // [link]: its bit in a sweep state while open
    std::vector<uint32_t> freeSlots;
    // Per step of the sweep, as bit sets of slots (slotWords words each).
    std::vector<uint64_t> memberMask, openMask, closeMask;
    std::vector<uint8_t> finishedDead;
    // The sweep states and the table that merges their successors.
    std::vector<uint64_t> stateKeys, stateCounts, tableKeys, tableCounts, scratch;
    uint64_t sweepStates = 0;  // states the last call went through, all steps together
    // The code for every x86-64 processor even where the one built for
    // POPCNT and BMI would run (the tests compare the two).
    bool portableCode = false;
    // Counting side by side: a count reaching the stop sets stopReached
    // instead of stopping, and the caller stops in PTG order.
    bool holdStop = false;
    bool stopReached = false;
};

// Writes "too much combinations" and stops the run.
[[noreturn, gnu::cold, gnu::noinline]] void stopTooManyCombinations();

// Admissible states of the PTG described by `layout` (r >= 1), saturated
// at kSaturatedCount. Writes "too much combinations" and stops the run when
// the count reaches `stopAt`, unless work.holdStop (then it only sets
// work.stopReached; the count returned is then of no use).
uint64_t countPtgStates(const PtgLayout& layout, uint64_t stopAt, CounterWork& work);

// The whole pass into `counts`, which keeps what was counted when a stop
// ends it: counts, replays the evaluation's holding and release, checks
// memory. A count reaching `stopAt` stops the run; one reaching `unfitAt`
// fails the memory check. With `portableCode`, the layout and the count
// run the code for every x86-64 processor. `team` and `threads` as
// countStates takes them.
void countStatesInto(const ProjectInstance& instance, const PtgNetwork& network, uint64_t memoryLimitBytes,
                     uint64_t stopAt, uint64_t unfitAt, StateCounts& counts, bool portableCode = false,
                     ThreadTeam* team = nullptr, uint32_t threads = 1);

// Whether a peak of `peakStates` fits within `memoryLimitBytes`, compared in
// MB in single precision.
bool peakFitsMemoryLimit(double peakStates, uint64_t memoryLimitBytes);

}  // namespace npv
