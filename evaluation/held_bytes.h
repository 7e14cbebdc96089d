// The bytes the evaluation holds, as allocated: the values and index of
// every PTG held (their capacities) and the scratch of the blocks under
// evaluation.
//
// held is the sum of what was added and taken back, from any thread, and
// is never below 0; peak is the most it has been at once. A PTG's allowance
// is what the memory check counts for it while it is evaluated.
#pragma once

#include <atomic>
#include <cstdint>

#include "combinations/combinations.h"
#include "evaluation/block.h"
#include "evaluation/state_layout.h"

namespace npv {

class HeldBytes {
public:
    // Adds `bytes` (taken back when negative).
    void hold(int64_t bytes) {
        const uint64_t now = static_cast<uint64_t>(held_.fetch_add(bytes) + bytes);
        uint64_t peak = peak_.load();
        while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
        }
    }
    uint64_t peak() const { return peak_.load(); }

private:
    std::atomic<int64_t> held_{0};
    std::atomic<uint64_t> peak_{0};
};

inline uint64_t tableBytes(const PtgStates& states) {
    return 4 * static_cast<uint64_t>(states.values.capacity()) + 4 * static_cast<uint64_t>(states.blockOffset.capacity());
}

inline uint64_t scratchBytes(const BlockWork& work) {
    return 8 * static_cast<uint64_t>(work.reach.capacity()) + 4 * static_cast<uint64_t>(work.reachedBy.capacity());
}

// The bytes a PTG of `count` states may come to hold while it is evaluated,
// as the memory check counts it.
inline uint64_t allowance(uint64_t count) { return static_cast<uint64_t>(kBytesPerState) * count + 4; }

}  // namespace npv
