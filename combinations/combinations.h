// PTG layout, combination counting and the memory check.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/threads.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv {

// Units: every count and memory figure of this phase is in states, not in
// bytes; statesInMB turns states into MB with the one rule for bytes a state.

// The evaluation holds a state as its code (4 bytes) and its value (a float,
// 4 bytes).
inline constexpr double kBytesPerState = 8.0;
inline constexpr double kBytesPerMB = 1048576.0;

inline double statesInMB(double states) { return states * kBytesPerState / kBytesPerMB; }

// The memory limit travels in bytes; the operator types it, and every
// message shows it, in whole MB.
inline constexpr uint64_t megabytesInBytes(uint64_t mb) { return mb << 20; }
inline constexpr uint64_t bytesInWholeMegabytes(uint64_t bytes) { return bytes >> 20; }

// The most activities of a PTG whose states the evaluation can code. A PTG
// of r activities has at least 2^r states, so any PTG past this is also too
// wide (kWideCount).
inline constexpr uint16_t kMaxCodableActivities = 31;

// Activity list, positions and leave sets of one PTG.
struct PtgLayout {
    std::vector<uint16_t> activityList;  // [0] = r; [1..r] the activities, ascending
    std::vector<uint16_t> positionOf;    // per activity (n entries): its position
    // Each link's leave flags (1 at the positions whose activities are not
    // in the target), a bit a flag: leaveWords = (r + 63) / 64 words at
    // [link * leaveWords], the bit sets the counter and the evaluation both
    // work with, made once here.
    uint32_t leaveWords = 0;
    std::vector<uint64_t> leaveFlags;
    std::vector<uint16_t> leaveCount;  // [link]: size of the leave set

    // The flag of link `link` at position p.
    bool leaveFlag(uint32_t link, uint32_t p) const {
        return (leaveFlags[size_t{link} * leaveWords + p / 64u] >> (p % 64u) & 1u) != 0;
    }
    // The positions below 64 of the link's leave set: all of them where r <= 64.
    uint64_t leaveLow(uint32_t link) const { return leaveWords == 0 ? 0 : leaveFlags[size_t{link} * leaveWords]; }
};

// Fills `layout` for PTG (depth, index) of `network`. activityList and
// positionOf are resized to n + 1 and n entries when smaller; positionOf
// entries of other activities keep their values. With `portableCode`, the
// code for every x86-64 processor even where the one built for POPCNT and
// BMI would run (the tests compare the two).
void buildPtgLayout(const ProjectInstance& instance, const PtgNetwork& network, uint32_t depth, uint32_t index,
                    PtgLayout& layout, bool portableCode = false);

// The release rule, shared by the memory check's replay and the evaluation so
// that the peak the check predicts is the one the evaluation holds: PTG
// (depth, index) of `network` is done, so each of its links counts down its
// target's referrer count (`referrers`, by PTG number: a copy of the
// network's PtgIncoming that the caller owns); a target whose count
// reaches 0 had this PTG as its last referrer and is appended to `released`.
// Counts already at 0 stay there.
void countDownTargets(const PtgNetwork& network, uint32_t depth, uint32_t index,
                      std::vector<uint32_t>& referrers, std::vector<PtgSlot>& released);

// Counts and their sums stop at 2^64 - 1 rather than wrap.
inline uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// What the memory check concludes of an instance.
enum class Verdict : uint8_t {
    Fits,        // the evaluation fits within the memory limit
    OverLimit,   // its peak exceeds the limit
    TooWide,     // a PTG has kWideCount states or more (the first is `wide`),
                 // which any PTG of more than kMaxCodableActivities has
};

// The counts of one instance's PTGs and what the evaluation would hold.
struct StateCounts {
    // [d][k]: admissible states of PTG (d, k); [0][0] = 0, [n-1][0] = 1.
    std::vector<std::vector<uint64_t>> CombinationCount;
    Verdict verdict = Verdict::OverLimit;
    PtgSlot wide;  // the first PTG of kWideCount states or more, if any
    // States held by the evaluation: at its peak, and summed over the PTGs
    // weighted by their states.
    double PeakMemory = 0.0;
    double MemoryWeightedSum = 0.0;
    // PTGs held: after the last PTG, at the most, and the weighted sum.
    uint32_t PtgsInMemory = 0;
    uint32_t MaxPtgsInMemory = 0;
    double PtgsInMemoryWeightedSum = 0.0;
    // Admissible states of all PTGs, stopping at 2^64 - 1.
    uint64_t CombinationTotal = 0;
    // Activities of the PTGs: summed and at the most.
    double ParallelActivitySum = 0.0;
    uint16_t MaxParallelActivities = 0;

    bool fits() const { return verdict == Verdict::Fits; }
};

inline constexpr uint32_t kCombinationLimit = 4294967295u;

// Counts every PTG of `network`, replays the evaluation's holding and
// release on a copy of its referrer counts (the network is not changed) and
// checks the peak against `memoryLimitBytes`: it fits when its figure in MB,
// single precision as MEM(MB)(EFF) shows it, is not above the limit's.
// The PTGs are counted on `team`'s threads when it runs some for a call for
// `threads` already (the network build's: started when a depth held more
// than one block), on this thread otherwise; the counts, figures and stops
// are the same either way.
StateCounts countStates(const ProjectInstance& instance, const PtgNetwork& network, uint64_t memoryLimitBytes,
                        ThreadTeam* team = nullptr, uint32_t threads = 1);

// The profiling variant: stops the run with "too much combinations" when
// the count of one PTG reaches kCombinationLimit.
StateCounts countStatesProfiling(const ProjectInstance& instance, const PtgNetwork& network,
                                 uint64_t memoryLimitBytes, ThreadTeam* team = nullptr, uint32_t threads = 1);

// One line on stderr saying why instance `instanceNumber` does not fit when
// it is too wide; nothing otherwise.
void explainVerdict(const StateCounts& counts, uint16_t instanceNumber);

}  // namespace npv
