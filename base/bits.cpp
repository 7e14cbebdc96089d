/*
 * Lists and counts set members by table lookup on 16-bit halves instead of testing bits one at a
 * time. buildBitPositionTable must run first, since both readers use the shared table it fills.
 */
#include "base/bits.h"

namespace npv {

BitPositionTables BitPositionTable;

void buildBitPositionTable() {
    const uint32_t entries = kLowMask[16];
    BitPositionTable.entryStart.assign(entries, 0);
    BitPositionTable.values.clear();
    // One count per value plus the positions: each of the 16 bits is set in 32768 of the values,
    // so the appends never reallocate.
    BitPositionTable.values.reserve(entries + 16u * 32768u);
    std::array<uint16_t, 16> scratch{};
    for (uint32_t i = 0; i < entries; ++i) {
        // Entry i describes the value i + 1: for v = 5 it stores 2, 0, 2, the count and then the
        // positions.
        const uint32_t v = i + 1;
        uint16_t c = 0;
        for (uint16_t k = 0; k < 16; ++k) {
            if ((kBit[k] & v) == kBit[k]) scratch[c++] = k;
        }
        BitPositionTable.entryStart[i] = static_cast<uint32_t>(BitPositionTable.values.size());
        BitPositionTable.values.push_back(c);
        BitPositionTable.values.insert(BitPositionTable.values.end(), scratch.begin(), scratch.begin() + c);
    }
}

uint32_t listMembers(const uint32_t* set, uint32_t words, uint16_t* out) {
    uint32_t n = 0;
    for (uint32_t w = 0; w < words; ++w) {
        const uint32_t low = set[w] & kLowMask[16];
        // Zero has no entry in the table, so an empty half must be skipped.
        if (low != 0) {
            const uint16_t* e = BitPositionTable.entry(low);
            for (uint16_t t = 1; t <= e[0]; ++t) out[n++] = static_cast<uint16_t>(32u * w + e[t]);
        }
        const uint32_t high = set[w] >> 16;
        if (high != 0) {
            const uint16_t* e = BitPositionTable.entry(high);
            for (uint16_t t = 1; t <= e[0]; ++t) out[n++] = static_cast<uint16_t>(32u * w + 16u + e[t]);
        }
    }
    return n;
}

uint32_t countMembers(const uint32_t* set, uint32_t words) {
    uint32_t n = 0;
    for (uint32_t w = 0; w < words; ++w) {
        const uint32_t low = set[w] & kLowMask[16];
        if (low != 0) n += BitPositionTable.entry(low)[0];
        const uint32_t high = set[w] >> 16;
        if (high != 0) n += BitPositionTable.entry(high)[0];
    }
    return n;
}

}  // namespace npv
