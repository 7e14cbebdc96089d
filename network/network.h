// PTG network: PTGs addressed by (depth, index), their activity sets and links.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "actions/actions.h"
#include "reader/instance.h"

namespace npv {

// The state graph of one instance. Invariants the later phases rely on:
// - the depth of a PTG is the number of activities finished when it is
//   entered; indices within a depth follow the order of creation;
// - depth 0 holds the root alone ({start dummy}), depth n - 1 the terminal
//   PTG alone ({end dummy}, no links); depth 1 holds one PTG; depths in
//   between may be empty;
// - every link goes deeper; no two PTGs of one depth have the same set and
//   no PTG links twice to one target (the builder's networks);
// - a PTG's incoming count is the number of links that name it.
// Read activity sets through activities() / activityWord() / hasActivity():
// their storage is the builder's business.
struct PtgNetwork {
    uint32_t Words = 0;                     // 32-bit words of an activity set
    std::vector<uint32_t> PtgCountByDepth;  // [d], n entries; may be 0
    // [d][k * Words + w]: word w of the activity set of PTG (d, k).
    std::vector<std::vector<uint32_t>> PtgActivities;
    // The outgoing links of all PTGs of depth d, PTG after PTG: the links of
    // (d, k) are entries PtgLinkStart[d][k] .. PtgLinkStart[d][k + 1] - 1.
    // Expansion links come first, then merge links, each in creation order.
    std::vector<std::vector<uint32_t>> PtgLinkStart;  // [d], count + 1 entries
    std::vector<std::vector<uint32_t>> PtgLinkIndex;  // [d][link]: index of the target
    std::vector<std::vector<uint16_t>> PtgLinkDepth;  // [d][link]: depth of the target
    // [d][k]: {outgoing count, incoming count}. The phases that count the
    // incoming links down do so on copies of their own.
    std::vector<std::vector<std::array<uint32_t, 2>>> PtgLinkCounts;
    // Double outgoing links, counted by the trace (traceNetwork); 0 otherwise.
    uint16_t DoubleLinkCount = 0;

    const uint32_t* activities(uint32_t d, uint32_t k) const {
        return PtgActivities[d].data() + size_t{k} * Words;
    }
    uint32_t activityWord(uint32_t w, uint32_t d, uint32_t k) const { return activities(d, k)[w]; }
    bool hasActivity(uint32_t a, uint32_t d, uint32_t k) const {
        return (activities(d, k)[a / 32u] >> (a % 32u) & 1u) != 0;
    }
};

// The earlier name, while callers move over.
using PtgNetworkTables = PtgNetwork;

// How the network is built. The network is the same, byte for byte, for
// every setting.
struct NetworkSettings {
    // Threads of the merge pass, at least 1: the PTGs of a depth are worked
    // on side by side, in blocks of `blockPtgs` (at least 1).
    uint32_t threads = 1;
    uint32_t blockPtgs = 256;
    // Called once, when a depth first has more than one block, to start the
    // threads: returns how many could be, the caller's own among them,
    // keeping `keepFreeBytes` of address space out of their reach. Null:
    // all of them start.
    uint32_t (*startThreads)(uint32_t threads, uint64_t keepFreeBytes) = nullptr;
    uint64_t keepFreeBytes = 0;
};

// Builds the network of `instance` from its action model: expansion from
// the root, then the merge links. Grows under the memory guard ("PTG
// network"). Writes nothing.
PtgNetwork buildPtgNetwork(const InstanceTables& instance, const ActionModel& actions,
                           const NetworkSettings& settings = {});

// A PTG given by hand: its activities (0-based) and its outgoing links as
// (depth, index) of each target, in list order.
struct PtgOfLinks {
    std::vector<uint32_t> activities;
    std::vector<std::pair<uint32_t, uint32_t>> links;
};

// The network of `activityCount` activities whose depth d holds the PTGs
// depths[d] (indices in list order); incoming counts follow from the links.
PtgNetwork networkFromLinks(uint32_t activityCount, const std::vector<std::vector<PtgOfLinks>>& depths);

// Double outgoing links of a network: pairs of links of one PTG to one target.
uint16_t countDoubleLinks(const PtgNetwork& network);

// The trace: counts the double links into the network and prints the
// listing on the console.
void traceNetwork(PtgNetwork& network);

}  // namespace npv
