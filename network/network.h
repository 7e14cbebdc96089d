// PTG network: PTGs addressed by (depth, index), their activity sets and links.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace npv {

struct PtgNetworkTables {
    std::vector<uint32_t> PtgCountByDepth;  // [d], n entries; may be 0
    // [w][d][k]: word w of the activity set of PTG (d, k).
    std::vector<std::vector<std::vector<uint32_t>>> PtgActivities;
    // The outgoing links of all PTGs of depth d, PTG after PTG: the links of
    // (d, k) are entries PtgLinkStart[d][k] .. PtgLinkStart[d][k + 1] - 1.
    // Expansion links come first, then merge links, each in creation order.
    std::vector<std::vector<uint32_t>> PtgLinkStart;  // [d], count + 1 entries
    std::vector<std::vector<uint32_t>> PtgLinkIndex;  // [d][link]: index of the target
    std::vector<std::vector<uint32_t>> PtgLinkDepth;  // [d][link]: depth of the target
    // [d][k]: {outgoing count, incoming count}. The counter consumes the
    // incoming counts of the Work copy, the evaluation those of the other.
    std::vector<std::vector<std::array<uint32_t, 2>>> PtgLinkCounts;
    std::vector<std::vector<std::array<uint32_t, 2>>> PtgLinkCountsWork;
};

extern PtgNetworkTables Network;

// Double outgoing links, counted only by the listing (trace on).
extern uint16_t DoubleLinkCount;

// Reads Actions and Instance; fills Network; writes the listing when
// Batch.QuietFlag is false.
void buildPtgNetwork();

}  // namespace npv
