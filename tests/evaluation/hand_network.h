// Hand-made PTG networks for the evaluation tests, with combination counts
// and state codes from a brute-force enumeration.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "support/support.h"

namespace evaltest {

struct HandPtg {
    std::vector<uint32_t> activities;                   // 0-based activity numbers
    std::vector<std::pair<uint32_t, uint32_t>> links;  // (depth, index) of each target
};

struct HandNetwork {
    uint32_t n = 0;  // activities, dummies included
    std::vector<double> duration;
    std::vector<double> cashFlow;
    std::vector<std::vector<HandPtg>> depths;  // n entries; [d] = the PTGs of depth d
};

// Loads `net` into Instance, Network and Combinations (counts by brute force),
// with the discount rate set.
void install(const HandNetwork& net);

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
