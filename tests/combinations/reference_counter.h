// The per-combination walk the programs counted with before the sweep, kept
// as the reference the sweep is compared with (tests and counter_bench).
#pragma once

#include <cstdint>
#include <vector>

#include "combinations/combinations.h"

namespace npvwalk {

struct WalkWork {
    std::vector<uint32_t> lastMember;
    std::vector<uint32_t> closingStart;
    std::vector<uint64_t> closingRest;
    std::vector<uint64_t> finished;
    std::vector<uint64_t> active;
    uint64_t patterns = 0;  // finished patterns of positions 0 .. r - 3 visited by the last call
};

// Admissible states of the PTG (r >= 1), visited in descending order of
// their status vectors; writes "too much combinations" and stops the run as
// soon as the running count reaches `stopAt`.
uint64_t walkPtgStates(const npv::PtgLayout& layout, uint64_t stopAt, WalkWork& work);

}  // namespace npvwalk
