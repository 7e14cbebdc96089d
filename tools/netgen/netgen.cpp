/*
 * Builds a random acyclic project network and renders it as text. generateNetwork has drawArcs add
 * arcs until enough pairs of activities are ordered, drops the arcs that other paths imply, ties
 * loose ends to the two dummies and then draws durations and cash flows. Reachability is kept as
 * bit rows in both directions, updated with each arc. All draws come from one Random, so their
 * order is part of the result: adding or moving one changes the networks a seed gives.
 */
#include "netgen/netgen.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace netgen {

uint64_t nextRandom(Random& rng) {
    uint64_t z = (rng.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int64_t randomInRange(Random& rng, int64_t lo, int64_t hi) {
    // Unsigned arithmetic avoids signed overflow for wide ranges; -100 to 100 gives 201, and the
    // full range wraps to 0.
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    if (span == 0) return static_cast<int64_t>(nextRandom(rng));  // the whole 64-bit range
    // Draws below 2^64 mod span would favour the low residues.
    const uint64_t threshold = (0 - span) % span;
    // For span 3, 2^64 mod 3 is 1, so only the draw 0 is repeated and the remaining values split
    // evenly over the three residues.
    uint64_t x = nextRandom(rng);
    while (x < threshold) x = nextRandom(rng);
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + x % span);
}

// The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and 1 is never
// returned.
double randomUnit(Random& rng) { return static_cast<double>(nextRandom(rng) >> 11) * 0x1.0p-53; }

namespace {

// Rows of bits over the real activities (local indices 0..m-1).
struct BitRows {
    // Must stay declared before bits, whose size is computed from it. 64 activities need one word
    // per row, 65 need two.
    int words = 0;
    std::vector<uint64_t> bits;
    BitRows(int m) : words((m + 63) / 64), bits(static_cast<size_t>(m) * words, 0) {}
    uint64_t* row(int i) { return bits.data() + static_cast<size_t>(i) * words; }
    bool test(int i, int j) const { return (bits[static_cast<size_t>(i) * words + j / 64] >> (j % 64)) & 1u; }
};

void setBit(uint64_t* row, int j) { row[j / 64] |= uint64_t{1} << (j % 64); }

// The pairs an arc i -> j would newly order: every ancestor-or-self of i
// before every descendant-or-self of j. Stops counting above `cap`.
struct Candidate {
    std::vector<uint64_t> from, to;
};

// Leaves the complete sets for i and j in c even when counting stops early; the result is then
// merely some number above cap. For chains 0-1 and 2-3, arc 1 -> 2 has from {0,1} and to {2,3}, a
// gain of 4.
int64_t arcGain(BitRows& below, BitRows& above, int i, int j, int64_t cap, Candidate& c) {
    const int words = below.words;
    std::copy(above.row(i), above.row(i) + words, c.from.begin());
    setBit(c.from.data(), i);
    std::copy(below.row(j), below.row(j) + words, c.to.begin());
    setBit(c.to.data(), j);
    int64_t gain = 0;
    for (int w = 0; w < words; ++w) {
        // Clearing the lowest set bit each round visits just the members of the set.
        for (uint64_t rest = c.from[w]; rest; rest &= rest - 1) {
            const uint64_t* reach = below.row(w * 64 + std::countr_zero(rest));
            for (int v = 0; v < words; ++v) gain += std::popcount(c.to[v] & ~reach[v]);
            if (gain > cap) return gain;
        }
    }
    return gain;
}

// Expects c as arcGain left it for this very arc. Both directions are updated, because the next
// arcGain reads ancestors from one and descendants from the other.
void addArc(BitRows& below, BitRows& above, const Candidate& c) {
    const int words = below.words;
    for (int w = 0; w < words; ++w) {
        for (uint64_t rest = c.from[w]; rest; rest &= rest - 1) {
            uint64_t* reach = below.row(w * 64 + std::countr_zero(rest));
            for (int v = 0; v < words; ++v) reach[v] |= c.to[v];
        }
        for (uint64_t rest = c.to[w]; rest; rest &= rest - 1) {
            uint64_t* reach = above.row(w * 64 + std::countr_zero(rest));
            for (int v = 0; v < words; ++v) reach[v] |= c.from[v];
        }
    }
}

// Arcs between unordered pairs until the number of ordered pairs is as near
// the target as single arcs get it: random pairs while that is cheap, then
// scans of all unordered pairs for the arc that closes the gap best.
// Returns the arcs (i < j, local indices); `below` ends as the closure.
std::vector<std::pair<int, int>> drawArcs(Random& rng, int m, double orderStrength, BitRows& below) {
    std::vector<std::pair<int, int>> arcs;
    if (m < 2) return arcs;
    const int64_t pairs = static_cast<int64_t>(m) * (m - 1) / 2;
    // Rounds to the nearest whole pair: 10 activities have 45 pairs, and strength 0.5 gives 23.
    const int64_t target = static_cast<int64_t>(std::floor(orderStrength * static_cast<double>(pairs) + 0.5));
    BitRows above(m);  // strict ancestors
    Candidate c{std::vector<uint64_t>(below.words), std::vector<uint64_t>(below.words)};
    // Equals the number of bits set in below throughout.
    int64_t ordered = 0;

    const int64_t patience = 8 * static_cast<int64_t>(m) + 64;
    for (int64_t misses = 0; ordered < target && misses < patience;) {
        int i = static_cast<int>(randomInRange(rng, 0, m - 1));
        int j = static_cast<int>(randomInRange(rng, 0, m - 1));
        // Arcs run from lower to higher index, which rules out cycles.
        if (i > j) std::swap(i, j);
        const int64_t shortfall = target - ordered;
        // Overshooting is left to the scans, which pick the nearest arc.
        if (i == j || below.test(i, j) || arcGain(below, above, i, j, shortfall, c) > shortfall) {
            ++misses;
            continue;
        }
        misses = 0;
        ordered += arcGain(below, above, i, j, pairs, c);
        addArc(below, above, c);
        arcs.emplace_back(i, j);
    }

    while (ordered < target) {
        const int64_t shortfall = target - ordered;
        // Starts at the distance left by adding nothing, so an arc is taken only if it brings the
        // count nearer the target.
        int64_t bestDistance = shortfall;
        int bestI = -1, bestJ = -1;
        // The first of equally good arcs wins, so a random starting row keeps ties from going to
        // low indices every time.
        const int offset = static_cast<int>(randomInRange(rng, 0, m - 1));
        for (int r = 0; r < m && bestDistance > 0; ++r) {
            const int i = (offset + r) % m;
            for (int j = i + 1; j < m && bestDistance > 0; ++j) {
                if (below.test(i, j)) continue;
                // A gain above this cap lies farther from the target than the best so far, so a
                // count cut short is still rejected correctly.
                const int64_t gain = arcGain(below, above, i, j, shortfall + bestDistance, c);
                const int64_t distance = gain > shortfall ? gain - shortfall : shortfall - gain;
                if (distance < bestDistance) {
                    bestDistance = distance;
                    bestI = i;
                    bestJ = j;
                }
            }
        }
        if (bestI < 0) break;
        // c holds the last pair tried, not the best one, so it must be refilled before addArc.
        ordered += arcGain(below, above, bestI, bestJ, pairs, c);
        addArc(below, above, c);
        arcs.emplace_back(bestI, bestJ);
    }
    return arcs;
}

void putNumber(std::string& text, int64_t value) {
    // The longest int64_t takes 20 characters; to_chars adds no terminator.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
}

}  // namespace

Network generateNetwork(Random& rng, const NetworkParams& params) {
    const int m = params.realActivities;
    if (m < 0) throw std::invalid_argument("netgen: negative number of activities");
    if (params.durationLo > params.durationHi || params.cashLo > params.cashHi)
        throw std::invalid_argument("netgen: a range with LO above HI");
    const int n = m + 2;
    BitRows below(std::max(m, 1));  // strict descendants, local indices
    const auto arcs = drawArcs(rng, m, params.orderStrength, below);

    // Keep only the arcs no other path implies. Each arc joined two
    // unordered activities, so no arc is listed twice.
    std::vector<std::vector<int>> real(m);
    for (auto [i, j] : arcs) real[i].push_back(j);
    Network net;
    net.successors.assign(n, {});
    std::vector<bool> hasPredecessor(m, false);
    for (int i = 0; i < m; ++i) {
        for (int j : real[i]) {
            bool implied = false;
            // An arc is implied if another direct successor reaches its end: with 0 -> 1, 1 -> 2
            // and 0 -> 2, the last one goes. The test reads the undiminished list and closure, so
            // the order of dropping does not matter.
            for (int w : real[i]) implied = implied || (w != j && below.test(w, j));
            if (implied) continue;
            net.successors[i + 1].push_back(j + 1);
            hasPredecessor[j] = true;
        }
        std::sort(net.successors[i + 1].begin(), net.successors[i + 1].end());
        // Local index i is activity i + 1, and n - 1 is the end dummy.
        if (net.successors[i + 1].empty()) net.successors[i + 1].push_back(n - 1);
    }
    for (int j = 0; j < m; ++j)
        if (!hasPredecessor[j]) net.successors[0].push_back(j + 1);
    if (m == 0) net.successors[0].push_back(n - 1);

    net.duration.assign(n, 0);
    net.cashFlow.assign(n, 0);
    for (int a = 1; a <= m; ++a) {
        net.duration[a] = randomInRange(rng, params.durationLo, params.durationHi);
        net.cashFlow[a] = randomInRange(rng, params.cashLo, params.cashHi);
    }
    net.cashFlow[n - 1] = params.finalPayment;

    if (params.duplicateSuccessors) {
        // Leaves out the end dummy, whose list is empty; the other lists have at least one entry
        // to draw from.
        for (int a = 0; a + 1 < n; ++a) {
            auto& list = net.successors[a];
            if (randomInRange(rng, 0, 2) == 0) list.push_back(list[randomInRange(rng, 0, static_cast<int64_t>(list.size()) - 1)]);
        }
    }
    return net;
}

Network generateNetwork(uint64_t seed, const NetworkParams& params) {
    Random rng{seed};
    return generateNetwork(rng, params);
}

std::string instanceText(const Network& net) {
    std::string text;
    putNumber(text, static_cast<int64_t>(net.duration.size()));
    text += '\n';
    // Duration 3, cash flow -5 and successors {2, 4} give "3 -5 2 3 5".
    for (size_t a = 0; a < net.duration.size(); ++a) {
        putNumber(text, net.duration[a]);
        text += ' ';
        putNumber(text, net.cashFlow[a]);
        text += ' ';
        putNumber(text, static_cast<int64_t>(net.successors[a].size()));
        for (int s : net.successors[a]) {
            text += ' ';
            putNumber(text, s + 1);
        }
        text += '\n';
    }
    return text;
}

}  // namespace netgen
