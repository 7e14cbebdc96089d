// PTG layout, combination counting and the memory check.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace npv {

// Activity list, positions and leave sets of one PTG.
struct PtgLayout {
    std::vector<uint16_t> activityList;  // [0] = r; [1..r] the activities, ascending
    std::vector<uint16_t> positionOf;    // per activity (n entries): its position
    std::vector<std::vector<uint8_t>> leaveFlags;  // [link][position]: 1 = not in the target
    std::vector<uint16_t> leaveCount;              // [link]: size of the leave set
};

// Fills `layout` for PTG (depth, index). activityList and positionOf are
// resized to n + 1 and n entries when smaller; positionOf entries of other
// activities keep their values.
void buildPtgLayout(uint32_t depth, uint32_t index, PtgLayout& layout);

// A PTG's place in the network.
struct PtgSlot {
    uint32_t depth = 0;
    uint32_t index = 0;
};

// The release rule, shared by the memory check's replay and the evaluation so
// that the peak the check predicts is the one the evaluation holds: PTG
// (depth, index) is done, so each of its links counts down its target's
// referrer count (entry [1] of `linkCounts`); a target whose count reaches 0
// had this PTG as its last referrer and is appended to `released`. Counts
// already at 0 stay there.
void countDownTargets(uint32_t depth, uint32_t index, std::vector<std::vector<std::array<uint32_t, 2>>>& linkCounts,
                      std::vector<PtgSlot>& released);

// Counts and their sums stop at 2^64 - 1 rather than wrap.
inline uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

struct CombinationTables {
    // [d][k]: admissible states of PTG (d, k); [0][0] = 0, [n-1][0] = 1.
    std::vector<std::vector<uint64_t>> CombinationCount;
    int32_t MemoryFits = 0;
    double PeakMemory = 0.0;
    double MemoryWeightedSum = 0.0;
    uint32_t PtgsInMemory = 0;
    uint32_t MaxPtgsInMemory = 0;
    double PtgsInMemoryWeightedSum = 0.0;
    double ParallelActivitySum = 0.0;
    uint16_t MaxParallelActivities = 0;
};

extern CombinationTables Combinations;

inline constexpr uint32_t kCombinationLimit = 4294967295u;

// Counts every PTG, replays the evaluation's release policy and checks the
// peak memory against Batch.MemoryLimitMB. Returns 1 when it fits, else 0.
uint16_t countCombinations();

// The profiling variant: stops the run with "too much combinations" when
// the count of one PTG reaches kCombinationLimit.
uint16_t countCombinationsWithLimit();

}  // namespace npv
