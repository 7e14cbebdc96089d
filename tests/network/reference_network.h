// The network builder as it was before the rewrite for speed and memory,
// kept in the tests as the reference: same PTGs, order, links and counts.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "actions/actions.h"
#include "reader/instance.h"

namespace reftest {

// The tables in their earlier shape: sets word-major, [w][d][k].
struct ReferenceNetwork {
    std::vector<uint32_t> PtgCountByDepth;
    std::vector<std::vector<std::vector<uint32_t>>> PtgActivities;
    std::vector<std::vector<uint32_t>> PtgLinkStart;
    std::vector<std::vector<uint32_t>> PtgLinkIndex;
    std::vector<std::vector<uint32_t>> PtgLinkDepth;
    std::vector<std::vector<std::array<uint32_t, 2>>> PtgLinkCounts;
    std::vector<std::vector<std::array<uint32_t, 2>>> PtgLinkCountsWork;
};

ReferenceNetwork buildReferenceNetwork(const npv::ProjectInstance& instance, const npv::ActionModel& actions);

}  // namespace reftest
