// What the expansion works in: the transitions and merge candidates of a
// block of PTGs of one depth, and each thread's workspace.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bits.h"
#include "network/action_index.h"
#include "network/link_packing.h"
#include "network/network.h"

namespace npv::netbuild {

// A PTG to look up: its depth and the hash of its set.
struct Lookup {
    uint32_t depth;
    uint64_t hash;
};

// The transitions of PTGs of one depth: the target depth and set hash of
// each, its set at [move * W] of `sets`, PTG after PTG (those of the j-th
// PTG given end before end[j]).
struct Moves {
    using Move = Lookup;
    std::vector<Move> moves;
    std::vector<uint32_t> sets, end;
    std::vector<uint32_t> found;    // [move]: the index of its target's PTG, kNone until there is one
    std::vector<uint32_t> missing;  // the moves lookUpMoves did not find, in order
    // Made side by side (makeRound): [i] the block and place in `missing` of
    // the round's first move to the PTG of missing move i (i itself for the
    // first), block << 32 | place; and [t - d - 1] the PTGs the block makes
    // in depth t, then the index of the first.
    std::vector<uint64_t> firstAt;
    std::vector<uint32_t> madeInto;
    // The block's links, packed as a depth's (packLink), PTG after PTG: the
    // j-th PTG's end before linkEnd[j]; `spilled` by position in `links`.
    std::vector<uint32_t> links, linkEnd;
    std::vector<Spilled> spilled;
    uint32_t widest = 0;          // the largest index linked to
    uint32_t deepest = 0;         // the deepest depth linked to, once in its depth's table
    std::vector<Spilled> placed;  // those its depth's table keeps aside, by their place there
    // The block's merge candidates (see MergeCandidates), PTG after PTG:
    // candidateCount[j] of them for the j-th PTG given.
    std::vector<Move> candidates;
    std::vector<uint32_t> candidateSets;
    std::vector<uint16_t> candidateCount;
    // Where the block's links, link starts and candidates go in its depth's tables.
    size_t linkBase = 0, startBase = 0, candidateBase = 0;
    // [t - d - 1]: the block's candidates into depth t (of PTGs of depth d),
    // and where the first goes among those that wait for t.
    std::vector<uint32_t> into;
    std::vector<size_t> intoBase;

    void clear() {
        moves.clear();
        sets.clear();
        end.clear();
        found.clear();
        missing.clear();
        firstAt.clear();
        madeInto.clear();
        links.clear();
        linkEnd.clear();
        spilled.clear();
        widest = 0;
        placed.clear();
        candidates.clear();
        candidateSets.clear();
        candidateCount.clear();
        into.clear();
    }
};

// The finishing sets met at one PTG, by hash; cleared in constant time.
struct SeenSets {
    uint32_t setWords = 1, now = 0;
    size_t mask = 0;
    std::vector<uint32_t> stamp;
    std::vector<uint32_t> keys;  // [entry * setWords]: the set of an entry stamped `now`

    void reset(uint32_t words, uint32_t expected) {
        size_t size = 16;
        while (size < 2u * size_t{expected}) size *= 2;
        mask = size - 1;
        if (stamp.size() < size || setWords != words) {
            setWords = words;
            stamp.assign(std::max(size, stamp.size()), 0);
            keys.resize(stamp.size() * words);
            now = 0;
        }
        if (++now == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            now = 1;
        }
    }
    // False when `set` was met before.
    template <uint32_t kW>
    bool insert(const uint32_t* set, uint64_t hash) {
        const uint32_t words = kW != 0 ? kW : setWords;
        size_t at = hash & mask;
        for (; stamp[at] == now; at = (at + 1) & mask)
            if (equalSets(set, keys.data() + at * words, words)) return false;
        stamp[at] = now;
        std::copy_n(set, words, keys.data() + at * words);
        return true;
    }
};

// The finishing sets met at one PTG of at most 64 activities, as masks
// over its positions: one word a set. Cleared in constant time.
struct SeenMasks {
    uint32_t now = 0, bits = 4;
    std::vector<uint32_t> stamp;
    std::vector<Mask> keys;

    void reset(uint32_t expected) {
        bits = 4;
        while ((size_t{1} << bits) < 2u * size_t{expected}) ++bits;
        const size_t size = size_t{1} << bits;
        if (stamp.size() < size) {
            stamp.assign(size, 0);
            keys.resize(size);
            now = 0;
        }
        if (++now == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            now = 1;
        }
    }
    // False when `set` was met before.
    bool insert(Mask set) {
        const size_t mask = (size_t{1} << bits) - 1u;
        size_t at = static_cast<size_t>((set * 0x9E3779B97F4A7C15ull) >> (64u - bits));
        for (; stamp[at] == now; at = (at + 1) & mask)
            if (keys[at] == set) return false;
        stamp[at] = now;
        keys[at] = set;
        return true;
    }
};

// What one thread of the expansion works in, kept from PTG to PTG.
struct ExpandWorkspace {
    PtgScratch scratch;
    std::vector<uint32_t> finished, actions;
    Chosen chosen;
    std::vector<Mask> masks;
    std::vector<PtgSlot> mine;  // the links of one PTG
    // The merge candidates' work.
    std::vector<uint32_t> valid, nextA, finishingSet, rank;
    std::vector<Mask> finishingMask;
    SeenSets seen;
    SeenMasks seenMasks;

    explicit ExpandWorkspace(uint32_t words)
        : finished(words), nextA(words), finishingSet(words), rank(words), finishingMask(size_t{words} / 2u + 1u) {}
};

}  // namespace npv::netbuild
