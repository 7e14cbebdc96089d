#include "evaluation/block.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/cpus.h"

// The lanes a second time for AVX2 processors.
#ifdef NPV_WIDE_INSTRUCTIONS
#define NPV_WIDE_LANES 1
#include <immintrin.h>
#endif

namespace npv {

namespace {

#define NPV_INLINE [[gnu::always_inline]] inline

NPV_INLINE uint32_t lowBit(uint32_t x) { return static_cast<uint32_t>(std::countr_zero(x)); }

// Whether a + b, rounded to s, was exact: the classic two-sum error is 0.
inline bool sumIsExact(double a, double b, double s) {
    const double bPart = s - a;
    const double aPart = s - bPart;
    return (a - aPart) + (b - bPart) == 0.0;
}

// cash(a) in a block taken mask by mask.
inline double cashOf(const BlockWork& w, uint32_t a) {
    double c = w.cashByte[0][a & 255u];
    if (w.k > 8) c += w.cashByte[1][(a >> 8) & 255u];
    if (w.k > 16) c += w.cashByte[2][(a >> 16) & 255u];
    if (w.k > 24) c += w.cashByte[3][a >> 24];
    return c;
}

// cash(a) of the group bits of a (those from kLaneBits up), in a block of
// kLanePositions positions or more.
inline double groupCashOf(const BlockWork& w, uint32_t a) {
    const uint32_t g = a >> kLaneBits;
    double c = w.cashByte[0][g & 255u];
    if (w.k > kLaneBits + 8) c += w.cashByte[1][(g >> 8) & 255u];
    if (w.k > kLaneBits + 16) c += w.cashByte[2][(g >> 16) & 255u];
    if (w.k > kLaneBits + 24) c += w.cashByte[3][g >> 24];
    return c;
}

// The rank in the next block of the active mask a on completion of rank bit
// i (bit i of a itself is not mapped).
NPV_INLINE uint32_t nextRank(const BlockWork& w, uint32_t i, uint32_t a) {
    const uint32_t s = w.segStart[i];
    uint32_t t = std::rotl(a & w.segMask[s], w.segRotate[s]) | std::rotl(a & w.segMask[s + 1], w.segRotate[s + 1]);
    for (uint32_t e = s + 2; e < w.segStart[i + 1]; ++e) t |= std::rotl(a & w.segMask[e], w.segRotate[e]);
    return t;
}

// Expected discounted value of waiting from active mask a (not empty).
inline double waitValue(const BlockWork& w, uint32_t a, double rho) {
    double lambda = 0.0;
    for (uint32_t rest = a; rest != 0; rest &= rest - 1) lambda += w.rate[lowBit(rest)];
    const double h = lambda / (lambda + rho);
    double sum = 0.0;
    for (uint32_t rest = a; rest != 0; rest &= rest - 1) {
        const uint32_t i = lowBit(rest);
        const uint32_t t = nextRank(w, i, a);
        const double share = w.rate[i] / lambda;
        sum += (share * h) * static_cast<double>(w.next[i][w.nextBase[i] + t]);
    }
    return sum;
}

// The best start from a by the walk over every non-empty idle subset, with
// the running cash sum of the first form; with Choose, its subset (the
// first of the best) in `chosen`.
template <bool Choose = false>
inline double walkStarts(BlockWork& w, const float* out, uint32_t a, uint32_t idleMask, uint32_t* chosen = nullptr) {
    uint16_t* idle = w.idle.data();
    uint32_t m = 0;
    for (uint32_t rest = idleMask; rest != 0; rest &= rest - 1) idle[m++] = static_cast<uint16_t>(lowBit(rest));
    uint16_t* subset = w.subset.data();
    uint32_t size = 1;
    subset[0] = 0;
    uint32_t s = 1u << idle[0];
    double cash = 0.0;
    cash += w.cash[idle[0]];
    double best = -std::numeric_limits<double>::infinity();
    for (;;) {
        const double v = static_cast<double>(out[a | s]) + cash;
        if constexpr (Choose) {
            if (v > best) *chosen = s;
        }
        if (v > best) best = v;
        const int step = nextSubset(subset, size, m);
        if (step == kSubsetDone) break;
        if (step == kSubsetPushed) {
            const uint32_t joined = idle[subset[size - 1]];
            s |= 1u << joined;
            cash += w.cash[joined];
        } else {
            const uint32_t gone = idle[m - 1];
            s ^= 1u << gone;
            cash -= w.cash[gone];
            const uint32_t moved = idle[subset[size - 1] - 1u];
            s ^= 1u << moved;
            cash -= w.cash[moved];
            const uint32_t joined = idle[subset[size - 1]];
            s |= 1u << joined;
            cash += w.cash[joined];
        }
    }
    return best;
}

// The largest mask of the group whose value + cash is not exact, from the
// stored values (cold: at most once a block).
[[gnu::cold, gnu::noinline]] uint32_t firstInexact(const BlockWork& w, const float* out, uint32_t high, double cashHigh) {
    for (uint32_t s = kLanes; s-- > 0;) {
        const double value = static_cast<double>(out[high | s]);
        const double cash = cashHigh + w.laneCash[s];
        if (!sumIsExact(value, cash, value + cash)) return high | s;
    }
    return high;  // not reached: some sum of the group was inexact
}

}  // namespace

bool wideLanesSupported() { return wideInstructionsSupported(); }

namespace {

// c = odd * 2^exponent with odd odd (odd 0 for a zero), read from its bits.
struct Dyadic {
    uint64_t odd = 0;
    int exponent = 0;
    bool finite = true;
};

Dyadic dyadicOf(double c) {
    constexpr uint64_t kMantissa = (uint64_t{1} << 52) - 1u;
    const uint64_t bits = std::bit_cast<uint64_t>(c);
    const int biased = static_cast<int>((bits >> 52) & 0x7ffu);
    if (biased == 0x7ff) return {0, 0, false};
    const uint64_t significand = biased == 0 ? bits & kMantissa : (bits & kMantissa) | (kMantissa + 1u);
    if (significand == 0) return {};
    const int zeros = std::countr_zero(significand);
    return {significand >> zeros, (biased == 0 ? -1074 : biased - 1075) + zeros, true};
}

}  // namespace

bool exactlySummable(const double* cash, uint32_t count) {
    int grain = std::numeric_limits<int>::max();
    for (uint32_t i = 0; i < count; ++i) {
        const Dyadic d = dyadicOf(cash[i]);
        if (!d.finite) return false;
        if (d.odd != 0 && d.exponent < grain) grain = d.exponent;
    }
    if (grain == std::numeric_limits<int>::max()) return true;
    // Multiples of 2^grain whose absolute values sum below 2^53 of it: every
    // partial sum, with any signs, is such a multiple and representable.
    constexpr uint64_t kLimit = uint64_t{1} << 53;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Dyadic d = dyadicOf(cash[i]);
        if (d.odd == 0) continue;
        const int shift = d.exponent - grain;
        if (shift >= 53 || (d.odd >> (53 - shift)) != 0) return false;  // odd * 2^shift >= 2^53
        total += d.odd << shift;
        if (total >= kLimit) return false;
    }
    return true;
}

// The same source for every x86-64 processor, and for those with AVX2 (no
// fused multiply-add: the same roundings).
namespace portable {
#define NPV_KERNEL_AVX 0
#include "evaluation/block_kernel.inc"
#undef NPV_KERNEL_AVX
}  // namespace portable

#ifdef NPV_WIDE_LANES
NPV_WIDE_BEGIN
#define NPV_KERNEL_AVX 1
#include "evaluation/block_kernel.inc"
#undef NPV_KERNEL_AVX
NPV_WIDE_END
#endif

bool prepareBlock(const PtgContext& ptg, uint32_t f, BlockWork& w) {
#ifdef NPV_WIDE_LANES
    if (!w.portable) return wide::prepare(ptg, f, w);
#endif
    return portable::prepare(ptg, f, w);
}

namespace {

// The masks from `a` down while every K is exact; returns the mask at which
// the walk must take over (-1 when none). Plain holds G(a) as a double; with
// Ranked, the scratch holds the mask b that attains G(a), and G is K(b) again
// from the stored float and the exact cash sum: half the scratch memory.
// With Decide, each state's decision as decideBlock makes it (the idle
// positions in its order, so decideBy follows the largest G here).
template <bool Ranked, bool Decide>
int64_t evaluateBySupersets(BlockWork& w, float* out, int64_t a, uint32_t full, double rho, uint32_t* decision) {
    double* reach = w.reach.data();
    uint32_t* reachedBy = w.reachedBy.data();
    uint32_t* decideBy = w.decideBy.data();
    for (; a >= 0; --a) {
        const uint32_t active = static_cast<uint32_t>(a);
        const uint32_t idle = full & ~active;
        const bool any = active != 0;
        double best = any ? waitValue(w, active, rho) : kNoOptionValue;
        const double cash = cashOf(w, active);
        double most = -std::numeric_limits<double>::infinity();
        uint32_t mostBy = active;
        uint32_t decideFrom = active;
        double start = 0.0;
        if (idle != 0) {
            for (uint32_t rest = idle; rest != 0; rest &= rest - 1) {
                const uint32_t above = active | (rest & (0u - rest));
                if constexpr (Ranked) {
                    const uint32_t b = reachedBy[above];
                    const double g = static_cast<double>(out[b]) + cashOf(w, b);
                    if (g > most) {
                        most = g;
                        mostBy = b;
                        if constexpr (Decide) decideFrom = decideBy[above];
                    }
                } else {
                    const double g = reach[above];
                    if constexpr (Decide) {
                        if (g > most) decideFrom = decideBy[above];
                    }
                    if (g > most) most = g;
                }
            }
            start = most - cash;
            if (!any || start > best) best = start;
        }
        const float value = static_cast<float>(best);
        out[active] = value;
        const double kValue = static_cast<double>(value) + cash;
        if constexpr (Decide) {
            const bool starts = idle != 0 && (!any || static_cast<float>(start) == value);
            decision[active] = starts ? decideFrom & ~active : 0;
            decideBy[active] = kValue > most ? active : decideFrom;
        }
        if (!sumIsExact(static_cast<double>(value), cash, kValue)) {
            --a;
            break;
        }
        if constexpr (Ranked) {
            reachedBy[active] = kValue > most ? active : mostBy;
        } else {
            reach[active] = kValue > most ? kValue : most;
        }
    }
    return a;
}

}  // namespace

namespace {

// The walk over every subset from mask a down, for what the reads of G
// cannot take; with Decide, the first strictly best subset is the decision
// when its value is the stored float.
template <bool Decide>
void walkBlock(BlockWork& w, float* out, int64_t a, uint32_t full, double rho, uint32_t* decision) {
    for (; a >= 0; --a) {
        const uint32_t active = static_cast<uint32_t>(a);
        const uint32_t idle = full & ~active;
        const bool any = active != 0;
        double best = any ? waitValue(w, active, rho) : kNoOptionValue;
        uint32_t subset = 0;
        double start = 0.0;
        if (idle != 0) {
            start = walkStarts<Decide>(w, out, active, idle, &subset);
            if (!any || start > best) best = start;
        }
        const float value = static_cast<float>(best);
        out[active] = value;
        if constexpr (Decide) decision[active] = idle != 0 && (!any || static_cast<float>(start) == value) ? subset : 0;
    }
}

}  // namespace

uint64_t evaluateBlock(const PtgContext& ptg, BlockWork& w, float* out, uint32_t* decision) {
    const uint32_t full = (1u << w.k) - 1u;  // k <= 31
    const double rho = ptg.discountRate;
    int64_t a = full;
    const bool decide = decision != nullptr;

    if (ptg.cashExact) {
        const uint64_t size = uint64_t{full} + 1;
        if (w.ranked) {
            if (w.reachedBy.size() < size) w.reachedBy.resize(size);
        } else {
            if (w.reach.size() < size) w.reach.resize(size);
        }
        if (decide && w.decideBy.size() < size) w.decideBy.resize(size);
        if (w.k >= kLanePositions && !w.maskByMask) {
#ifdef NPV_WIDE_LANES
            a = w.portable ? portable::evaluateByLanes(w, out, full, rho, decision)
                           : wide::evaluateByLanes(w, out, full, rho, decision);
#else
            a = portable::evaluateByLanes(w, out, full, rho, decision);
#endif
        } else if (w.ranked) {
            a = decide ? evaluateBySupersets<true, true>(w, out, a, full, rho, decision)
                       : evaluateBySupersets<true, false>(w, out, a, full, rho, nullptr);
        } else {
            a = decide ? evaluateBySupersets<false, true>(w, out, a, full, rho, decision)
                       : evaluateBySupersets<false, false>(w, out, a, full, rho, nullptr);
        }
    }

    const uint64_t walked = static_cast<uint64_t>(a + 1);
    if (decide) {
        walkBlock<true>(w, out, a, full, rho, decision);
    } else {
        walkBlock<false>(w, out, a, full, rho, nullptr);
    }
    return walked;
}

void decideBlock(const PtgContext& ptg, BlockWork& w, const float* out, uint32_t* decision) {
    const uint32_t full = (1u << w.k) - 1u;
    const uint64_t size = uint64_t{full} + 1;
    if (w.decideReach.size() < size) w.decideReach.resize(size);
    if (w.decideBy.size() < size) w.decideBy.resize(size);
    double* reach = w.decideReach.data();
    uint32_t* by = w.decideBy.data();
    auto cashOfMask = [&](uint32_t a) {
        double c = 0.0;
        for (uint32_t rest = a; rest != 0; rest &= rest - 1) c += w.cash[lowBit(rest)];
        return c;
    };
    int64_t a = full;
    // Through G while every K is exact, as evaluateBlock takes the block.
    if (ptg.cashExact) {
        for (; a >= 0; --a) {
            const uint32_t active = static_cast<uint32_t>(a);
            const uint32_t idle = full & ~active;
            const double cash = cashOfMask(active);
            double most = -std::numeric_limits<double>::infinity();
            uint32_t mostBy = active;
            for (uint32_t rest = idle; rest != 0; rest &= rest - 1) {
                const uint32_t above = active | (rest & (0u - rest));
                if (reach[above] > most) {
                    most = reach[above];
                    mostBy = by[above];
                }
            }
            // The stored value is the float of the better option: a start
            // whose float it is serves as well as waiting, and needs no
            // waiting value.
            const double value = static_cast<double>(out[active]);
            uint32_t choice = 0;
            if (idle != 0 && (active == 0 || static_cast<double>(static_cast<float>(most - cash)) == value))
                choice = mostBy & ~active;
            decision[active] = choice;
            const double kValue = value + cash;
            if (!sumIsExact(value, cash, kValue)) {
                --a;
                break;
            }
            reach[active] = kValue > most ? kValue : most;
            by[active] = kValue > most ? active : mostBy;
        }
    }
    for (; a >= 0; --a) {
        const uint32_t active = static_cast<uint32_t>(a);
        const uint32_t idle = full & ~active;
        uint32_t choice = 0;
        if (idle != 0) {
            uint32_t subset = 0;
            const double start = walkStarts<true>(w, out, active, idle, &subset);
            if (active == 0 || static_cast<double>(static_cast<float>(start)) == static_cast<double>(out[active]))
                choice = subset;
        }
        decision[active] = choice;
    }
}

uint64_t walkLookups(uint32_t k, uint64_t walked) {
    // One a completion, one a non-empty idle subset.
    uint64_t reads = 0;
    for (uint64_t a = 0; a < walked; ++a) {
        const uint32_t active = static_cast<uint32_t>(std::popcount(a));
        reads += active + (uint64_t{1} << (k - active)) - 1u;
    }
    return reads;
}

}  // namespace npv
