// The stored values of a PTG's states and the index that finds them.
//
// A state is (f, a): f the Finished positions, a the Active ones among the
// k = r - |f| others (the rest Idle). It is admissible exactly when no link
// with a non-empty leave set has its whole leave set in f; every split of
// the other positions into Idle and Active is. So every admissible f owns a
// block of 2^k values, and the value of (f, a) is
//     values[offset(f) + rank(a)],
// rank(a) being the bits of a taken over the non-finished positions in
// ascending order (bit i of the rank for the i-th non-finished position).
// A start moves within the block, to a larger rank; a completion moves to
// the block of f plus one position or into a target PTG.
//
// Offsets are indexed by f taken over the positions that can be Finished at
// all (one that alone is a link's leave set never is), so the index has at
// most 2^r entries: never more than the values, since the block of the empty
// f alone holds 2^r states.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/uninitialized_allocator.h"

namespace npv {

// The offset of a finished pattern that is not admissible.
inline constexpr uint32_t kNoBlock = UINT32_MAX;

// The most positions a PTG may have: its states then number 2^31 or more,
// and 2^32 states already fail the memory check.
inline constexpr uint32_t kMaxPositions = 31;

struct PtgStates {
    uint32_t r = 0;
    uint32_t finishable = 0;            // positions that can be Finished
    std::vector<uint32_t> blockOffset;  // [f compressed to `finishable`]
    std::vector<float, UninitializedAllocator<float>> values;
};

// The bits of x at the positions of mask, packed downwards in order; x must
// lie within mask. One step a bit of x: each goes to the number of mask's
// bits below it. (Forced inline: the block kernel's two forms, one for each
// kind of processor, take it into their own code.)
[[gnu::always_inline]] inline uint32_t compressBits(uint32_t x, uint32_t mask) {
    uint32_t out = 0;
    for (uint32_t rest = x; rest != 0; rest &= rest - 1) out |= 1u << std::popcount(mask & ((rest & (0u - rest)) - 1u));
    return out;
}

// The inverse: the low bits of x spread over the positions of mask.
inline uint32_t expandBits(uint32_t x, uint32_t mask) {
    uint32_t out = 0;
    for (uint32_t bit = 1; mask != 0; bit <<= 1) {
        const uint32_t low = mask & (0u - mask);
        if (x & bit) out |= low;
        mask ^= low;
    }
    return out;
}

// The next pattern with as many bits, in increasing numeric order (0 after
// the last one that fits in 32 bits; 0 stays 0).
inline uint64_t nextPattern(uint32_t x) {
    if (x == 0) return 0;
    const uint64_t t = uint64_t{x} | (x - 1u);
    return (t + 1) | (((~t & (t + 1)) - 1) >> (std::countr_zero(x) + 1));
}

// Offset of the block of finished pattern f (a position mask), or kNoBlock.
inline uint32_t blockOf(const PtgStates& states, uint32_t f) {
    if ((f & ~states.finishable) != 0) return kNoBlock;
    return states.blockOffset[compressBits(f, states.finishable)];
}

// The positions of a PTG of r positions that can be Finished at all: every
// one but those that alone are a link's leave set.
uint32_t finishablePositions(uint32_t r, const std::vector<uint32_t>& leaveSets);

// Lays out the blocks of a PTG of r positions (r <= kMaxPositions) whose
// links have the leave sets `leaveSets` (position masks; empty ones restrict
// nothing), level by level. Returns the number of admissible states;
// `values` is left empty.
uint64_t layOutBlocks(uint32_t r, const std::vector<uint32_t>& leaveSets, PtgStates& states);

}  // namespace npv
