#include "evaluation/block.h"

#include <bit>
#include <cmath>
#include <limits>

// GCC on x86-64 builds the lanes a second time for AVX2 processors.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define NPV_WIDE_LANES 1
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

// cash(a) in a block of fewer than kLaneBits positions.
inline double cashOf(const BlockWork& w, uint32_t a) { return w.cashByte[0][a]; }

// cash(a) of the group bits of a (those from kLaneBits up), in a block of
// kLaneBits positions or more.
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
// the running cash sum of the first form.
inline double walkStarts(BlockWork& w, const float* out, uint32_t a, uint32_t idleMask) {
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
    w.lookups += (uint64_t{1} << m) - 1u;
    return best;
}

}  // namespace

bool wideLanesSupported() {
#ifdef NPV_WIDE_LANES
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("x86-64-v3") != 0;
    }();
    return supported;
#else
    return false;
#endif
}

bool exactlySummable(const double* cash, uint32_t count) {
    int grain = std::numeric_limits<int>::max();
    for (uint32_t i = 0; i < count; ++i) {
        const double c = cash[i];
        if (!std::isfinite(c)) return false;
        if (c == 0.0) continue;
        int e = 0;
        const double m = std::frexp(c, &e);  // c = m * 2^e, 0.5 <= |m| < 1
        const uint64_t mantissa = static_cast<uint64_t>(std::fabs(std::ldexp(m, 53)));
        const int q = e - 53 + std::countr_zero(mantissa);
        if (q < grain) grain = q;
    }
    if (grain == std::numeric_limits<int>::max()) return true;
    // Multiples of 2^grain whose absolute values sum below 2^53 of it: every
    // partial sum, with any signs, is such a multiple and representable. The
    // rounded total is at least 2^53 whenever the true one is.
    double total = 0.0;
    for (uint32_t i = 0; i < count; ++i) total += std::ldexp(std::fabs(cash[i]), -grain);
    return total < 9007199254740992.0;
}

namespace {

// The bits of x at the positions of mask, packed downwards (compressBits,
// one step a bit of x rather than of mask).
NPV_INLINE uint32_t packBits(uint32_t x, uint32_t mask) {
    uint32_t out = 0;
    for (uint32_t rest = x; rest != 0; rest &= rest - 1) out |= 1u << std::popcount(mask & ((rest & (0u - rest)) - 1u));
    return out;
}

NPV_INLINE bool prepareBlockIn(const PtgContext& ptg, uint32_t f, BlockWork& w) {
    const uint32_t r = ptg.r;
    const uint32_t all = (1u << r) - 1u;
    const uint32_t open = all & ~f;
    const PtgStates& self = *ptg.self;
    w.f = f;
    w.k = static_cast<uint32_t>(std::popcount(open));
    w.base = blockOf(self, f);
    uint32_t k = 0;
    for (uint32_t rest = open; rest != 0; rest &= rest - 1) {
        const uint32_t p = lowBit(rest);
        w.position[k] = p;
        w.rate[k] = ptg.rate[p];
        w.cash[k] = ptg.cash[p];
        ++k;
    }

    // A link is taken when the completion leaves none of its leave set
    // unfinished: f being admissible, that is a leave set whose only member
    // outside f is the completed position, or an empty one. Of several, a
    // later one wins when it holds every activity new in the current choice.
    const uint32_t links = ptg.links;
    for (uint32_t p = 0; p < r; ++p) w.chosen[p] = links;
    for (uint32_t j = 0; j < links; ++j) {
        const uint32_t rest = ptg.leave[j] & ~f;
        if (rest != 0 && (rest & (rest - 1)) != 0) continue;
        for (uint32_t more = rest == 0 ? open : rest; more != 0; more &= more - 1) {
            const uint32_t p = lowBit(more);
            if (w.chosen[p] == links || ptg.replaces[static_cast<size_t>(w.chosen[p]) * links + j]) w.chosen[p] = j;
        }
    }

    // f packed for the index (a pattern outside the index has no block).
    const bool indexed = (f & ~self.finishable) == 0;
    const uint32_t packedF = indexed ? packBits(f, self.finishable) : 0;
    uint32_t seg = 0;
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t p = w.position[i];
        w.segStart[i] = seg;
        const uint32_t j = w.chosen[p];
        if (j == links) {
            if (!indexed || (self.finishable >> p & 1u) == 0) return false;
            const uint32_t offset = self.blockOffset[packedF | 1u << std::popcount(self.finishable & ((1u << p) - 1u))];
            if (offset == kNoBlock) return false;
            w.next[i] = self.values.data();
            w.nextBase[i] = offset;
            // The rank bits below i stay, those above move down by one.
            w.segMask[seg] = (1u << i) - 1u;
            w.segRotate[seg++] = 0;
            w.segMask[seg] = ((1u << k) - 1u) & ~((2u << i) - 1u);
            w.segRotate[seg++] = 31;
        } else {
            const LinkTarget& target = ptg.target[j];
            uint32_t targetFinished = 0;
            for (uint32_t rest = f | (1u << p); rest != 0; rest &= rest - 1) {
                const int8_t q = target.position[lowBit(rest)];
                if (q >= 0) targetFinished |= 1u << q;
            }
            const PtgStates& states = *target.states;
            if ((targetFinished & ~states.finishable) != 0) return false;
            const uint32_t offset = states.blockOffset[packBits(targetFinished, states.finishable)];
            if (offset == kNoBlock) return false;
            w.next[i] = states.values.data();
            w.nextBase[i] = offset;
            // Rank bit c goes to its position's rank among the target's open
            // ones; bits moved alike share a segment (rotated by t - c).
            const uint32_t targetOpen = ~targetFinished;
            uint32_t last = 32;
            for (uint32_t c = 0; c < k; ++c) {
                const int8_t q = target.position[w.position[c]];
                if (c == i || q < 0) continue;
                const uint32_t t = static_cast<uint32_t>(std::popcount(targetOpen & ((1u << q) - 1u)));
                const uint32_t rotate = (t - c) & 31u;
                if (rotate != last) {
                    w.segMask[seg] = 0;
                    w.segRotate[seg++] = static_cast<uint8_t>(rotate);
                    last = rotate;
                }
                w.segMask[seg - 1] |= 1u << c;
            }
        }
        // Two segments at least, for nextRank.
        while (seg < w.segStart[i] + 2) {
            w.segMask[seg] = 0;
            w.segRotate[seg++] = 0;
        }
    }
    w.segStart[k] = seg;

    if (ptg.cashExact) {
        // The tables cover the rank bits from `first` up: all of them in a
        // block of fewer than kLaneBits positions, else those of the group.
        const uint32_t first = k >= kLaneBits ? kLaneBits : 0;
        for (uint32_t t = 0; 8 * t + first < k || t == 0; ++t) {
            const uint32_t bits = k - first - 8 * t < 8 ? k - first - 8 * t : 8;
            std::array<double, 256>& table = w.cashByte[t];
            table[0] = 0.0;
            for (uint32_t b = 1; b < (1u << bits); ++b) table[b] = table[b & (b - 1)] + w.cash[first + 8 * t + lowBit(b)];
        }
        if (k >= kLaneBits) {
            for (uint32_t s = 0; s < kLanes; ++s) {
                double lambda = 0.0;
                double cash = 0.0;
                for (uint32_t rest = s; rest != 0; rest &= rest - 1) {
                    lambda += w.rate[lowBit(rest)];
                    cash += w.cash[lowBit(rest)];
                }
                w.laneLambda[s] = lambda;
                w.laneCash[s] = cash;
            }
            // A lane's image is the union of those of its bits.
            w.laneCanonical = 0;
            for (uint32_t i = 0; i < k; ++i) {
                std::array<uint32_t, kLaneBits> bit{};
                bool canonical = true;
                for (uint32_t c = 0; c < kLaneBits; ++c) {
                    bit[c] = c == i ? 0 : nextRank(w, i, 1u << c);
                    // Position i drops out; those above it move down by one.
                    canonical = canonical && bit[c] == (c == i ? 0 : c < i ? 1u << c : 1u << (c - 1));
                }
                if (canonical) {
                    w.laneCanonical |= 1u << i;
                    continue;
                }
                for (uint32_t s = 0; s < kLanes; ++s) w.laneImage[i][s] = (s & 1 ? bit[0] : 0) | (s & 2 ? bit[1] : 0) | (s & 4 ? bit[2] : 0);
            }
        }
    }
    return true;
}

#ifdef NPV_WIDE_LANES
[[gnu::target("arch=x86-64-v3")]] bool prepareBlockWide(const PtgContext& ptg, uint32_t f, BlockWork& w) {
    return prepareBlockIn(ptg, f, w);
}
#endif

}  // namespace

bool prepareBlock(const PtgContext& ptg, uint32_t f, BlockWork& w) {
#ifdef NPV_WIDE_LANES
    if (!w.portable) return prepareBlockWide(ptg, f, w);
#endif
    return prepareBlockIn(ptg, f, w);
}

namespace {

// The masks from `a` down while every K is exact; returns the mask at which
// the walk must take over (-1 when none). Plain holds G(a) as a double; with
// Ranked, the scratch holds the mask b that attains G(a), and G is K(b) again
// from the stored float and the exact cash sum: half the scratch memory.
template <bool Ranked>
int64_t evaluateBySupersets(BlockWork& w, float* out, int64_t a, uint32_t full, double rho) {
    double* reach = w.reach.data();
    uint32_t* reachedBy = w.reachedBy.data();
    const int64_t top = a;
    for (; a >= 0; --a) {
        const uint32_t active = static_cast<uint32_t>(a);
        const uint32_t idle = full & ~active;
        const bool any = active != 0;
        double best = any ? waitValue(w, active, rho) : kNoOptionValue;
        const double cash = cashOf(w, active);
        double most = -std::numeric_limits<double>::infinity();
        uint32_t mostBy = active;
        if (idle != 0) {
            for (uint32_t rest = idle; rest != 0; rest &= rest - 1) {
                const uint32_t above = active | (rest & (0u - rest));
                if constexpr (Ranked) {
                    const uint32_t b = reachedBy[above];
                    const double g = static_cast<double>(out[b]) + cashOf(w, b);
                    if (g > most) {
                        most = g;
                        mostBy = b;
                    }
                } else {
                    const double g = reach[above];
                    if (g > most) most = g;
                }
            }
            const double start = most - cash;
            if (!any || start > best) best = start;
        }
        const float value = static_cast<float>(best);
        out[active] = value;
        const double kValue = static_cast<double>(value) + cash;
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
    // One read a position: a completion of each active one, G through each idle one.
    w.lookups += static_cast<uint64_t>(top - a) * w.k;
    return a;
}

// Four lanes of doubles (GCC's vector extension: one AVX register, or two
// SSE ones).
using Quad = double __attribute__((vector_size(4 * sizeof(double))));
using QuadBits = int64_t __attribute__((vector_size(4 * sizeof(int64_t))));
using QuadFloats = float __attribute__((vector_size(4 * sizeof(float))));


// How far below the next block's values of a group its reads are fetched.
constexpr ptrdiff_t kPrefetchFloats = 32;

// (Results through references: a vector returned by value would change the
// ABI between the clones.)
NPV_INLINE void loadQuad(Quad& q, const double* p) { __builtin_memcpy(&q, p, sizeof q); }

NPV_INLINE void widenQuad(Quad& q, const float* p) {
    QuadFloats f;
    __builtin_memcpy(&f, p, sizeof f);
    q = __builtin_convertvector(f, Quad);
}

NPV_INLINE void gatherQuad(Quad& q, const float* p, const uint32_t* image) {
    const QuadFloats f = {p[image[0]], p[image[1]], p[image[2]], p[image[3]]};
    q = __builtin_convertvector(f, Quad);
}

// The next states' values of the eight lanes on completion of rank bit i,
// in two quads (lanes 0-3, 4-7).
template <uint32_t I>
NPV_INLINE void lowNextValues(const BlockWork& w, uint32_t high, Quad* v) {
    const float* next = w.next[I] + w.nextBase[I] + nextRank(w, I, high);
    if ((w.laneCanonical >> I) & 1u) {
        Quad d;
        widenQuad(d, next);
        if constexpr (I == 0) {
            v[0] = __builtin_shuffle(d, QuadBits{0, 0, 1, 1});
            v[1] = __builtin_shuffle(d, QuadBits{2, 2, 3, 3});
        } else if constexpr (I == 1) {
            v[0] = __builtin_shuffle(d, QuadBits{0, 1, 0, 1});
            v[1] = __builtin_shuffle(d, QuadBits{2, 3, 2, 3});
        } else {
            v[1] = d;
        }
    } else {
        if constexpr (I != 2) gatherQuad(v[0], next, w.laneImage[I].data());
        gatherQuad(v[1], next, w.laneImage[I].data() + 4);
    }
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

// The form of evaluateBySupersets for blocks of kLaneBits positions or more,
// kLanes masks at a time: the same doubles, state by state. The waiting
// values of a group are computed side by side; a lane whose mask lacks a
// low position adds +0.0 for it, which leaves its sum as it is (a sum that
// starts at +0.0 is never -0.0). G through the idle positions above the low
// ones comes from the groups above; the low ones, within the group, are
// taken mask by mask. The maximum of finite doubles none of which is -0.0
// does not depend on the order in which they are compared, and cash(a) is
// exact, so it may be summed in any order.
template <bool Ranked>
NPV_INLINE int64_t evaluateLanes(BlockWork& w, float* out, uint32_t full, double rho) {
    static_assert(kLaneBits == 3);
    const uint32_t k = w.k;
    double* reach = w.reach.data();
    uint32_t* reachedBy = w.reachedBy.data();
    Quad laneLambda[2];
    loadQuad(laneLambda[0], w.laneLambda.data());
    loadQuad(laneLambda[1], w.laneLambda.data() + 4);
    const QuadBits hasBit0 = {0, -1, 0, -1};
    const QuadBits hasBit1 = {0, 0, -1, -1};
    constexpr uint32_t low = kLanes - 1u;
    constexpr double noStart = -std::numeric_limits<double>::infinity();

    for (int64_t group = full >> kLaneBits; group >= 0; --group) {
        const uint32_t high = static_cast<uint32_t>(group) << kLaneBits;
        const uint32_t highIdle = full & ~high & ~low;

        // Waiting, for the lanes side by side.
        Quad lambda[2] = {laneLambda[0], laneLambda[1]};
        for (uint32_t rest = high; rest != 0; rest &= rest - 1) {
            const double rate = w.rate[lowBit(rest)];
            lambda[0] += rate;
            lambda[1] += rate;
        }
        const Quad h[2] = {lambda[0] / (lambda[0] + rho), lambda[1] / (lambda[1] + rho)};
        Quad sum[2] = {Quad{}, Quad{}};
        Quad v[2];
        lowNextValues<0>(w, high, v);
        for (uint32_t q = 0; q < 2; ++q) {
            const Quad term = ((w.rate[0] / lambda[q]) * h[q]) * v[q];
            sum[q] += reinterpret_cast<Quad>(reinterpret_cast<QuadBits>(term) & hasBit0);
        }
        lowNextValues<1>(w, high, v);
        for (uint32_t q = 0; q < 2; ++q) {
            const Quad term = ((w.rate[1] / lambda[q]) * h[q]) * v[q];
            sum[q] += reinterpret_cast<Quad>(reinterpret_cast<QuadBits>(term) & hasBit1);
        }
        lowNextValues<2>(w, high, v);  // lanes 0-3 lack position 2
        sum[1] += ((w.rate[2] / lambda[1]) * h[1]) * v[1];
        for (uint32_t rest = high; rest != 0; rest &= rest - 1) {
            const uint32_t i = lowBit(rest);
            const float* next = w.next[i] + w.nextBase[i] + nextRank(w, i, high);
            // The groups below read downwards from here.
            __builtin_prefetch(next - kPrefetchFloats);
            if ((w.laneCanonical >> i) & 1u) {
                widenQuad(v[0], next);
                widenQuad(v[1], next + 4);
            } else {
                gatherQuad(v[0], next, w.laneImage[i].data());
                gatherQuad(v[1], next, w.laneImage[i].data() + 4);
            }
            const double rate = w.rate[i];
            sum[0] += ((rate / lambda[0]) * h[0]) * v[0];
            sum[1] += ((rate / lambda[1]) * h[1]) * v[1];
        }

        // G through the idle positions above the low ones.
        double mostOf[kLanes];
        uint32_t mostBy[kLanes];
        if constexpr (!Ranked) {
            Quad most[2] = {Quad{} + noStart, Quad{} + noStart};
            for (uint32_t rest = highIdle; rest != 0; rest &= rest - 1) {
                const double* g = reach + (high | (rest & (0u - rest)));
                Quad g0, g1;
                loadQuad(g0, g);
                loadQuad(g1, g + 4);
                most[0] = g0 > most[0] ? g0 : most[0];
                most[1] = g1 > most[1] ? g1 : most[1];
            }
            __builtin_memcpy(mostOf, &most[0], sizeof most[0]);
            __builtin_memcpy(mostOf + 4, &most[1], sizeof most[1]);
        } else {
            for (uint32_t s = 0; s < kLanes; ++s) {
                mostOf[s] = noStart;
                mostBy[s] = high | s;
            }
            for (uint32_t rest = highIdle; rest != 0; rest &= rest - 1) {
                const uint32_t* by = reachedBy + (high | (rest & (0u - rest)));
                for (uint32_t s = 0; s < kLanes; ++s) {
                    const uint32_t b = by[s];
                    const double g = static_cast<double>(out[b]) + (w.laneCash[b & low] + groupCashOf(w, b));
                    if (g > mostOf[s]) {
                        mostOf[s] = g;
                        mostBy[s] = b;
                    }
                }
            }
        }
        double sumOf[kLanes];
        __builtin_memcpy(sumOf, &sum[0], sizeof sum[0]);
        __builtin_memcpy(sumOf + 4, &sum[1], sizeof sum[1]);

        // Mask by mask within the group, from the largest.
        const double cashHigh = groupCashOf(w, high);
        double reachOf[kLanes];
        // The errors of the group's sums value + cash, in magnitude (NaN
        // stays NaN).
        double error = 0.0;
#pragma GCC unroll 8
        for (uint32_t t = 0; t < kLanes; ++t) {
            const uint32_t s = kLanes - 1u - t;
            const uint32_t active = high | s;
            double m = mostOf[s];
            uint32_t by = 0;
            if constexpr (Ranked) by = mostBy[s];
            for (uint32_t j = 0; j < kLaneBits; ++j) {
                if ((s >> j) & 1u) continue;
                const double g = reachOf[s | (1u << j)];
                if constexpr (Ranked) {
                    if (g > m) {
                        m = g;
                        by = mostBy[s | (1u << j)];
                    }
                } else {
                    m = g > m ? g : m;
                }
            }
            const double cash = cashHigh + w.laneCash[s];
            // With no idle position m is -inf and so is the start.
            const double start = m - cash;
            double best = active != 0 ? sumOf[s] : kNoOptionValue;
            best = active == 0 || start > best ? start : best;
            const float value = static_cast<float>(best);
            out[active] = value;
            const double valueD = static_cast<double>(value);
            const double kValue = valueD + cash;
            const double cashPart = kValue - valueD;
            const double valuePart = kValue - cashPart;
            error += std::fabs((valueD - valuePart) + (cash - cashPart));
            reachOf[s] = kValue > m ? kValue : m;
            if constexpr (Ranked) mostBy[s] = kValue > m ? active : by;
        }
        if constexpr (Ranked) {
            __builtin_memcpy(reachedBy + high, mostBy, sizeof mostBy);
        } else {
            __builtin_memcpy(reach + high, reachOf, sizeof reachOf);
        }
        if (error != 0.0) {
            // The walk takes over below the first inexact K, as mask by mask.
            const int64_t a = static_cast<int64_t>(firstInexact(w, out, high, cashHigh)) - 1;
            w.lookups += static_cast<uint64_t>(full - a) * k;
            return a;
        }
    }
    w.lookups += (uint64_t{full} + 1) * k;
    return -1;
}

// The same source for every machine; the AVX2 form where the processor has
// it (no fused multiply-add: separate roundings).
int64_t evaluateByLanes(BlockWork& w, float* out, uint32_t full, double rho) {
    return w.ranked ? evaluateLanes<true>(w, out, full, rho) : evaluateLanes<false>(w, out, full, rho);
}

#ifdef NPV_WIDE_LANES
[[gnu::target("arch=x86-64-v3")]] int64_t evaluateByWideLanes(BlockWork& w, float* out, uint32_t full, double rho) {
    return w.ranked ? evaluateLanes<true>(w, out, full, rho) : evaluateLanes<false>(w, out, full, rho);
}
#endif

}  // namespace

void evaluateBlock(const PtgContext& ptg, BlockWork& w, float* out) {
    const uint32_t full = (1u << w.k) - 1u;  // k <= 31
    const double rho = ptg.discountRate;
    int64_t a = full;

    if (ptg.cashExact) {
        const uint64_t size = uint64_t{full} + 1;
        if (w.ranked) {
            if (w.reachedBy.size() < size) w.reachedBy.resize(size);
        } else {
            if (w.reach.size() < size) w.reach.resize(size);
        }
        if (w.k >= kLaneBits) {
#ifdef NPV_WIDE_LANES
            a = w.portable ? evaluateByLanes(w, out, full, rho) : evaluateByWideLanes(w, out, full, rho);
#else
            a = evaluateByLanes(w, out, full, rho);
#endif
        } else if (w.ranked) {
            a = evaluateBySupersets<true>(w, out, a, full, rho);
        } else {
            a = evaluateBySupersets<false>(w, out, a, full, rho);
        }
    }

    // The walk over every subset, for what the reads of G cannot take.
    w.walked += static_cast<uint64_t>(a + 1);
    for (; a >= 0; --a) {
        const uint32_t active = static_cast<uint32_t>(a);
        const uint32_t idle = full & ~active;
        const bool any = active != 0;
        double best = any ? waitValue(w, active, rho) : kNoOptionValue;
        w.lookups += static_cast<uint32_t>(std::popcount(active));
        if (idle != 0) {
            const double start = walkStarts(w, out, active, idle);
            if (!any || start > best) best = start;
        }
        out[active] = static_cast<float>(best);
    }
}

}  // namespace npv
