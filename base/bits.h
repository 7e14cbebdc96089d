// Bit masks and powers shared by every phase, and the layout of activity sets.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace npv {

// Single-bit masks: kBit[k] = 2^k. kBit[20] is the number of bytes per MB.
inline constexpr std::array<uint32_t, 32> kBit = [] {
    std::array<uint32_t, 32> t{};
    for (uint32_t k = 0; k < 32; ++k) t[k] = uint32_t{1} << k;
    return t;
}();

// Low-bit masks: kLowMask[k] = 2^k - 1. Entry 16 is the 16-bit mask and the
// size of every fixed block; entry 32 is the profiling counter's limit.
inline constexpr std::array<uint32_t, 33> kLowMask = [] {
    std::array<uint32_t, 33> t{};
    for (uint32_t k = 0; k < 32; ++k) t[k] = (uint32_t{1} << k) - 1u;
    t[32] = 0xFFFFFFFFu;
    return t;
}();

// Powers of three for the ternary state codes.
inline constexpr std::array<double, 32> kPow3 = [] {
    std::array<double, 32> t{};
    double v = 1.0;
    for (auto& e : t) { e = v; v *= 3.0; }
    return t;
}();

inline constexpr std::array<double, 31> kTwicePow3 = [] {
    std::array<double, 31> t{};
    double v = 2.0;
    for (auto& e : t) { e = v; v *= 3.0; }
    return t;
}();

// A word-major set table: row w holds word w of the set of every item.
using WordMajorTable = std::vector<std::vector<uint32_t>>;

inline uint32_t wordsForActivities(uint32_t activityCount) { return (activityCount + 31u) / 32u; }

// The bits of `bits` at the places of those of `within`, gathered from bit
// 0 up, by a loop: the portable copies' form of the one instruction (PEXT)
// the code for newer processors uses.
inline uint32_t extractBitsByLoop(uint32_t bits, uint32_t within) {
    uint32_t out = 0;
    for (uint32_t at = 0; within != 0; within &= within - 1u, ++at)
        out |= ((bits >> std::countr_zero(within)) & 1u) << at;
    return out;
}

// Operations on contiguous sets of `words` words, a whole word at a time.
inline bool equalSets(const uint32_t* x, const uint32_t* y, uint32_t words) {
    for (uint32_t w = 0; w < words; ++w)
        if (x[w] != y[w]) return false;
    return true;
}

// Also on sets of 64-bit words (the network's sets over a PTG's positions).
template <typename Word>
inline bool isSubset(const Word* x, const Word* y, uint32_t words) {
    for (uint32_t w = 0; w < words; ++w)
        if ((x[w] & ~y[w]) != 0) return false;
    return true;
}

// True when the two sets have a member in common.
template <typename Word>
inline bool meets(const Word* x, const Word* y, uint32_t words) {
    for (uint32_t w = 0; w < words; ++w)
        if ((x[w] & y[w]) != 0) return true;
    return false;
}

// A hash of the words of a set, for indexes by set: every word passes a
// multiply and a shift in turn, and the whole a final mix, so that the low
// bits (an open-addressed table's slot) and the high ones (the tag the
// network's set index keeps beside an entry) both depend on every word.
inline uint64_t hashSet(const uint32_t* set, uint32_t words) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint32_t w = 0; w < words; ++w) {
        h = (h ^ set[w]) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
}

// A cheaper hash for small tables that live for one step (the sets met at
// one PTG): the words' products are independent of each other, so they do
// not wait for one another as hashSet's do; the spread is poorer.
inline uint64_t quickHashSet(const uint32_t* set, uint32_t words) {
    uint64_t h = words;
    for (uint32_t w = 0; w < words; ++w) h ^= (uint64_t{set[w]} + w) * (0x9E3779B97F4A7C15ull + 2u * w);
    return h ^ (h >> 29);
}

// Members of a contiguous set of `words` words, ascending. Returns the
// number written to `out`.
inline uint32_t listMembers(const uint32_t* set, uint32_t words, uint16_t* out) {
    uint32_t n = 0;
    for (uint32_t w = 0; w < words; ++w) {
        for (uint32_t bits = set[w]; bits != 0; bits &= bits - 1u)
            out[n++] = static_cast<uint16_t>(32u * w + static_cast<uint32_t>(std::countr_zero(bits)));
    }
    return n;
}

// Number of members of a contiguous set.
template <typename Word>
inline uint32_t countMembers(const Word* set, uint32_t words) {
    uint32_t n = 0;
    for (uint32_t w = 0; w < words; ++w) n += static_cast<uint32_t>(std::popcount(set[w]));
    return n;
}

}  // namespace npv
