// The brute-force reference against closed forms worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "netgen/netgen.h"
#include "reference/reference.h"
#include "support/generated.h"
#include "support/support.h"

namespace {

using npvtest::Network;
using npvtest::fromGenerated;

// Checks the exhaustive expected-NPV reference on small networks whose state counts and values can
// be derived on paper. Two builders lay out a network with the start at index 0 and the terminal
// at the last index, and tests overwrite durations, cash flows or arcs before passing it on. The
// hand formulas discount at this constant while the reference is called without a rate, so both
// rates must agree. Generated networks then tie the evaluator's visited states to the state count,
// and malformed networks must be refused.
constexpr double kRho = 0.04;

Network parallel(int k) {
    Network net;
    net.duration.assign(k + 2, 1.0);
    net.cashFlow.assign(k + 2, 0.0);
    net.successors.assign(k + 2, {});
    for (int a = 1; a <= k; ++a) {
        net.successors[0].push_back(a);
        net.successors[a] = {k + 1};
    }
    // With no real activity the loop adds no arc, so the start is linked straight to the terminal,
    // which gives the same network as chain(0).
    if (k == 0) net.successors[0] = {1};
    return net;
}

Network chain(int k) {
    Network net;
    net.duration.assign(k + 2, 1.0);
    net.cashFlow.assign(k + 2, 0.0);
    net.successors.assign(k + 2, {});
    for (int a = 0; a <= k; ++a) net.successors[a] = {a + 1};
    return net;
}


// Expected discount factor over an exponentially distributed duration with this mean: rate / (rate
// + kRho). For a mean of 4 it is 0.25 / 0.29, about 0.862. The mean must be positive, since 0
// would give infinity over infinity.
double f(double duration) { return (1.0 / duration) / (1.0 / duration + kRho); }

TEST(BruteForceReference, CountsStatesOfParallelSetsChainsAndAJoin) {
    // k parallel activities: sum over j finished of C(k, j) 2^(k-j), plus the
    // terminal state, is 3^k. A chain of k has two states per activity.
    const uint64_t pow3[] = {1, 3, 9, 27, 81, 243, 729};
    for (int k = 0; k <= 6; ++k) {
        EXPECT_EQ(npvref::bruteForceStateCount(parallel(k)), pow3[k]) << k << " parallel";
        EXPECT_EQ(npvref::bruteForceStateCount(chain(k)), static_cast<uint64_t>(2 * k + 1)) << "chain of " << k;
    }
    // 1 and 2 in parallel, both before 3: {0}: 4, {0,1}: 2, {0,2}: 2,
    // {0,1,2}: 2, terminal 1.
    Network join = parallel(2);
    // The join needs a fifth entry in each array: index 3 turns from terminal into a real activity
    // and 4 becomes the terminal.
    join.duration.push_back(1.0);
    join.cashFlow.push_back(0.0);
    join.successors = {{1, 2}, {3}, {3}, {4}, {}};
    EXPECT_EQ(npvref::bruteForceStateCount(join), 11u);
    // A successor listed twice is the same arc.
    join.successors[1] = {3, 3};
    join.successors[0] = {1, 2, 1};
    EXPECT_EQ(npvref::bruteForceStateCount(join), 11u);
}

TEST(BruteForceReference, OneRealActivityMatchesItsClosedForm) {
    struct Case {
        double duration, cash, endCash;
    };
    for (const Case& c : {Case{4, 10, 100}, Case{1, -30, 50}, Case{0.5, 7, -20}, Case{25, 0, 1000}}) {
        Network net = chain(1);
        net.duration[1] = c.duration;
        net.cashFlow = {999.0, c.cash, c.endCash};  // the start dummy's cash flow is not counted
        // The activity starts at time zero, so its own cash counts in full and only the terminal's
        // is discounted: 10 + 0.862 * 100 is about 96.2 for the first case.
        EXPECT_NEAR(npvref::bruteForceExpectedNpv(net), c.cash + f(c.duration) * c.endCash, 1e-12)
            << c.duration << " " << c.cash << " " << c.endCash;
    }
}

TEST(BruteForceReference, ChainDiscountsEachStepInTurn) {
    Network net = chain(3);
    net.duration = {0, 2, 5, 0.25, 0};
    net.cashFlow = {0, -10, 40, -5, 80};
    const double expected = -10 + f(2) * (40 + f(5) * (-5 + f(0.25) * 80));
    EXPECT_NEAR(npvref::bruteForceExpectedNpv(net), expected, 1e-12);
}

// Every state of two parallel activities written out by hand.
double twoParallelByHand(double d1, double d2, double c1, double c2, double end) {
    const double r1 = 1 / d1, r2 = 1 / d2;
    const double only2Left = r2 / (r2 + kRho) * end;  // 1 finished, 2 active
    const double only1Left = r1 / (r1 + kRho) * end;
    // Both activities race: each term weighs one finishing first, discounted to that moment, times
    // the value of what is left. Cash already paid at a start is not counted again.
    const double both = r1 / (r1 + r2 + kRho) * only2Left + r2 / (r1 + r2 + kRho) * only1Left;
    // With 1 running and 2 not started, the choice is to wait for 1 to finish before paying c2, or
    // to start 2 at once.
    const double oneActive = std::max(r1 / (r1 + kRho) * (c2 + only2Left), c2 + both);
    const double twoActive = std::max(r2 / (r2 + kRho) * (c1 + only1Left), c1 + both);
    return std::max({c1 + oneActive, c2 + twoActive, c1 + c2 + both});
}

TEST(BruteForceReference, TwoParallelActivitiesMatchTheHandProgramme) {
    struct Case {
        double d1, d2, c1, c2, end;
    };
    for (const Case& c : {Case{3, 5, 10, 20, 100}, Case{10, 1, 0, -100, 10}, Case{2, 2, -40, -40, 200},
                          Case{1, 8, 15, -3, -50}}) {
        Network net = parallel(2);
        net.duration = {0, c.d1, c.d2, 0};
        net.cashFlow = {0, c.c1, c.c2, c.end};
        EXPECT_NEAR(npvref::bruteForceExpectedNpv(net), twoParallelByHand(c.d1, c.d2, c.c1, c.c2, c.end), 1e-12)
            << c.d1 << " " << c.d2 << " " << c.c1 << " " << c.c2 << " " << c.end;
    }
}

TEST(BruteForceReference, DelaysACostlyActivityUntilAnotherFinishes) {
    // Activity 2 costs 100 and is short; starting it only after the long
    // activity 1 has finished discounts the cost.
    Network net = parallel(2);
    net.duration = {0, 10, 1, 0};
    net.cashFlow = {0, 0, -100, 10};
    const double delayed = f(10) * (-100 + f(1) * 10);
    // The first finish has total rate 0.1 + 1 + 0.04 = 1.14 in the denominator. This gives about
    // -92.9 against -64.6 for delaying, so the margin of 20 below holds.
    const double together = -100 + (0.1 / 1.14) * (f(1) * 10) + (1 / 1.14) * (f(10) * 10);
    EXPECT_NEAR(npvref::bruteForceExpectedNpv(net), delayed, 1e-12);
    EXPECT_GT(delayed, together + 20);
}

TEST(BruteForceReference, ProgrammeReachesExactlyTheCountedStates) {
    for (int m = 1; m <= 8; ++m) {
        for (double os : {0.0, 0.3, 0.7}) {
            for (uint64_t seed = 1; seed <= 3; ++seed) {
                netgen::NetworkParams params;
                params.realActivities = m;
                params.orderStrength = os;
                params.cashLo = -60;
                params.cashHi = 40;
                const Network net = fromGenerated(netgen::generateNetwork(seed, params));
                const auto result = npvref::bruteForceEvaluate(net);
                EXPECT_EQ(result.statesVisited, npvref::bruteForceStateCount(net)) << m << " " << os << " " << seed;
                params.duplicateSuccessors = true;
                const Network twice = fromGenerated(netgen::generateNetwork(seed, params));
                // Compared exactly, not within a tolerance: repeated arcs must not even change the
                // rounding.
                EXPECT_EQ(npvref::bruteForceExpectedNpv(twice), result.npv) << m << " " << os << " " << seed;
            }
        }
    }
}

TEST(BruteForceReference, RefusesNetworksItCannotKeyOrRate) {
    // The builder adds two dummies, so this network has kMaxActivities + 1 entries, one too many.
    Network tooLarge = parallel(npvref::kMaxActivities - 1);
    Network backwards = chain(2);
    // The arc from 2 back to 1 closes a cycle with the chain's arc from 1 to 2.
    backwards.successors[2] = {1, 3};
    Network zeroDuration = chain(2);
    zeroDuration.duration[2] = 0.0;
    Network outOfRange = chain(1);
    // The chain's indices end at 2, so 3 names no activity.
    outOfRange.successors[1] = {3};
    for (const Network* net : {&tooLarge, &backwards, &zeroDuration, &outOfRange}) {
        EXPECT_THROW(npvref::bruteForceStateCount(*net), std::invalid_argument);
        EXPECT_THROW(npvref::bruteForceExpectedNpv(*net), std::invalid_argument);
    }
    // The largest accepted size still works: 22 real activities plus two dummies give 2 * 22 + 1 =
    // 45 states.
    EXPECT_EQ(npvref::bruteForceStateCount(chain(npvref::kMaxActivities - 2)), 45u);
}

}  // namespace
