// The early-start baseline against closed forms, against a brute-force
// recursion over the project's (finished, active) states kept here, and
// against the optimal evaluation, which is never below it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "evaluation/early_start.h"
#include "evaluation/evaluation.h"
#include "hand_network.h"
#include "netgen/netgen.h"
#include "support/generated.h"
#include "support/support.h"

namespace {

constexpr uint64_t kPlenty = uint64_t{1} << 40;

npv::EarlyStart earlyStart(const npvtest::Network& project, double rate, uint64_t limit = kPlenty) {
    const evaltest::Built built = evaltest::buildThroughPhases(project);
    return npv::evaluateEarlyStart(built.instance, built.network, rate, limit);
}

// Stored values are floats: a relative tolerance on the size of the cash.
double tolerance(const npvtest::Network& project) {
    double scale = 0.0;
    for (const double c : project.cashFlow) scale += std::fabs(c);
    return 1e-6 * scale + 1e-9;
}

// Start dummy, the real activities, end dummy; successors 0-based.
npvtest::Network project(const std::vector<double>& duration, const std::vector<double>& cash, double endCash,
                         const std::vector<std::vector<int>>& successors) {
    npvtest::Network net;
    net.duration.push_back(0.0);
    net.cashFlow.push_back(0.0);
    for (size_t i = 0; i < duration.size(); ++i) {
        net.duration.push_back(duration[i]);
        net.cashFlow.push_back(cash[i]);
    }
    net.duration.push_back(0.0);
    net.cashFlow.push_back(endCash);
    net.successors = successors;
    return net;
}

struct ClosedForm {
    const char* name;
    double rate;
    double l1, l2;  // rates of the real activities (l2 unused for one)
    double c1, c2;  // their cash flows
    double end;     // the end dummy's
};

// One activity: c + F l/(l+r).
TEST(EarlyStart, OneActivityIsItsClosedForm) {
    for (const ClosedForm& c : std::vector<ClosedForm>{{"gain", 0.04, 0.25, 0, -30, 0, 500},
                                                       {"loss", 0.1, 0.5, 0, 20, 0, -80},
                                                       {"slow", 0.01, 0.02, 0, -1, 0, 3}}) {
        const npvtest::Network net = project({1.0 / c.l1}, {c.c1}, c.end, {{1}, {2}, {}});
        const double expected = c.c1 + c.end * c.l1 / (c.l1 + c.rate);
        const npv::EarlyStart es = earlyStart(net, c.rate);
        ASSERT_TRUE(es.evaluated) << c.name;
        EXPECT_NEAR(es.npv, expected, tolerance(net)) << c.name;
        EXPECT_EQ(es.states, 1u) << c.name;
    }
}

// Two activities side by side, both started at 0: F is paid at the later
// completion, E[exp(-r max)] = l1/(L+r) l2/(l2+r) + l2/(L+r) l1/(l1+r).
// In series: c1 + l1/(l1+r) (c2 + F l2/(l2+r)).
TEST(EarlyStart, TwoActivitiesInParallelAndInSeriesAreTheirClosedForms) {
    for (const ClosedForm& c : std::vector<ClosedForm>{{"mixed", 0.04, 0.25, 0.1, -30, 40, 500},
                                                       {"negative", 0.2, 1.0, 0.5, -10, -20, -100},
                                                       {"positive", 0.04, 0.125, 0.3, 5, 7, 11}}) {
        const double total = c.l1 + c.l2;
        const double later = c.l1 / (total + c.rate) * c.l2 / (c.l2 + c.rate) +
                             c.l2 / (total + c.rate) * c.l1 / (c.l1 + c.rate);
        const npvtest::Network parallel = project({1.0 / c.l1, 1.0 / c.l2}, {c.c1, c.c2}, c.end, {{1, 2}, {3}, {3}, {}});
        const npv::EarlyStart side = earlyStart(parallel, c.rate);
        ASSERT_TRUE(side.evaluated) << c.name;
        EXPECT_NEAR(side.npv, c.c1 + c.c2 + c.end * later, tolerance(parallel)) << c.name;

        const npvtest::Network series = project({1.0 / c.l1, 1.0 / c.l2}, {c.c1, c.c2}, c.end, {{1}, {2}, {3}, {}});
        const npv::EarlyStart chain = earlyStart(series, c.rate);
        ASSERT_TRUE(chain.evaluated) << c.name;
        const double expected = c.c1 + c.l1 / (c.l1 + c.rate) * (c.c2 + c.end * c.l2 / (c.l2 + c.rate));
        EXPECT_NEAR(chain.npv, expected, tolerance(series)) << c.name;
    }
}

// The brute-force recursion: V(F) with every eligible unfinished activity
// active, each completion paying the cash flows of the activities it makes
// eligible; the end dummy's cash once every real activity is finished.
struct BruteForceEarlyStart {
    BruteForceEarlyStart(const npvtest::Network& project, double discountRate)
        : net(project), rate(discountRate), n(static_cast<int>(project.duration.size())), preds(project.duration.size(), 0) {
        for (size_t i = 0; i < net.successors.size(); ++i)
            for (const int s : net.successors[i]) preds[s] |= uint32_t{1} << i;
    }
    const npvtest::Network& net;
    double rate;
    int n;
    std::vector<uint32_t> preds;
    std::unordered_map<uint32_t, double> memo;

    uint32_t eligible(uint32_t finished) const {
        uint32_t out = 0;
        for (int a = 1; a + 1 < n; ++a)
            if (!(finished >> a & 1u) && (preds[a] & ~finished) == 0) out |= uint32_t{1} << a;
        return out;
    }
    double cashOf(uint32_t set) const {
        double c = 0.0;
        for (uint32_t rest = set; rest != 0; rest &= rest - 1) c += net.cashFlow[std::countr_zero(rest)];
        return c;
    }
    double value(uint32_t finished) {
        const uint32_t real = ((uint32_t{1} << (n - 1)) - 1u) & ~1u;
        if ((finished & real) == real) return net.cashFlow[n - 1];
        if (auto it = memo.find(finished); it != memo.end()) return it->second;
        const uint32_t active = eligible(finished);
        double lambda = 0.0;
        for (uint32_t rest = active; rest != 0; rest &= rest - 1) lambda += 1.0 / net.duration[std::countr_zero(rest)];
        double v = 0.0;
        for (uint32_t rest = active; rest != 0; rest &= rest - 1) {
            const uint32_t bit = rest & (0u - rest);
            const uint32_t after = finished | bit;
            const double started = cashOf(eligible(after) & ~(active & ~bit));
            v += (1.0 / net.duration[std::countr_zero(rest)]) / (lambda + rate) * (started + value(after));
        }
        memo.emplace(finished, v);
        return v;
    }
    double npv() { return cashOf(eligible(1u)) + value(1u); }
};

struct Generated {
    uint64_t seed;
    int activities;
    double orderStrength;
    int64_t cashLo, cashHi, finalPayment;
};

npvtest::Network generated(const Generated& g) {
    netgen::NetworkParams params;
    params.realActivities = g.activities;
    params.orderStrength = g.orderStrength;
    params.cashLo = g.cashLo;
    params.cashHi = g.cashHi;
    params.finalPayment = g.finalPayment;
    return npvtest::fromGenerated(netgen::generateNetwork(g.seed, params));
}

const std::vector<Generated> kGenerated{
    {1, 6, 0.3, -100, 100, 500},   {2, 8, 0.5, -100, 100, 500},  {3, 10, 0.25, 0, 100, 200},
    {4, 10, 0.75, -100, 0, -300},  {5, 12, 0.4, -50, 80, 1000},  {6, 14, 0.3, -100, 100, 500},
    {7, 16, 0.6, -20, 20, 0},      {8, 12, 0.2, 1, 10, 50},      {9, 18, 0.5, -100, 100, 800},
};

TEST(EarlyStart, MatchesABruteForceRecursionOnGeneratedNetworks) {
    for (const Generated& g : kGenerated) {
        const npvtest::Network net = generated(g);
        for (const double rate : {0.04, 0.15}) {
            BruteForceEarlyStart reference(net, rate);
            const npv::EarlyStart es = earlyStart(net, rate);
            ASSERT_TRUE(es.evaluated) << "seed " << g.seed;
            EXPECT_NEAR(es.npv, reference.npv(), tolerance(net)) << "seed " << g.seed << " rate " << rate;
        }
    }
}

// Early start is one policy among those the optimum is taken over; its
// state space is the optimal one's Active-only corner.
TEST(EarlyStart, TheOptimumIsNeverBelowItAndHoldsMoreStates) {
    for (const Generated& g : kGenerated) {
        const npvtest::Network net = generated(g);
        const evaltest::Built built = evaltest::buildThroughPhases(net);
        npv::Evaluation optimal;
        {
            npvtest::ConsoleCapture console;
            optimal = npv::evaluateExpectedNpv(built.instance, built.network, built.counts, npv::EvaluationSettings{});
        }
        const npv::EarlyStart es = npv::evaluateEarlyStart(built.instance, built.network, 0.04, kPlenty);
        ASSERT_TRUE(es.evaluated);
        EXPECT_GE(static_cast<double>(optimal.npv), es.npv - tolerance(net)) << "seed " << g.seed;
        EXPECT_LT(es.states, built.counts.CombinationTotal) << "seed " << g.seed;
    }
}

// The check's figure bounds what the tables hold; a limit below it gives
// no baseline, and one the optimal evaluation would not fit in still can.
TEST(EarlyStart, MemoryCheckBoundsTheTablesAndRefusesBelowItsPeak) {
    const npvtest::Network net = generated({6, 14, 0.3, -100, 100, 500});
    const evaltest::Built built = evaltest::buildThroughPhases(net);
    const npv::EarlyStart es = npv::evaluateEarlyStart(built.instance, built.network, 0.04, kPlenty);
    ASSERT_TRUE(es.evaluated);
    EXPECT_LE(es.heldPeak, es.check.peakBytes);

    const npv::EarlyStart exact = npv::evaluateEarlyStart(built.instance, built.network, 0.04, es.check.peakBytes);
    EXPECT_TRUE(exact.evaluated);
    EXPECT_EQ(exact.npv, es.npv);
    const npv::EarlyStart below = npv::evaluateEarlyStart(built.instance, built.network, 0.04, es.check.peakBytes - 1);
    EXPECT_FALSE(below.evaluated);
    EXPECT_EQ(below.check.peakBytes, es.check.peakBytes);

    const uint64_t optimalBytes = static_cast<uint64_t>(built.counts.PeakMemory * npv::kBytesPerState);
    ASSERT_LT(es.check.peakBytes, optimalBytes);
    const npv::StateCounts tight = npv::countStates(built.instance, built.network, es.check.peakBytes);
    EXPECT_FALSE(tight.fits());
    EXPECT_TRUE(npv::evaluateEarlyStart(built.instance, built.network, 0.04, es.check.peakBytes).evaluated);
}

}  // namespace
