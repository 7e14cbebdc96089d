// Process-wide holders of one instance's data, for the tests and the
// benchmarks that set up a phase's inputs by hand and read its outputs
// back. The programs hold these as locals of the batch loop.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "actions/actions.h"
#include "combinations/combinations.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv {

extern ProjectInstance Instance;
extern ActionModel Actions;
extern PtgNetwork Network;
extern StateCounts Combinations;
// The rate the reference evaluation and the hand-made networks use.
extern double DiscountRate;

// The layout and the release rule on the holders.
void buildPtgLayout(uint32_t depth, uint32_t index, PtgLayout& layout);
void countDownTargets(uint32_t depth, uint32_t index, std::vector<std::vector<std::array<uint32_t, 2>>>& linkCounts,
                      std::vector<PtgSlot>& released);

}  // namespace npv
