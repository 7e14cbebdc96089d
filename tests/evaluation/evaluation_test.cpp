/*
 * Tests the expected NPV evaluation against a closed form, a brute-force reference and exact
 * console text. Each case describes a PTG network by hand or through parallelChains(), turns it
 * into an instance, a network and counts with build(), and evaluates that. Five of the six tests
 * go through evaluate(), which runs one thread and gathers value, console text and stop message in
 * an Outcome; the table lifetime test calls the evaluation directly to vary threads and tuning.
 * Random cases draw from generators with fixed seeds, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/stops.h"
#include "combinations/combinations.h"
#include "evaluation/evaluation.h"
#include "hand_network.h"
#include "network/network.h"
#include "reference/reference.h"
#include "report/report.h"
#include "support/support.h"

namespace {

// What one run left behind. After a stop npv is still 0, so stop has to be checked before npv
// means anything.
struct Outcome {
    float npv = 0.0f;
    std::string console;
    std::string stop;
};

Outcome evaluate(const evaltest::Built& built) {
    Outcome run;
    // Declared outside the try block so that it outlives a RunStop: the text printed before the
    // stop can still be read, which MiscountedPtgStops depends on.
    npvtest::ConsoleCapture console;
    try {
        npv::EvaluationSettings settings;
        settings.threads = 1;
        run.npv = npv::evaluateExpectedNpv(built.instance, built.network, built.counts, settings).npv;
    } catch (const npv::RunStop& stop) {
        // RunStop alone is turned into data; any other exception leaves evaluate() and fails the
        // test.
        run.stop = stop.message;
    }
    run.console = console.text();
    return run;
}

// Allowed error for single-precision results, growing with the cash flows because rounding errors
// grow with the summed amounts. Starting from 1 keeps it above zero when all flows are zero. Flows
// of 0 to 6 add up to 21, so the scale is 22 and the tolerance 2.2e-4.
double tolerance(const npvtest::Network& p) {
    double scale = 1.0;
    for (double c : p.cashFlow) scale += std::fabs(c);
    return 1e-5 * scale;
}

TEST(ExpectedNpv, SingleActivityClosedForm) {
    for (const auto& [d, c, cEnd] : std::vector<std::tuple<double, double, double>>{
             {5.0, -30.0, 200.0}, {1.0, 12.5, 40.0}, {8.0, 100.0, -60.0}}) {
        evaltest::HandNetwork net;
        net.n = 3;
        net.duration = {0.0, d, 0.0};
        net.cashFlow = {1000.0, c, cEnd};  // the start dummy's cash flow does not count
        // A line of three PTGs, {0} to {1} to {2}, one per depth, each link naming the next depth
        // and index 0.
        net.depths = {{{{0}, {{1, 0}}}}, {{{1}, {{2, 0}}}}, {{{2}, {}}}};
        const evaltest::Built built = evaltest::build(net);
        const Outcome run = evaluate(built);
        EXPECT_EQ(run.stop, "");
        // The progress line counts down from n to 1; the start's depth 0 does not appear in it.
        EXPECT_EQ(run.console, "[3,2,1]");
        // The activity's own flow counts in full, while the end's flow is scaled by the expected
        // discount over an exponential duration with mean d. For d = 5 the factor is 0.2 / 0.24 =
        // 0.8333, so the result is -30 + 166.67 = 136.67.
        EXPECT_NEAR(run.npv, c + (1.0 / d) / (1.0 / d + 0.04) * cEnd, 1e-4);
    }
}

TEST(ExpectedNpv, ProgressLineNamesEveryDepthEvenEmptyOnes) {
    // Two chains of five: n = 12, and the depths between 6 and 11 are empty.
    std::vector<uint32_t> label(10);
    std::iota(label.begin(), label.end(), 1u);
    const auto chains = evaltest::parallelChains({5, 5}, label, std::vector<double>(12, 2.0), std::vector<double>(12, 1.0));
    const evaltest::Built built = evaltest::build(chains.network);
    // The deepest chain PTG has both chains at position 4 and thus depth 1 + 4 + 4 = 9, while the
    // end's PTG is at 11. Depth 10 is therefore empty, and the test would prove nothing if it were
    // not.
    ASSERT_EQ(built.network.PtgCountByDepth[10], 0u);
    const Outcome run = evaluate(built);
    EXPECT_EQ(run.stop, "");
    EXPECT_EQ(run.console, "[12,11,10,9,8,7,6,5,4,3,2,1]");
}

TEST(ExpectedNpv, MiscountedPtgStops) {
    std::vector<uint32_t> label(4);
    std::iota(label.begin(), label.end(), 1u);
    const auto chains = evaltest::parallelChains({2, 2}, label, std::vector<double>(6, 2.0), std::vector<double>(6, 1.0));
    for (int delta : {+1, -1}) {
        evaltest::Built built = evaltest::build(chains.network);
        // PTG (2, 1) is {2, 3}, with the first chain one step ahead. Of its 9 status vectors the 3
        // with activity 3 finished are ruled out, so the true count is 6 and the run is given 7 or
        // 5. A fresh build per delta keeps the two changes apart.
        built.counts.CombinationCount[2][1] += delta;
        const Outcome run = evaluate(built);
        EXPECT_EQ(run.stop, "Wrong number of combinations.");
        // The mismatch shows up once depth 2 has been announced, so the message follows the 2
        // directly and neither the 1 nor the closing bracket is printed.
        EXPECT_EQ(run.console, "[6,5,4,3,2Wrong number of combinations");
    }
}

// One project in two forms: successor lists for the brute force and PTGs for the evaluation. A
// change to the precedence must be made in both, or the comparison is between different projects.
struct MergingNetwork {
    npvtest::Network project;
    evaltest::HandNetwork network;
};

// 1 and 2 follow the start; 3 needs 1; 4 needs 1 and 2; 5 needs 3 and 4.
// PTG {1, 2} has two links: to {2, 3} when 1 finishes and to {3, 4} when
// both have; {3, 4} has two predecessors.
MergingNetwork mergingProject(const std::vector<double>& duration, const std::vector<double>& cashFlow) {
    MergingNetwork p;
    p.project = {duration, cashFlow, {{1, 2}, {3, 4}, {4}, {5}, {5}, {6}, {}}};
    p.network.n = 7;
    p.network.duration = duration;
    p.network.cashFlow = cashFlow;
    // A PTG's depth is one more than the number of activities finished on entry: {3, 4} follows 1
    // and 2 and has depth 3, {5} follows four activities and has depth 5. Depth 4 has no PTG but
    // keeps its entry, because depths is indexed by depth and needs n = 7 entries.
    p.network.depths = {{{{0}, {{1, 0}}}},
                        {{{1, 2}, {{2, 0}, {3, 0}}}},
                        {{{2, 3}, {{3, 0}}}},
                        {{{3, 4}, {{5, 0}}}},
                        {},
                        {{{5}, {{6, 0}}}},
                        {{{6}, {}}}};
    return p;
}

TEST(ExpectedNpv, TablesLiveUntilTheirLastReferrerIsEvaluated) {
    const MergingNetwork p = mergingProject({0, 2, 3, 4, 5, 6, 0}, {0, 1, 2, 3, 4, 5, 6});
    const evaltest::Built built = evaltest::build(p.network);
    // Copied before the first run. Both thread counts use the same network, so a run that used up
    // these counts would also spoil the next one.
    const auto incoming = built.network.PtgIncoming;
    // (3, 0) has two referrers, (2, 0) and (1, 0): released after the first,
    // (1, 0) would meet no states and stop the run.
    for (const uint32_t threads : {1u, 4u}) {
        npv::EvaluationSettings settings;
        settings.threads = threads;
        npv::EvaluationTuning tuning;
        tuning.parallelStates = 0;
        tuning.itemStates = 1;
        npvtest::ConsoleCapture console;
        const npv::Evaluation run =
            npv::evaluateExpectedNpv(built.instance, built.network, built.counts, settings, nullptr, tuning);
        EXPECT_EQ(console.text(), "[7,6,5,4,3,2,1]");
        EXPECT_TRUE(run.states.empty());
        // The evaluation counts down its own copy of the referrer counts.
        EXPECT_EQ(built.network.PtgIncoming, incoming);
    }
}

// Random durations 1..10 and cash flows of either sign.
void randomFigures(std::mt19937& rng, uint32_t n, std::vector<double>& duration, std::vector<double>& cashFlow) {
    std::uniform_int_distribution<int> days(1, 10);
    std::uniform_real_distribution<double> money(-40.0, 100.0);
    duration.assign(n, 0.0);
    cashFlow.assign(n, 0.0);
    for (uint32_t a = 0; a < n; ++a) {
        // The dummies keep duration 0. Real activities get at least 1, since build() divides by
        // their durations.
        if (a > 0 && a + 1 < n) duration[a] = days(rng);
        cashFlow[a] = money(rng);
    }
}

TEST(ExpectedNpv, AgreesWithBruteForceOnHandNetworks) {
    std::mt19937 rng(20261218);
    for (int round = 0; round < 6; ++round) {
        std::vector<double> duration, cashFlow;
        randomFigures(rng, 7, duration, cashFlow);
        const MergingNetwork p = mergingProject(duration, cashFlow);
        const evaltest::Built built = evaltest::build(p.network);
        const Outcome run = evaluate(built);
        // Ends the test here, as a stopped run would only add a misleading comparison with 0.
        ASSERT_EQ(run.stop, "");
        EXPECT_NEAR(run.npv, npvref::bruteForceExpectedNpv(p.project), tolerance(p.project)) << "round " << round;
    }
    // 1 and 2 after the start, 3 after 1, the end after 2 and 3: a completed 2
    // stays Finished in {1, 2} and is carried into {2, 3}.
    for (int round = 0; round < 6; ++round) {
        std::vector<double> duration, cashFlow;
        randomFigures(rng, 5, duration, cashFlow);
        npvtest::Network project{duration, cashFlow, {{1, 2}, {3}, {4}, {4}, {}}};
        // The PTG form of the same project. {1, 2} is left when 1 finishes, whatever the status of
        // 2; {2, 3} is left when both have finished. Depth 3 is empty.
        evaltest::HandNetwork net{5, duration, cashFlow,
                                  {{{{0}, {{1, 0}}}}, {{{1, 2}, {{2, 0}}}}, {{{2, 3}, {{4, 0}}}}, {}, {{{4}, {}}}}};
        const evaltest::Built built = evaltest::build(net);
        const Outcome run = evaluate(built);
        ASSERT_EQ(run.stop, "");
        EXPECT_NEAR(run.npv, npvref::bruteForceExpectedNpv(project), tolerance(project)) << "round " << round;
    }
}

TEST(ExpectedNpv, AgreesWithBruteForceOnParallelChains) {
    // Chains of several lengths, their activities numbered in random order;
    // the eleven single activities give one PTG of three chunks.
    const std::vector<std::vector<uint32_t>> shapes = {
        {1}, {3}, {1, 1}, {2, 1}, {2, 2}, {3, 1, 2}, {1, 1, 1, 1}, {2, 2, 2}, {4, 1, 1, 2}, std::vector<uint32_t>(11, 1)};
    std::mt19937 rng(7);
    for (const auto& shape : shapes) {
        const uint32_t real = std::accumulate(shape.begin(), shape.end(), 0u);
        std::vector<uint32_t> label(real);
        std::iota(label.begin(), label.end(), 1u);
        std::shuffle(label.begin(), label.end(), rng);
        // Sorts each chain's slice of the shuffled labels, as parallelChains() expects. For shape
        // {2, 1} the labels 3, 1, 2 become 1, 3 and 2: numbers rise along a chain but still
        // interleave between chains.
        for (uint32_t from = 0; const uint32_t l : shape) {
            std::sort(label.begin() + from, label.begin() + from + l);  // each chain numbered upwards
            from += l;
        }
        std::vector<double> duration, cashFlow;
        randomFigures(rng, real + 2, duration, cashFlow);
        const auto chains = evaltest::parallelChains(shape, label, duration, cashFlow);
        const evaltest::Built built = evaltest::build(chains.network);
        const Outcome run = evaluate(built);
        ASSERT_EQ(run.stop, "") << shape.size() << " chains";
        EXPECT_NEAR(run.npv, npvref::bruteForceExpectedNpv(chains.project), tolerance(chains.project))
            << shape.size() << " chains";
    }
}

}  // namespace
