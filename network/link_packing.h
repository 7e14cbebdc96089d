// The network build's links while their targets have no numbers yet: by
// depth and index, packed in 32 bits in a round's blocks and in 3 or 4
// bytes once they are their depth's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/uninitialized_allocator.h"
#include "network/compact_tables.h"
#include "network/network.h"

namespace npv::netbuild {

// A link kept aside: its place in its table and its target in full. A
// table's spilled links are kept in the order of their places.
struct Spilled {
    uint32_t position, depth, index;
};

// A link from depth d packed into 32 bits: how much deeper its target lies
// (1 to 30) above kIndexBits bits of its index. The numbers are not known
// before the expansion ends, and a depth and an index side by side would
// take half as much again.
constexpr uint32_t kIndexBits = 27;
constexpr uint32_t kSpilled = 31u << kIndexBits;  // a link kept in `spilled`

inline void packLink(std::vector<uint32_t>& links, std::vector<Spilled>& spilled, uint32_t d, uint32_t depth,
                     uint32_t index) {
    const uint32_t deeper = depth - d;
    if (deeper < 31u && index < (uint32_t{1} << kIndexBits)) {
        links.push_back(deeper << kIndexBits | index);
        return;
    }
    spilled.push_back({static_cast<uint32_t>(links.size()), depth, index});
    links.push_back(kSpilled);
}

// Whether `targets` (the links of one PTG so far) holds `target`.
inline bool listed(const std::vector<PtgSlot>& targets, PtgSlot target) {
    bool there = false;
    for (const PtgSlot& t : targets) there = there || (t.index == target.index && t.depth == target.depth);
    return there;
}

// The links of one depth d once they are its own, most of the build's
// memory (a round's blocks pack theirs in 32 bits, packLink): 3 bytes a
// link, the target's index in the low `indexBits` bits (21 unless the
// settings say otherwise) and how much deeper it lies, less one, above
// them (kSpilled3 for one kept in `spilled`, as is any that goes deeper
// than those bits tell: 8 depths); packLink's 4 bytes once some index
// needs more bits. Least significant byte first, with one byte more where
// 3 a link, so that each link reads as one 4-byte load.
constexpr uint32_t kSpilled3 = 0xFFFFFFu;

struct PackedLinks {
    std::vector<uint8_t, UninitializedAllocator<uint8_t>> bytes;  // room made by growLinks, then filled
    std::vector<Spilled> spilled;  // by position
    size_t count = 0;
    uint32_t width = 3, indexBits = 21;
    uint32_t deepest = 0;  // the deepest depth linked to

    size_t size() const { return count; }
    uint32_t code(size_t l) const {
        const uint32_t v = loadLinkBytes(bytes.data() + l * width);
        return width == 3u ? v & 0xFFFFFFu : v;
    }
    // A 3-byte link not kept aside: how much deeper its target lies, and its index.
    PtgSlot unpackThree(uint32_t link) const {
        return {1u + (link >> indexBits), link & ((uint32_t{1} << indexBits) - 1u)};
    }
    void write(size_t l, uint32_t link) { storeLinkBytes(bytes.data() + l * width, link, width); }
    // Whether 3 bytes hold links whose largest index is `widest`.
    bool fitsThree(uint32_t widest) const { return widest < (uint32_t{1} << indexBits) - 1u; }
    size_t heldBytes() const { return bytes.capacity() + sizeof(Spilled) * spilled.capacity(); }
    void shrink() {
        shrinkToSize(bytes);
        shrinkToSize(spilled);
    }
};

}  // namespace npv::netbuild
