/*
 * Groups a flat list of PTGs by depth and turns links between list places into the (depth, index)
 * pairs that networkFromLinks takes.
 */
#include "hand_network.h"

#include "base/bits.h"
#include "network/network.h"
#include "reader/instance.h"

namespace handnet {

Built build(const Net& net) {
    const uint32_t n = net.n;
    Built built;
    built.instance.ActivityCount = static_cast<uint16_t>(n);
    built.instance.WordsPerSet = static_cast<uint16_t>(npv::wordsForActivities(n));

    std::vector<std::vector<npv::PtgOfLinks>> depths(n);
    std::vector<uint32_t> indexOf(net.ptgs.size());
    for (uint32_t place = 0; place < net.ptgs.size(); ++place) {
        const Ptg& ptg = net.ptgs[place];
        indexOf[place] = static_cast<uint32_t>(depths[ptg.depth].size());
        depths[ptg.depth].push_back({ptg.activities, {}});
    }
    // Needs every PTG placed first, since a link may target one later in the list. If place 4 is
    // the second PTG at depth 2, a link to it is stored as (2, 1).
    for (const auto& [from, to] : net.links)
        depths[net.ptgs[from].depth][indexOf[from]].links.emplace_back(net.ptgs[to].depth, indexOf[to]);
    built.network = npv::networkFromLinks(n, depths);
    return built;
}

Net skeleton(uint32_t n, uint32_t& root, uint32_t& terminal) {
    Net net;
    net.n = n;
    root = net.add(0, {0});
    terminal = net.add(n - 1, {n - 1});
    return net;
}

}  // namespace handnet
