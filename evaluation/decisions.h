// The recorded decisions of one PTG's states, held in the policy file's own
// form: `width` little-endian bytes a decision, in the order of the PTG's
// values. Held narrow from the start, the export writes them as they are.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace npv {

// The bytes a decision takes for PTGs of at most `maxActivities` activities:
// a decision has a bit per non-finished position.
inline constexpr uint32_t decisionWidth(uint32_t maxActivities) {
    return maxActivities <= 8 ? 1 : maxActivities <= 16 ? 2 : 4;
}

// Writes n decisions into `to`, `width` little-endian bytes each.
inline void narrowDecisions(uint8_t* to, const uint32_t* decision, uint64_t n, uint32_t width) {
    switch (width) {
        case 1:
            for (uint64_t i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(decision[i]);
            break;
        case 2:
            for (uint64_t i = 0; i < n; ++i) {
                to[2 * i] = static_cast<uint8_t>(decision[i]);
                to[2 * i + 1] = static_cast<uint8_t>(decision[i] >> 8);
            }
            break;
        default:
            for (uint64_t i = 0; i < n; ++i)
                for (uint32_t b = 0; b < width; ++b) *to++ = static_cast<uint8_t>(decision[i] >> (8 * b));
    }
}

struct PtgDecisions {
    uint32_t width = 1;  // 1, 2 or 4
    uint64_t count = 0;
    // count * width bytes; not zeroed, as every state's decision is stored.
    std::unique_ptr<uint8_t[]> bytes;

    void allocate(uint64_t states, uint32_t bytesEach) {
        width = bytesEach;
        count = states;
        bytes = std::make_unique_for_overwrite<uint8_t[]>(states * bytesEach);
    }
    uint64_t size() const { return count; }

    // Stores decisions [at, at + n) from their 32-bit form, narrowed.
    void store(uint64_t at, const uint32_t* decision, uint64_t n) {
        narrowDecisions(bytes.get() + at * width, decision, n, width);
    }

    uint32_t operator[](uint64_t i) const {
        uint32_t value = 0;
        for (uint32_t b = 0; b < width; ++b) value |= uint32_t{bytes[i * width + b]} << (8 * b);
        return value;
    }

    friend bool operator==(const PtgDecisions& x, const PtgDecisions& y) {
        return x.width == y.width && x.count == y.count &&
               (x.count == 0 || std::memcmp(x.bytes.get(), y.bytes.get(), x.count * x.width) == 0);
    }
};

}  // namespace npv
