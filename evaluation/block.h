// The recurrence over one block of a PTG: the states (f, a) of one finished
// pattern f, every active mask a (see state_layout.h).
//
// The masks are taken in decreasing numeric order. A start from a leads to a
// strict superset of a, so to a larger mask of the same block; a completion
// leads to a block with one more finished position or into a target PTG,
// both evaluated before. So every value a state needs is stored when it is
// evaluated.
//
// Each state's value is the double computation of the subset walk, exactly:
// the waiting value sums the completions in ascending position order, and
// the best start is the largest fl(value(a | S) + cash(S)) over the
// non-empty idle subsets S. With K(b) = value(b) + cash(b) and G(b) the
// largest K over the supersets of b (b included), value(a | S) + cash(S) =
// K(a | S) - cash(a), and rounding is monotonic, so the best start is
// fl(max over idle j of G(a | j) - cash(a)): one read per idle position.
// That holds while every cash sum and every K(b) is exact in double: the
// PTG's cash flows must be exactly summable (PtgContext::cashExact) and each
// K(b) is checked by an error-free sum. From the first inexact K(b) on, the
// rest of the block (the masks below b, the only ones whose G could depend
// on it) walks every subset as the first form did.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "evaluation/state_layout.h"

namespace npv {

inline constexpr double kNoOptionValue = -999999999.0;

// The masks a block evaluates side by side (see BlockWork).
inline constexpr uint32_t kLaneBits = 3;
inline constexpr uint32_t kLanes = 1u << kLaneBits;
inline constexpr uint32_t kChunkBits = 4;
// Smaller blocks are taken mask by mask. (Lanes pay already at one group:
// the mask-by-mask form reads each completion's rank through its segments.)
inline constexpr uint32_t kLanePositions = kLaneBits;
static_assert(kLanePositions >= kLaneBits);

// Link j of the PTG: its target's states and where each position goes.
struct LinkTarget {
    const PtgStates* states = nullptr;
    std::array<int8_t, kMaxPositions> position{};  // [p]: position in the target; -1 when p leaves
};

// What every block of one PTG reads; built once per PTG, shared by threads.
struct PtgContext {
    uint32_t r = 0;
    uint32_t links = 0;
    double discountRate = 0.0;
    std::array<double, kMaxPositions> rate{};  // [p]: Rate of the activity at position p
    std::array<double, kMaxPositions> cash{};  // [p]: its CashFlow
    // Every cash flow a multiple of one power of two whose absolute values
    // sum below 2^53 of it: then every sum and difference of them is exact.
    bool cashExact = false;
    std::vector<uint32_t> leave;     // [j]: leave set of link j, a position mask
    // [c * links + j]: 1 when every activity new in c's target is in j's
    // target, so a later matching link j takes over from c.
    std::vector<uint8_t> replaces;
    std::vector<LinkTarget> target;  // [j]
    PtgStates* self = nullptr;
};

// Whether every sum and difference of the given cash flows is exact.
bool exactlySummable(const double* cash, uint32_t count);

// Whether the processor runs the AVX2 form of the lanes (evaluateBlock).
bool wideLanesSupported();

// One thread's working state for the block under evaluation; sized once,
// reused from block to block.
struct BlockWork {
    uint32_t f = 0;  // the finished pattern
    uint32_t k = 0;  // its non-finished positions
    uint32_t base = 0;
    std::array<uint32_t, kMaxPositions> position{};  // [i]: the i-th non-finished position
    std::array<double, kMaxPositions> rate{};        // [i]: by rank bit
    std::array<double, kMaxPositions> cash{};
    // Completion of rank bit i: the value of the next state is
    // next[i][nextBase[i] + t], t the active mask a mapped into the next
    // block by the segments segStart[i] .. segStart[i + 1] - 1, each moving
    // the bits of segMask rotated left by segRotate (at least two segments
    // a completion, some with no bits).
    std::array<const float*, kMaxPositions> next{};
    std::array<uint32_t, kMaxPositions> nextBase{};
    std::array<uint32_t, kMaxPositions + 1> segStart{};
    std::array<uint32_t, kMaxPositions * kMaxPositions> segMask{};
    std::array<uint8_t, kMaxPositions * kMaxPositions> segRotate{};
    // cash(a) as the sum of one entry per byte of a's rank bits (of those
    // from kLaneBits up in a block taken by lanes); exact when cashExact.
    std::array<std::array<double, 256>, 4> cashByte{};
    // Blocks of kLanePositions or more positions are taken kLanes masks at a
    // time: the masks that share every rank bit above the lowest kLaneBits,
    // lane s the one whose low bits are s. Set up with the cash tables.
    std::array<double, kLanes> laneLambda{};  // [s]: the rates of s's bits, summed in ascending order
    std::array<double, kLanes> laneCash{};    // [s]: cash(s)
    // [i][s]: the next state's rank of lane s's low bits on completion i;
    // bit i of `laneCanonical` when, for every s, that is s without bit i,
    // the bits above it moved down by one (i is below kLaneBits), or s.
    std::array<std::array<uint32_t, kLanes>, kMaxPositions> laneImage{};
    uint32_t laneCanonical = 0;
    // [i][b]: the next state's rank, on completion i, of the group bits b of
    // a chunk of groups (the lowest kChunkBits bits above the lanes').
    std::array<std::array<uint32_t, 1u << kChunkBits>, kMaxPositions> chunkRank{};
    std::array<uint32_t, kMaxPositions> chosen{};  // scratch: the link of each position
    std::array<uint16_t, kMaxPositions> idle{};    // scratch of the subset walk
    std::array<uint16_t, kMaxPositions> subset{};
    // The lanes in the form every x86-64 runs, also where the processor has
    // AVX2 (the tests compare the two forms).
    bool portable = !wideLanesSupported();
    // Every block mask by mask, as blocks of fewer than kLanePositions
    // are (tests compare the lanes with it).
    bool maskByMask = false;
    // [a]: G(a) of the block, or with `ranked` the mask that attains it.
    bool ranked = false;
    std::vector<double> reach;
    std::vector<uint32_t> reachedBy;
    // Where decisions are made (evaluateBlock with decisions, decideBlock):
    // per block state the mask attaining G by decideBlock's rule, and
    // (decideBlock only) G.
    std::vector<double> decideReach;
    std::vector<uint32_t> decideBy;
};

// Sets up block f of the PTG in `work`. Returns false when a completion
// leads to a state that is not admissible (the cut-procedure stop, raised by
// the caller outside any parallel region).
bool prepareBlock(const PtgContext& ptg, uint32_t f, BlockWork& work);

// Evaluates the prepared block into out[0 .. 2^k - 1]. Returns the number
// of its masks, the lowest ones, whose starts were walked subset by subset.
// With `decision`, also decision[0 .. 2^k - 1] as decideBlock gives them
// from the stored values, in the same pass (a second form of the loops:
// without it, the evaluation runs as it does alone).
uint64_t evaluateBlock(const PtgContext& ptg, BlockWork& work, float* out, uint32_t* decision = nullptr);

// The values a walk over the lowest `walked` masks of a block of k
// positions reads.
uint64_t walkLookups(uint32_t k, uint64_t walked);

// The decision of every state of the block evaluated into out[0 .. 2^k - 1]
// (prepared in `work`), by rank bits: decision[a] is the set S of idle rank
// bits to start in state a, 0 to wait. From the stored values, so that the
// decision's option gives the value stored: the best start when its value
// rounds to the stored float (or when nothing is active), else wait; the
// best start of a block taken through G is the superset b that attains
// G(a | j) for the lowest idle j of the largest G, where G(b) is K(b) unless
// some G(b | j) is strictly larger; in a block or past a mask that the walk
// takes, the first strictly best subset of the walk. The same values give
// the same decisions, whatever the threads. Waiting values are not taken.
void decideBlock(const PtgContext& ptg, BlockWork& work, const float* out, uint32_t* decision);

// The values evaluateBlock read in a block of k positions of which it
// walked the lowest `walked` masks (a figure for the benchmarks, counted
// here rather than in the kernel's loops): one a position for each mask
// taken through G (a completion of each active one, G through each idle one).
inline uint64_t blockLookups(uint32_t k, uint64_t walked) {
    const uint64_t reads = ((uint64_t{1} << k) - walked) * k;
    return walked == 0 ? reads : reads + walkLookups(k, walked);
}

// Walk over the non-empty subsets of m items, held as a stack of increasing
// indices subset[0 .. size-1]; start with the stack {0}. Each call moves to
// the next subset: kSubsetPushed when the index subset[size-1] joined,
// kSubsetAdvanced when m-1 left and the new top moved up by one (the index
// below it left, it joined), kSubsetDone when {m-1} was the last subset.
inline constexpr int kSubsetDone = 0;
inline constexpr int kSubsetPushed = 1;
inline constexpr int kSubsetAdvanced = 2;

inline int nextSubset(uint16_t* subset, uint32_t& size, uint32_t m) {
    const uint16_t top = subset[size - 1];
    if (top + 1u < m) {
        subset[size++] = static_cast<uint16_t>(top + 1u);
        return kSubsetPushed;
    }
    if (size == 1) return kSubsetDone;
    --size;
    ++subset[size - 1];
    return kSubsetAdvanced;
}

}  // namespace npv
