/*
 * Defines the process-wide data of one instance and the short overloads that hand it to the
 * library's functions of the same name.
 */
#include "holders/holders.h"

namespace npv {

ProjectInstance Instance;
ActionModel Actions;
PtgNetwork Network;
StateCounts Combinations;
double DiscountRate = 0.04;

void buildPtgLayout(uint32_t depth, uint32_t index, PtgLayout& layout) {
    // The added holders select the five-argument overload, so this is no recursion.
    buildPtgLayout(Instance, Network, depth, index, layout);
}

void countDownTargets(uint32_t depth, uint32_t index, std::vector<std::vector<std::array<uint32_t, 2>>>& linkCounts,
                      std::vector<PtgSlot>& released) {
    countDownTargets(Network, depth, index, linkCounts, released);
}

}  // namespace npv
