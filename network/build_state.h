// What the network build keeps while it runs: the PTGs of every depth with
// their set index and expansion links, and the merge candidates and merge
// links of every depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/memory_guard.h"
#include "network/action_index.h"
#include "network/link_packing.h"

namespace npv::netbuild {

// No PTG: a lookup that found none, a PTG not yet given its place.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The PTGs of one depth while the network is built.
struct DepthBuild {
    uint32_t count = 0;
    // The sets in index order, W words each: handed on as they are.
    std::vector<uint32_t> sets;
    // Open-addressed index by activity set, at most three quarters full: an
    // entry is k + 1 in its low bits (k + 1 < entries, so they hold it) and
    // high bits of the set's hash above them, so that a set is read only
    // where the hash bits agree; 0 is a free entry.
    std::vector<uint32_t> slots;
    size_t mask = 0;  // entries - 1
    // Expansion links, PTG after PTG: those of k are [linkStart[k],
    // linkStart[k + 1]). Their targets by depth and index while the network
    // is built; the numbers once it is handed on (handOnInOrder).
    std::vector<uint32_t> linkStart{0};
    PackedLinks links;
};

// The hash bits an entry keeps above the index bits of a table of mask + 1 entries.
inline uint32_t hashTag(uint64_t hash, size_t mask) {
    return static_cast<uint32_t>(hash >> 32) & ~static_cast<uint32_t>(mask);
}

// The merge links of PTGs of one depth, packed as its expansion links
// (packLink), PTG after PTG: count[j] of them for the j-th PTG given (at
// most one a merge action, so 16 bits hold it).
struct MergeLinks {
    std::vector<uint32_t> links;
    std::vector<Spilled> spilled;  // by position in `links`
    std::vector<uint16_t> count;
    uint32_t widest = 0;  // the largest index linked to

    void clear() {
        links.clear();
        spilled.clear();
        count.clear();
        widest = 0;
    }
};

// The merge links of one depth once they are its own, packed as its
// expansion links: count[k] of them for PTG k.
struct DepthMerge {
    PackedLinks links;
    std::vector<uint16_t> count;
};

// What a merge may add to the PTGs of one depth: the depth of the PTG
// each merge action that is no expansion transition leads to, PTG after PTG
// (count[j] of them for the j-th PTG), and that PTG's index once its depth
// is complete (`found`, kNone until then or when there is no such PTG).
// The depth's merge links follow once the last is looked up.
struct MergeCandidates {
    std::vector<uint32_t> depth, found;
    std::vector<uint16_t> count;
    uint32_t deepest = 0;  // the deepest target's depth

    bool empty() const { return depth.empty(); }
};

// The candidates that wait for one depth, with what their lookup needs:
// candidate `position` of source depth `source`, the hash of its target's
// set, the set at [i * W] of `sets`.
struct Awaiting {
    struct Entry {
        uint32_t source, position;
        uint64_t hash;
    };
    std::vector<Entry> entries;
    std::vector<uint32_t> sets;
};

// The whole build, one entry a depth in each table (n). A depth's index
// (its `slots`) lives until the depth is complete, that is every shallower
// depth expanded, since links only go deeper, and the candidates that wait
// for it are looked up; its PTGs' sets and links stay until they are
// handed on.
struct NetworkBuild {
    ActionSets actions;
    std::vector<DepthBuild> depth;
    MemoryGuard guard;
    uint64_t created = 0;  // PTGs so far, for the memory guard
    uint64_t mergeLinks = 0;  // for the memory guard too
    // [d]: the merge candidates of depth d while some wait, its merge links
    // (by discovery index) once none does.
    std::vector<MergeCandidates> candidates;
    std::vector<DepthMerge> merge;
    std::vector<Awaiting> awaiting;  // [t]: the candidates of target depth t
    std::vector<std::vector<uint32_t>> lastInto;  // [t]: the source depths whose deepest target is t
};

}  // namespace npv::netbuild
