// PTG network: PTGs addressed by (depth, index), their activity sets and links.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "actions/actions.h"
#include "base/memory_guard.h"
#include "base/threads.h"
#include "reader/instance.h"

namespace npv {

// A PTG's place in the network: its depth and its index within the depth.
struct PtgSlot {
    uint32_t depth = 0;
    uint32_t index = 0;
    // By depth, then index: the order of the PTGs' numbers.
    auto operator<=>(const PtgSlot&) const = default;
};

// Links kept in 3 or 4 bytes, least significant first, read as one 4-byte
// load (a table of 3-byte links holds one byte more than they need).
inline uint32_t loadLinkBytes(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void storeLinkBytes(uint8_t* p, uint32_t value, uint32_t width) {
    for (uint32_t b = 0; b < width; ++b) p[b] = static_cast<uint8_t>(value >> (8u * b));
}

// The links of one depth: their targets' numbers, each kept as its
// difference from `base` in `width` bytes, least significant first: 3
// where every target of the depth lies within 2^24 numbers above the base
// (the next depth's first number in the builder's networks, the smallest
// target in one given by hand), 4 otherwise. One byte more than the links
// need follows a table of width 3, so that every link reads as one 4-byte
// load.
struct LinkTargets {
    std::vector<uint8_t> bytes;
    uint32_t count = 0, base = 0, width = 4, mask = 0xFFFFFFFFu;

    // A table of `links` links to numbers from `from` to `last`, all `from`.
    LinkTargets(size_t links, uint32_t from, uint32_t last);
    LinkTargets() = default;

    size_t size() const { return count; }
    uint32_t operator[](size_t l) const { return (loadLinkBytes(bytes.data() + l * width) & mask) + base; }
    void set(size_t l, uint32_t number) { storeLinkBytes(bytes.data() + l * width, number - base, width); }
    bool operator==(const LinkTargets&) const = default;
};

// The state graph of one instance. Invariants the later phases rely on:
// - the depth of a PTG is the number of activities finished when it is
//   entered; indices within a depth follow the order of creation;
// - depth 0 holds the root alone ({start dummy}), depth n - 1 the terminal
//   PTG alone ({end dummy}, no links); depth 1 holds one PTG; depths in
//   between may be empty;
// - PTG (d, k) has the number PtgFirst[d] + k: numbers run depth after
//   depth, so the terminal PTG has the last one (PtgFirst[n - 1]) and a
//   number below PtgFirst[d] is shallower than d;
// - every link goes deeper; no two PTGs of one depth have the same set and
//   no PTG links twice to one target (the builder's networks);
// - a PTG's incoming count is the number of links that name it.
// Read activity sets through activities() / activityWord() / hasActivity():
// their storage is the builder's business.
struct PtgNetwork {
    uint32_t Words = 0;                     // 32-bit words of an activity set
    std::vector<uint32_t> PtgCountByDepth;  // [d], n entries; may be 0
    // [d]: the number of PTG (d, 0); n + 1 entries, the last the number of PTGs.
    std::vector<uint32_t> PtgFirst;
    // [d][k * Words + w]: word w of the activity set of PTG (d, k).
    std::vector<std::vector<uint32_t>> PtgActivities;
    // The outgoing links of all PTGs of depth d, PTG after PTG: the links of
    // (d, k) are entries PtgLinkStart[d][k] .. PtgLinkStart[d][k + 1] - 1.
    // Expansion links come first, then merge links, each in creation order.
    std::vector<std::vector<uint32_t>> PtgLinkStart;   // [d], count + 1 entries
    std::vector<LinkTargets> PtgLinkTarget;            // [d][link]: number of the target
    // [number]: incoming links. The phases that count them down do so on
    // copies of their own.
    std::vector<uint32_t> PtgIncoming;
    // The depth of a number without a table per PTG: the depth of the first
    // number of each block of 2^DepthShift numbers; a depth starting within
    // the block is passed by a step or two (see depthOf).
    uint32_t DepthShift = 0;
    std::vector<uint32_t> DepthOfBlock;
    // Double outgoing links, counted by the trace (traceNetwork); 0 otherwise.
    uint16_t DoubleLinkCount = 0;

    uint32_t number(uint32_t d, uint32_t k) const { return PtgFirst[d] + k; }
    uint32_t ptgCount() const { return PtgFirst.empty() ? 0 : PtgFirst.back(); }
    uint64_t linkTotal() const {
        uint64_t links = 0;
        for (const std::vector<uint32_t>& starts : PtgLinkStart) links += starts.back();
        return links;
    }
    uint32_t depthOf(uint32_t number) const {
        uint32_t d = DepthOfBlock[number >> DepthShift];
        while (PtgFirst[d + 1] <= number) ++d;
        return d;
    }
    // The (depth, index) of a number.
    PtgSlot place(uint32_t number) const {
        const uint32_t d = depthOf(number);
        return {d, number - PtgFirst[d]};
    }
    uint32_t linkCount(uint32_t d, uint32_t k) const { return PtgLinkStart[d][k + 1] - PtgLinkStart[d][k]; }
    uint32_t incoming(uint32_t d, uint32_t k) const { return PtgIncoming[PtgFirst[d] + k]; }

    const uint32_t* activities(uint32_t d, uint32_t k) const {
        return PtgActivities[d].data() + size_t{k} * Words;
    }
    const uint32_t* activitiesOf(uint32_t number) const {
        const PtgSlot at = place(number);
        return activities(at.depth, at.index);
    }
    uint32_t activityWord(uint32_t w, uint32_t d, uint32_t k) const { return activities(d, k)[w]; }
    bool hasActivity(uint32_t a, uint32_t d, uint32_t k) const {
        return (activities(d, k)[a / 32u] >> (a % 32u) & 1u) != 0;
    }
};

// PTG numbers and link starts are 32-bit: a network holds at most kMostPtgs
// PTGs and a depth at most kMostLinksOfDepth links. The build stops before
// either would wrap, with "Too many PTGs in instance <N>: ..." or "Too many
// links of one depth in instance <N>: ..." (an InstanceStop).
inline constexpr uint64_t kMostPtgs = 0xFFFFFFFFu;
inline constexpr uint64_t kMostLinksOfDepth = 0xFFFFFFFFu;
[[noreturn]] void stopNumbering(bool links);
inline void checkPtgCount(uint64_t ptgs) {
    if (ptgs > kMostPtgs) [[unlikely]] stopNumbering(false);
}
inline void checkLinkCount(uint64_t linksOfDepth) {
    if (linksOfDepth > kMostLinksOfDepth) [[unlikely]] stopNumbering(true);
}

// Fills PtgFirst and the depth lookup from PtgCountByDepth.
void numberPtgs(PtgNetwork& network);

// How the network is built. The network is the same, byte for byte, for
// every setting.
struct NetworkSettings {
    // Threads of the build, at least 1: the PTGs of a depth are worked on
    // side by side (their transitions and merge candidates, the lookups,
    // their places in the network handed on), in blocks of `blockPtgs`
    // (at least 1).
    uint32_t threads = 1;
    uint32_t blockPtgs = 256;
    // The threads start when a depth first has more than one block, from
    // the run's team (ThreadTeam::start): as many as can, with
    // `keepFreeBytes` of address space kept out of their reach, and called
    // "<threadKind> threads" on stderr when fewer could start.
    uint64_t keepFreeBytes = 0;
    const char* threadKind = "network build";
    // The code for every x86-64 processor even where the one built for
    // POPCNT and BMI would run (the tests compare the two).
    bool portableCode = false;
    // The bits of a target's index in the build's 3-byte links, 2 to 23:
    // fewer reach their 4-byte form on small networks, more the links kept
    // aside for going deeper than the bits left tell (the tests try both).
    uint32_t linkIndexBits = 21;
    // The PTGs a round of blocks did not find are made side by side, sorted
    // by the top `partitionBits` bits of their sets' hash (0 to 16) into
    // partitions that tell their duplicates apart each on its own (the
    // tests try one partition and few).
    uint32_t partitionBits = 8;
    // The largest table, in words, of the merge actions each activity keeps
    // from finishing; past it each action's second-level set is asked (the
    // tests try both).
    size_t mostBlockedMergeWords = size_t{1} << 22;
    // The tables grow under it ("PTG network").
    MemoryGuard guard = {};
};

// Builds the network of `instance` from its action model: expansion from
// the root, then the merge links. Its threads come from `team` (without
// one, from a team of the build's own). Writes nothing.
PtgNetwork buildPtgNetwork(const ProjectInstance& instance, const ActionModel& actions,
                           const NetworkSettings& settings = {}, ThreadTeam* team = nullptr);

// A PTG given by hand: its activities (0-based) and its outgoing links as
// (depth, index) of each target, in list order.
struct PtgOfLinks {
    std::vector<uint32_t> activities;
    std::vector<PtgSlot> links;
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
