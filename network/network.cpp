/*
 * Gives PTGs their running numbers, builds a network from links given by hand, counts double links
 * and prints a network as a listing. Numbering comes first: numberPtgs turns the counts by depth
 * into first numbers and a block table, after which a (depth, index) pair and a number convert
 * into each other. networkFromLinks depends on that order, as it stores each link as its target's
 * number; the double-link count and the listing read those numbers back.
 */
#include "network/network.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/bits.h"
#include "base/console.h"
#include "base/stops.h"

namespace npv {

namespace {

// `members` is the caller's buffer, reused from set to set. Activities count from 0 but print from
// 1.
void printPtgSet(const uint32_t* set, uint32_t words, std::vector<uint16_t>& members) {
    const uint32_t count = listMembers(set, words, members.data());
    for (uint32_t t = 0; t < count; ++t) std::fprintf(Console, "[%d]", members[t] + 1);
}

}  // namespace

// The message is handed on in two halves because the instance's number, not known here, goes
// between them.
void stopNumbering(bool links) {
    const std::string most = std::to_string(links ? kMostLinksOfDepth : kMostPtgs);
    throw InstanceStop{links ? "Too many links of one depth in instance " : "Too many PTGs in instance ",
                       ": more than " + most + ", the most that the network's 32-bit numbers count"};
}

void numberPtgs(PtgNetwork& network) {
    const std::vector<uint32_t>& count = network.PtgCountByDepth;
    const uint32_t n = static_cast<uint32_t>(count.size());
    network.PtgFirst.assign(n + 1u, 0);
    // Counts 1, 0, 3 give 0, 1, 1, 4: an empty depth shares its first number with the next. The
    // sums are 32-bit, so the counts must add up to at most kMostPtgs.
    for (uint32_t d = 0; d < n; ++d) network.PtgFirst[d + 1u] = network.PtgFirst[d] + count[d];
    const uint32_t total = network.PtgFirst[n];
    // About 16 blocks a depth: a lookup then mostly lands in its depth or
    // passes one start.
    uint32_t shift = 0;
    while ((uint64_t{total} >> shift) > 16u * uint64_t{n} + 16u) ++shift;
    // With 10 depths and 1000 PTGs the bound is 176, so the shift stops at 3 (1000 >> 3 is 125)
    // and the table gets 126 entries.
    network.DepthShift = shift;
    network.DepthOfBlock.assign((total >> shift) + 1u, 0);
    for (uint32_t b = 0, d = 0; b < network.DepthOfBlock.size(); ++b) {
        // Where the total is a multiple of the block size, the last block starts at the total
        // itself; the test d + 1 < n then keeps d at the last depth.
        const uint32_t first = b << shift;
        while (d + 1u < n && network.PtgFirst[d + 1u] <= first) ++d;
        network.DepthOfBlock[b] = d;
    }
}

// A spread of 0xFFFFFF still fits 3 bytes, one more takes 4. `mask` is derived from `width`, so
// `width` must stay declared before it.
LinkTargets::LinkTargets(size_t links, uint32_t from, uint32_t last)
    : count(static_cast<uint32_t>(links)), base(from), width(last - from <= 0xFFFFFFu ? 3u : 4u),
      mask(width == 3u ? 0xFFFFFFu : 0xFFFFFFFFu) {
    bytes.assign(links * width + (width == 3u ? 1u : 0u), 0);
}

PtgNetwork networkFromLinks(uint32_t activityCount, const std::vector<std::vector<PtgOfLinks>>& depths) {
    const uint32_t n = activityCount;
    const uint32_t words = wordsForActivities(n);
    PtgNetwork network;
    network.Words = words;
    network.PtgCountByDepth.assign(n, 0);
    for (uint32_t d = 0; d < n && d < depths.size(); ++d)
        network.PtgCountByDepth[d] = static_cast<uint32_t>(depths[d].size());
    // Must precede the loop over the links: number() reads PtgFirst of the target's depth, which
    // may lie further down.
    numberPtgs(network);
    network.PtgActivities.assign(n, {});
    network.PtgLinkStart.assign(n, {0});
    network.PtgLinkTarget.assign(n, {});
    network.PtgIncoming.assign(network.ptgCount(), 0);
    std::vector<uint32_t> targets;
    for (uint32_t d = 0; d < n && d < depths.size(); ++d) {
        network.PtgActivities[d].assign(depths[d].size() * size_t{words}, 0);
        targets.clear();
        for (uint32_t k = 0; k < depths[d].size(); ++k) {
            const PtgOfLinks& ptg = depths[d][k];
            uint32_t* set = network.PtgActivities[d].data() + size_t{k} * words;
            for (uint32_t a : ptg.activities) set[a / 32u] |= kBit[a % 32u];
            for (const auto& [td, tk] : ptg.links) {
                const uint32_t target = network.number(td, tk);
                targets.push_back(target);
                ++network.PtgIncoming[target];
            }
            network.PtgLinkStart[d].push_back(static_cast<uint32_t>(targets.size()));
        }
        // A network given by hand may link anywhere.
        const auto [low, high] = std::minmax_element(targets.begin(), targets.end());
        LinkTargets& links = network.PtgLinkTarget[d];
        // Without targets, `low` and `high` are end iterators and must not be read. Targets 5 and
        // 9 are stored as 0 and 4 above base 5.
        links = targets.empty() ? LinkTargets{} : LinkTargets(targets.size(), *low, *high);
        for (size_t l = 0; l < targets.size(); ++l) links.set(l, targets[l]);
    }
    network.DoubleLinkCount = countDoubleLinks(network);
    return network;
}

// Compares the links of one PTG pair by pair, so a target named three times counts as 3, not 2.
uint16_t countDoubleLinks(const PtgNetwork& network) {
    uint16_t doubles = 0;
    for (size_t d = 0; d < network.PtgLinkStart.size(); ++d) {
        const std::vector<uint32_t>& start = network.PtgLinkStart[d];
        const LinkTargets& target = network.PtgLinkTarget[d];
        for (size_t k = 0; k + 1 < start.size(); ++k)
            for (uint32_t i = start[k]; i < start[k + 1]; ++i)
                for (uint32_t j = i + 1; j < start[k + 1]; ++j)
                    if (target[i] == target[j]) ++doubles;
    }
    return doubles;
}

void traceNetwork(PtgNetwork& network) {
    network.DoubleLinkCount = countDoubleLinks(network);
    const uint32_t n = static_cast<uint32_t>(network.PtgCountByDepth.size());
    // Room for a set with every bit of its words in use.
    std::vector<uint16_t> members(32u * network.Words);
    uint16_t ptgSum = 0, linkSum = 0;  // as the 16-bit figures of the listing
    std::fprintf(Console, "\n");
    for (uint32_t d = 0; d < n; ++d) {
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) {
            const uint32_t out = network.linkCount(d, k);
            std::fprintf(Console, "\n");
            std::fprintf(Console, "DEPTH: %u -*- PTG: %u -*- LINKS: IN[%u] OUT[%u] -*- Activities: \n", d, k,
                         network.incoming(d, k), out);
            printPtgSet(network.activities(d, k), network.Words, members);
            std::fprintf(Console, "\n");
            std::fprintf(Console, "LINKED PTGs:");
            std::fprintf(Console, "\n");
            for (uint32_t i = network.PtgLinkStart[d][k]; i < network.PtgLinkStart[d][k + 1u]; ++i) {
                printPtgSet(network.activitiesOf(network.PtgLinkTarget[d][i]), network.Words, members);
                std::fprintf(Console, "\n");
            }
            linkSum = static_cast<uint16_t>(linkSum + out);
        }
        // Kept modulo 65536: 70000 PTGs are listed as 4464.
        ptgSum = static_cast<uint16_t>(ptgSum + network.PtgCountByDepth[d]);
        std::fprintf(Console, "\n");
    }
    std::fprintf(Console, "\n");
    std::fprintf(Console, "THERE ARE %d DOUBLE OUTGOING LINKS", network.DoubleLinkCount);
    std::fprintf(Console, "\n");
    std::fprintf(Console, "\n");
    std::fprintf(Console, "NR OF PTGS: %d", ptgSum);
    std::fprintf(Console, "\n");
    std::fprintf(Console, "NR OF OUTGOING LINKS: %d", linkSum);
    std::fprintf(Console, "\n");
}

}  // namespace npv
