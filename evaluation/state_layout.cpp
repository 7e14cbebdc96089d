#include "evaluation/state_layout.h"

#include <array>
#include <bit>

namespace npv {

namespace {

inline uint32_t topBit(uint32_t x) { return 31u - static_cast<uint32_t>(std::countl_zero(x)); }

}  // namespace

uint32_t finishablePositions(uint32_t r, const std::vector<uint32_t>& leaveSets) {
    const uint32_t all = r == 32 ? ~0u : (1u << r) - 1u;
    uint32_t never = 0;  // positions that alone are a leave set
    for (const uint32_t leave : leaveSets)
        if (std::popcount(leave) == 1) never |= leave;
    return all & ~never;
}

uint64_t layOutBlocks(uint32_t r, const std::vector<uint32_t>& leaveSets, PtgStates& states) {
    states.r = r;
    states.finishable = finishablePositions(r, leaveSets);
    const uint32_t never = ~states.finishable;
    const uint32_t width = static_cast<uint32_t>(std::popcount(states.finishable));

    // The leave sets that can lie in a pattern at all, compressed, grouped by
    // their highest bit: a pattern holds a leave set exactly when the pattern
    // without its highest bit does, or a leave set ending at that bit is in it.
    std::array<uint32_t, kMaxPositions + 2> closingStart{};
    for (const uint32_t leave : leaveSets) {
        if (leave == 0 || (leave & never) != 0) continue;
        ++closingStart[topBit(compressBits(leave, states.finishable)) + 2];
    }
    for (uint32_t t = 2; t < closingStart.size(); ++t) closingStart[t] += closingStart[t - 1];
    std::vector<uint32_t> closing(closingStart.back());  // [closingStart[t] .. closingStart[t + 1]): ending at bit t
    for (const uint32_t leave : leaveSets) {
        if (leave == 0 || (leave & never) != 0) continue;
        const uint32_t packed = compressBits(leave, states.finishable);
        closing[closingStart[topBit(packed) + 1]++] = packed;
    }

    const uint64_t patterns = uint64_t{1} << width;
    states.blockOffset.assign(patterns, 0);
    states.values.clear();
    for (uint64_t g = 1; g < patterns; ++g) {
        const uint32_t pattern = static_cast<uint32_t>(g);
        const uint32_t top = topBit(pattern);
        bool blocked = states.blockOffset[pattern ^ (1u << top)] == kNoBlock;
        for (uint32_t i = closingStart[top]; i < closingStart[top + 1]; ++i)
            blocked = blocked || (pattern & closing[i]) == closing[i];
        if (blocked) states.blockOffset[pattern] = kNoBlock;
    }
    // The blocks of one level lie together, most finished level first, in
    // the order in which the evaluation takes them.
    uint64_t count = 0;
    for (uint32_t l = width + 1; l-- > 0;) {
        for (uint64_t g = (uint64_t{1} << l) - 1; g < patterns; g = nextPattern(static_cast<uint32_t>(g))) {
            uint32_t& offset = states.blockOffset[g];
            if (offset == kNoBlock) continue;
            // Offsets beyond 32 bits only arise past the memory check's
            // limit; the count then differs from the counter's and the run stops.
            offset = count < kNoBlock ? static_cast<uint32_t>(count) : kNoBlock - 1u;
            count += uint64_t{1} << (r - l);
            if (g == 0) break;
        }
    }
    return count;
}

}  // namespace npv
