// PTG networks written out by hand (or drawn at random) for the counter's
// tests, built by the production builder of networks from links.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "network/network.h"
#include "reader/instance.h"

namespace handnet {

struct Ptg {
    uint32_t depth;
    std::vector<uint32_t> activities;
};

struct Net {
    uint32_t n = 0;  // activities, dummies included; depths 0 .. n - 1
    // A PTG's index is its place among the PTGs of its depth in this list.
    std::vector<Ptg> ptgs;
    // (source, target) as places in `ptgs`; a PTG's links keep this order.
    std::vector<std::pair<uint32_t, uint32_t>> links;

    uint32_t add(uint32_t depth, std::vector<uint32_t> activities) {
        ptgs.push_back({depth, std::move(activities)});
        return static_cast<uint32_t>(ptgs.size() - 1);
    }
    void link(uint32_t from, uint32_t to) { links.emplace_back(from, to); }
    uint32_t indexOf(uint32_t place) const {
        uint32_t k = 0;
        for (uint32_t q = 0; q < place; ++q) k += ptgs[q].depth == ptgs[place].depth ? 1u : 0u;
        return k;
    }
};

// What the counter reads of a hand-made network: the instance's count and
// words (no durations nor cash flows) and the network.
struct Built {
    npv::ProjectInstance instance;
    npv::PtgNetwork network;
};

Built build(const Net& net);

// A network of n activities holding only the root {0} at depth 0 and the
// terminal {n - 1} at depth n - 1; their places come back in the arguments.
Net skeleton(uint32_t n, uint32_t& root, uint32_t& terminal);

}  // namespace handnet
