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
    std::vector<uint32_t> linkStart;    // [p] .. [p + 1] - 1: entries of position p in linkOf
    std::vector<uint16_t> linkOf;       // the links whose leave set holds the position
    std::vector<uint32_t> notFinished;  // [link]: leave-set members not Finished
    std::vector<uint8_t> status;        // [position]: Idle, Active or Finished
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
