// Hand-made PTG networks for the evaluation tests, with combination counts
// and state codes from a brute-force enumeration.
#pragma once

#include <cstdint>
#include <vector>

#include "combinations/combinations.h"
#include "network/network.h"
#include "reader/instance.h"
#include "support/support.h"

namespace evaltest {

// Its activities (0-based) and the (depth, index) of each link's target.
using HandPtg = npv::PtgOfLinks;

struct HandNetwork {
    uint32_t n = 0;  // activities, dummies included
    std::vector<double> duration;
    std::vector<double> cashFlow;
    std::vector<std::vector<HandPtg>> depths;  // n entries; [d] = the PTGs of depth d
};

// What the evaluation takes of a hand-made network: the instance (counts,
// durations, rates, cash flows; no precedence tables), the network built
// from its links and the counts by brute force (no memory figures).
struct Built {
    npv::ProjectInstance instance;
    npv::PtgNetwork network;
    npv::StateCounts counts;
};

Built build(const HandNetwork& net);

// `project` through the production phases: the reader, the action model, the
// network builder and the counter (no memory limit to speak of).
Built buildThroughPhases(const npvtest::Network& project);

// `built` = build(net), loaded into the reference evaluation, which reads it
// in place: it must outlive the reference's use.
void buildForReference(const HandNetwork& net, Built& built);

// Every status vector of PTG (d, k) of `net` (3^r), filtered by the leave
// sets, as codes in decreasing order.
std::vector<uint32_t> admissibleCodes(const HandNetwork& net, uint32_t d, uint32_t k);

// A project of parallel chains between the dummies: chain i has length[i]
// activities, each the only predecessor of the next; the end dummy waits for
// every chain's last activity. `label` maps the chains' activities, taken
// chain after chain, to the activity numbers 1 .. n-2 (a permutation that
// numbers every chain upwards).
struct Chains {
    npvtest::Network project;
    HandNetwork network;
};
Chains parallelChains(const std::vector<uint32_t>& length, const std::vector<uint32_t>& label,
                      const std::vector<double>& duration, const std::vector<double>& cashFlow);

}  // namespace evaltest
