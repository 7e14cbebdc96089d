#include "hand_network.h"

#include "base/bits.h"
#include "network/network.h"
#include "reader/instance.h"

namespace handnet {

void install(const Net& net) {
    if (npv::BitPositionTable.entryStart.empty()) npv::buildBitPositionTable();
    const uint32_t n = net.n;
    const uint32_t words = npv::wordsForActivities(n);
    npv::Instance.ActivityCount = static_cast<uint16_t>(n);
    npv::Instance.WordsPerSet = static_cast<uint16_t>(words);

    auto& t = npv::Network;
    t = npv::PtgNetworkTables{};
    t.PtgCountByDepth.assign(n, 0);
    t.PtgActivities.assign(words, std::vector<std::vector<uint32_t>>(n));
    t.PtgLinkStart.assign(n, {0});
    t.PtgLinkIndex.assign(n, {});
    t.PtgLinkDepth.assign(n, {});
    t.PtgLinkCounts.assign(n, {});

    std::vector<uint32_t> incoming(net.ptgs.size(), 0);
    for (const auto& [from, to] : net.links) ++incoming[to];
    for (uint32_t d = 0; d < n; ++d) {
        for (uint32_t place = 0; place < net.ptgs.size(); ++place) {
            const Ptg& ptg = net.ptgs[place];
            if (ptg.depth != d) continue;
            ++t.PtgCountByDepth[d];
            for (auto& word : t.PtgActivities) word[d].push_back(0);
            for (uint32_t a : ptg.activities) t.PtgActivities[a / 32][d].back() |= npv::kBit[a % 32];
            uint32_t outgoing = 0;
            for (const auto& [from, to] : net.links) {
                if (from != place) continue;
                t.PtgLinkIndex[d].push_back(net.indexOf(to));
                t.PtgLinkDepth[d].push_back(net.ptgs[to].depth);
                ++outgoing;
            }
            t.PtgLinkStart[d].push_back(static_cast<uint32_t>(t.PtgLinkIndex[d].size()));
            t.PtgLinkCounts[d].push_back({outgoing, incoming[place]});
        }
    }
    t.PtgLinkCountsWork = t.PtgLinkCounts;
}

Net skeleton(uint32_t n, uint32_t& root, uint32_t& terminal) {
    Net net;
    net.n = n;
    root = net.add(0, {0});
    terminal = net.add(n - 1, {n - 1});
    return net;
}

}  // namespace handnet
