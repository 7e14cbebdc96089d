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

// Flat per-position view of a PTG's leave sets, rebuilt per PTG and reused so
// that counting allocates nothing once the arrays have grown.
struct CounterWork {
    std::vector<uint32_t> lastMember;  // [link]: last position of its leave set; r when empty
    // The links whose leave set ends at position p, as the bit sets (words
    // of 64 positions each) of the rest of their leave sets: link entries
    // closingStart[p] .. closingStart[p + 1] - 1 of closingRest.
    std::vector<uint32_t> closingStart;
    std::vector<uint64_t> closingRest;
    // The status of every position but the last, as two bit sets; a
    // position in neither is Idle.
    std::vector<uint64_t> finished;
    std::vector<uint64_t> active;
};

// Admissible states of the PTG described by `layout` (r >= 1). Writes
// "too much combinations" and stops the run as soon as the count reaches
// `stopAt`.
uint64_t countPtgStates(const PtgLayout& layout, uint64_t stopAt, CounterWork& work);

// The whole pass: counts, replays the evaluation's holding and release,
// checks memory. A count reaching `stopAt` stops the run; one reaching
// `unfitAt` fails the memory check. Returns MemoryFits.
uint16_t countCombinationsWithin(uint64_t stopAt, uint64_t unfitAt);

// MemoryFits from PeakMemory and Batch.MemoryLimitMB, in single precision.
bool peakFitsMemoryLimit(double peakMemory);

}  // namespace npv
