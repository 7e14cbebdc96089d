/*
 * Works out the expected NPV and the number of states of a small network by plain enumeration.
 * toMasks checks the network and turns it into bitmasks, which eligible, countFrom and Programme
 * then read. The count walks the predecessor-closed finished sets directly, while the NPV comes
 * from a memoised recursion that starts with only the start dummy finished and nothing active. The
 * size of that memo is reported as the number of states visited.
 */
#include "reference/reference.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace npvref {

namespace {

constexpr double kRate = 0.04;

// The network as bitmasks over activity indices; bit 0 (start dummy) is in
// every finished set.
struct Masks {
    int n = 0;
    uint32_t real = 0;               // bits 1..n-2
    std::vector<uint32_t> preds;     // direct predecessors of each activity
    std::vector<double> rate;
    std::vector<double> cash;
    double endCash = 0.0;
};

Masks toMasks(const npvtest::Network& net) {
    const size_t size = net.duration.size();
    if (net.cashFlow.size() != size || net.successors.size() != size)
        throw std::invalid_argument("reference: table sizes differ");
    if (size < 2) throw std::invalid_argument("reference: a network needs both dummies");
    if (size > static_cast<size_t>(kMaxActivities))
        throw std::invalid_argument("reference: " + std::to_string(size) + " activities exceed the limit of " +
                                    std::to_string(kMaxActivities));
    Masks m;
    m.n = static_cast<int>(size);
    // With n = 5, (1 << 4) - 1 is 01111, and clearing bit 0 leaves 01110, so neither dummy counts
    // as real.
    m.real = ((uint32_t{1} << (m.n - 1)) - 1) & ~uint32_t{1};
    m.preds.assign(size, 0);
    m.rate.assign(size, 0.0);
    m.cash = net.cashFlow;
    m.endCash = net.cashFlow[size - 1];
    for (int i = 0; i < m.n; ++i) {
        for (int s : net.successors[i]) {
            // Both enumerations rest on this numbering: it rules out cycles and lets countFrom
            // decide predecessors first. The same test rejects negative successors.
            if (s <= i || s >= m.n)
                throw std::invalid_argument("reference: successor " + std::to_string(s) + " of activity " +
                                            std::to_string(i) + " is not numbered above it");
            m.preds[s] |= uint32_t{1} << i;
        }
    }
    for (int a = 1; a + 1 < m.n; ++a) {
        if (!(net.duration[a] > 0.0))
            throw std::invalid_argument("reference: activity " + std::to_string(a) + " needs a positive duration");
        // The duration acts as a mean, so a duration of 4 gives a completion rate of 0.25.
        m.rate[a] = 1.0 / net.duration[a];
    }
    return m;
}

// Real activities outside `finished` whose direct predecessors all finished.
uint32_t eligible(const Masks& m, uint32_t finished) {
    uint32_t result = 0;
    for (int a = 1; a + 1 < m.n; ++a) {
        const uint32_t bit = uint32_t{1} << a;
        if (!(finished & bit) && (m.preds[a] & ~finished) == 0) result |= bit;
    }
    return result;
}

// Walks the predecessor-closed sets by deciding activities in index order:
// predecessors are numbered lower, so they are decided first.
void countFrom(const Masks& m, int a, uint32_t finished, uint64_t& total) {
    if (a == m.n - 1) {
        // Each eligible activity is either active or still idle, so k of them give 2^k states. The
        // set with everything finished is skipped here because the caller already counts it as 1.
        if ((finished & m.real) != m.real) total += uint64_t{1} << std::popcount(eligible(m, finished));
        return;
    }
    countFrom(m, a + 1, finished, total);
    if ((m.preds[a] & ~finished) == 0) countFrom(m, a + 1, finished | (uint32_t{1} << a), total);
}

// Holds a reference to the masks, so they must outlive it. The memo is valid for that one network
// only.
struct Programme {
    const Masks& m;
    std::unordered_map<uint64_t, double> memo;

    // Returns the best expected value from a state by comparing waiting for a completion with
    // starting each non-empty set of idle activities. The recursion ends because a start adds
    // active bits and a completion moves one into finished.
    double value(uint32_t finished, uint32_t active) {
        const uint64_t key = (uint64_t{finished} << 32) | active;
        if (auto it = memo.find(key); it != memo.end()) return it->second;
        double best;
        if ((finished & m.real) == m.real) {
            best = m.endCash;
        } else {
            // Always replaced: if nothing is active, the lowest-numbered unfinished activity has
            // all its predecessors finished and can be started.
            best = -std::numeric_limits<double>::infinity();
            if (active) {
                double lambda = 0.0;
                for (uint32_t rest = active; rest; rest &= rest - 1) lambda += m.rate[std::countr_zero(rest)];
                double wait = 0.0;
                for (uint32_t rest = active; rest; rest &= rest - 1) {
                    const int a = std::countr_zero(rest);
                    const uint32_t bit = uint32_t{1} << a;
                    // Chance that a finishes first, times the discount until then. Durations 5 and
                    // 10 give rates 0.2 and 0.1, so the weights are 0.2/0.34 and 0.1/0.34; they
                    // sum to less than 1 because of discounting.
                    wait += m.rate[a] / (lambda + kRate) * value(finished | bit, active & ~bit);
                }
                best = wait;
            }
            const uint32_t idle = eligible(m, finished) & ~active;
            // Steps through the non-empty subsets of idle: 110 is followed by 100, then 010, and
            // then 0 ends the loop.
            for (uint32_t start = idle; start; start = (start - 1) & idle) {
                double cash = 0.0;
                for (uint32_t rest = start; rest; rest &= rest - 1) cash += m.cash[std::countr_zero(rest)];
                best = std::max(best, cash + value(finished, active | start));
            }
        }
        // Stored only after the recursive calls, which insert entries of their own.
        memo.emplace(key, best);
        return best;
    }
};

}  // namespace

uint64_t bruteForceStateCount(const npvtest::Network& net) {
    const Masks m = toMasks(net);
    uint64_t total = 1;  // the terminal state
    countFrom(m, 1, 1, total);
    return total;
}

BruteForceResult bruteForceEvaluate(const npvtest::Network& net) {
    const Masks m = toMasks(net);
    Programme programme{m, {}};
    BruteForceResult result;
    result.npv = programme.value(1, 0);
    result.statesVisited = programme.memo.size();
    return result;
}

double bruteForceExpectedNpv(const npvtest::Network& net) { return bruteForceEvaluate(net).npv; }

}  // namespace npvref
