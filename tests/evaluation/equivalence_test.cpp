// The evaluation against its first form (reference_evaluation.h), kept as
// the reference: the stored float of every state of every PTG and the NPV
// must be the same bits, for every thread count.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "base/stops.h"
#include "combinations/combinations.h"
#include "evaluation/evaluation.h"
#include "hand_network.h"
#include "netgen/netgen.h"
#include "network/network.h"
#include "reader/instance.h"
#include "reference/reference.h"
#include "reference_evaluation.h"
#include "support/generated.h"
#include "support/support.h"

namespace {

namespace ref = npv::reference;

uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }

struct Run {
    float npv = 0.0f;
    std::string console;
    std::string stop;
};

// The most PTGs of one depth that any comparison saw under evaluation at once.
uint32_t MostPtgsRunning = 0;

// Both evaluations of the counted instance `in`; fails the test on the
// first state whose stored float differs. `inFlight` caps the PTGs started
// at once (0: the default).
// Returns the states whose starts the fast evaluation walked.
// Runs on 2 and 3 threads use the ranked scratch; on 2 and 8 the portable
// form of the block kernel.
uint64_t expectSameTables(const evaltest::Built& in, const std::string& label,
                          const std::vector<uint32_t>& threadCounts = {1, 2, 3, 8}, uint32_t inFlight = 0) {
    uint64_t walked = 0;
    const auto incoming = in.network.PtgIncoming;
    Run reference;
    ref::load(in.instance, in.network, in.counts);
    ref::KeepTables = true;
    {
        npvtest::ConsoleCapture console;
        try {
            reference.npv = ref::evaluateExpectedNpv();
        } catch (const npv::RunStop& stop) {
            reference.stop = stop.message;
        }
        reference.console = console.text();
    }
    ref::KeepTables = false;
    // The reference counts down a copy of its own.
    EXPECT_EQ(in.network.PtgIncoming, incoming);

    for (const uint32_t threads : threadCounts) {
        const bool ranked = threads == 2 || threads == 3;
        const bool portable = threads == 2 || threads == 8;
        SCOPED_TRACE(label + ", " + std::to_string(threads) + " threads" + (ranked ? ", ranked scratch" : "") +
                     (portable ? ", portable kernel" : ""));
        npv::EvaluationSettings settings;
        settings.threads = threads;
        npv::EvaluationTuning tuning;
        tuning.keepTables = true;
        // Every PTG in parallel, one block a work item.
        tuning.parallelStates = 0;
        tuning.itemStates = 1;
        // The scratch that holds the maximising mask, as when memory is short.
        tuning.rankedScratch = ranked;
        tuning.portableKernel = portable;
        tuning.ptgsInFlight = inFlight;
        Run run;
        npv::Evaluation tables;
        {
            npvtest::ConsoleCapture console;
            try {
                tables = npv::evaluateExpectedNpv(in.instance, in.network, in.counts, settings, nullptr, tuning);
                run.npv = tables.npv;
            } catch (const npv::RunStop& stop) {
                run.stop = stop.message;
            }
            run.console = console.text();
        }
        EXPECT_EQ(in.network.PtgIncoming, incoming);
        EXPECT_EQ(run.stop, reference.stop);
        EXPECT_EQ(run.console, reference.console);
        if (!run.stop.empty() || !reference.stop.empty()) continue;
        walked = tables.walked;
        MostPtgsRunning = std::max(MostPtgsRunning, tables.peakPtgsRunning);
        if (threads == 1) {
            EXPECT_EQ(tables.peakPtgsRunning, 1u);
        }

        const uint32_t n = in.instance.ActivityCount;
        for (uint32_t d = 1; d + 1 < n; ++d) {
            for (uint32_t k = 0; k < in.network.PtgCountByDepth[d]; ++k) {
                const auto& codes = ref::Evaluation.StateCodeTables[d][k];
                const auto& values = ref::Evaluation.StateValueTables[d][k];
                EXPECT_EQ(tables.states[d][k].values.size(), in.counts.CombinationCount[d][k]);
                const uint32_t r = tables.states[d][k].r;
                for (size_t c = 0; c < codes.chunks.size(); ++c) {
                    for (size_t e = 0; e < codes.chunks[c].size(); ++e) {
                        uint32_t code = codes.chunks[c][e];
                        uint32_t finished = 0, active = 0;
                        for (uint32_t p = 0; p < r; ++p, code /= 3) {
                            if (code % 3 == ref::Finished) finished |= 1u << p;
                            if (code % 3 == ref::Active) active |= 1u << p;
                        }
                        const float mine = npv::storedValue(tables, d, k, finished, active);
                        if (bitsOf(mine) != bitsOf(values.chunks[c][e])) ADD_FAILURE()
                            << "PTG (" << d << ", " << k << "), finished " << finished << ", active " << active << ": "
                            << mine << " against " << values.chunks[c][e];
                        if (bitsOf(mine) != bitsOf(values.chunks[c][e])) return walked;
                    }
                }
            }
        }
        EXPECT_EQ(bitsOf(run.npv), bitsOf(reference.npv)) << run.npv << " against " << reference.npv;
    }
    return walked;
}


enum class Cash { Integer, Fractional, Negative, Zero, Equal, Huge };

const char* cashName(Cash cash) {
    switch (cash) {
        case Cash::Integer: return "integer";
        case Cash::Fractional: return "fractional";
        case Cash::Negative: return "negative";
        case Cash::Zero: return "zero";
        case Cash::Equal: return "equal";
        case Cash::Huge: return "huge";
    }
    return "";
}

// Cash flows of the given kind on `net`. Huge ones are exactly summable but
// dwarf the tiny final payment, so that value + cash sums are not exact; they
// stay above the first form's floor of -999999999, where it differs.
void setCash(npvtest::Network& net, Cash cash, netgen::Random& rng) {
    const size_t n = net.cashFlow.size();
    for (size_t a = 0; a < n; ++a) {
        double& c = net.cashFlow[a];
        switch (cash) {
            case Cash::Integer: break;
            case Cash::Fractional: c = static_cast<double>(netgen::randomInRange(rng, -4000, 6000)) / 37.0; break;
            case Cash::Negative: c = -std::fabs(c) - 1.0; break;
            case Cash::Zero: c = 0.0; break;
            case Cash::Equal: c = 25.0; break;
            case Cash::Huge: c = (a % 2 ? 1.0 : -1.0) * 1e8 + static_cast<double>(netgen::randomInRange(rng, -50, 50)); break;
        }
    }
    if (cash == Cash::Huge) net.cashFlow[n - 1] = 1e-7;
}

// A whole number from the environment, or `otherwise`.
uint64_t fromEnvironment(const char* name, uint64_t otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

// More and wider networks on demand, for instance
// NPV_EQUIVALENCE_NETWORKS=2000 NPV_EQUIVALENCE_MAX_PTG=16.
TEST(Equivalence, GeneratedNetworksGiveTheReferenceTablesBitForBit) {
    const uint64_t networks = fromEnvironment("NPV_EQUIVALENCE_NETWORKS", 120);
    const uint32_t widest = static_cast<uint32_t>(fromEnvironment("NPV_EQUIVALENCE_MAX_PTG", 12));
    int cases = 0;
    uint64_t walkedHuge = 0, walkedExact = 0;
    for (uint64_t seed = 0; seed < networks; ++seed) {
        netgen::Random rng{seed * 0x9E3779B97F4A7C15ull + 5};
        netgen::NetworkParams params;
        params.realActivities = static_cast<int>(netgen::randomInRange(rng, 1, widest > 12 ? 2 * widest : 13));
        params.orderStrength = 0.05 + 0.8 * netgen::randomUnit(rng);
        params.finalPayment = netgen::randomInRange(rng, -100, 600);
        npvtest::Network net = npvtest::fromGenerated(netgen::generateNetwork(rng, params));
        const Cash cash = static_cast<Cash>(seed % 6);
        setCash(net, cash, rng);
        const evaltest::Built built = evaltest::buildThroughPhases(net);
        // The walk of the reference costs 3^r lookups a PTG.
        if (built.counts.MaxParallelActivities > widest) continue;
        const uint64_t walked = expectSameTables(built, "seed " + std::to_string(seed) + ", " +
                                                 std::to_string(params.realActivities) + " activities, " +
                                                 cashName(cash) + " cash flows");
        if (HasFailure()) return;
        if (cash == Cash::Huge) walkedHuge += walked;
        if (cash == Cash::Integer || cash == Cash::Zero || cash == Cash::Equal) walkedExact += walked;
        ++cases;
    }
    // Wider networks on demand skip more of those whose PTGs are too wide.
    EXPECT_GE(cases, widest > 12 ? 1 : static_cast<int>(networks * 5 / 6));
    std::printf("%d networks compared bit for bit\n", cases);
    // The huge cash flows take the walk where value + cash is not exact;
    // integer ones never need it.
    EXPECT_GT(walkedHuge, 0u);
    EXPECT_EQ(walkedExact, 0u);
}

TEST(Equivalence, ParallelChainsWithTiesAndWidePtgs) {
    // Equal durations and cash flows make activities of identical structure;
    // single activities give the one wide PTG of the network.
    const std::vector<std::vector<uint32_t>> shapes = {{1}, {2, 2}, {3, 1, 2}, {1, 1, 1, 1}, {2, 2, 2, 2},
                                                       std::vector<uint32_t>(9, 1), std::vector<uint32_t>(11, 1)};
    for (const auto& shape : shapes) {
        const uint32_t real = std::accumulate(shape.begin(), shape.end(), 0u);
        std::vector<uint32_t> label(real);
        std::iota(label.begin(), label.end(), 1u);
        for (const bool ties : {true, false}) {
            std::vector<double> duration(real + 2, 3.0), cashFlow(real + 2, ties ? 10.0 : 0.0);
            duration[0] = duration[real + 1] = 0.0;
            for (uint32_t a = 1; !ties && a <= real; ++a) {
                duration[a] = 1.0 + a % 4;
                cashFlow[a] = (a % 3 == 0 ? -1.0 : 1.0) * (5.0 + a);
            }
            cashFlow[real + 1] = 200.0;
            const auto chains = evaltest::parallelChains(shape, label, duration, cashFlow);
            const evaltest::Built built = evaltest::build(chains.network);
            expectSameTables(built, std::to_string(shape.size()) + " chains" + (ties ? ", ties" : ""));
            if (HasFailure()) return;
        }
    }
}

// Parallel chains, each a series of groups: every activity of a group
// follows every activity of the group before it in its chain (the first
// group follows the start, the last precedes the end). Activities are
// numbered chain after chain; `cross` adds arcs a -> b (a < b) between
// chains, which give merge actions.
npvtest::Network chainsOfGroups(const std::vector<std::vector<uint32_t>>& chains,
                                const std::vector<std::pair<int, int>>& cross, netgen::Random& rng) {
    uint32_t real = 0;
    for (const auto& chain : chains) real = std::accumulate(chain.begin(), chain.end(), real);
    const uint32_t n = real + 2;
    npvtest::Network net;
    net.duration.assign(n, 0.0);
    net.cashFlow.assign(n, 0.0);
    net.successors.assign(n, {});
    for (uint32_t a = 1; a + 1 < n; ++a) {
        net.duration[a] = static_cast<double>(netgen::randomInRange(rng, 1, 9));
        net.cashFlow[a] = static_cast<double>(netgen::randomInRange(rng, -60, 100));
    }
    net.cashFlow[n - 1] = 400.0;
    int next = 1;
    for (const auto& chain : chains) {
        std::vector<int> before = {0};
        for (const uint32_t size : chain) {
            std::vector<int> group;
            for (uint32_t i = 0; i < size; ++i) group.push_back(next++);
            for (const int b : before)
                for (const int g : group) net.successors[b].push_back(g);
            before = group;
        }
        for (const int b : before) net.successors[b].push_back(static_cast<int>(n - 1));
    }
    for (const auto& [a, b] : cross) net.successors[a].push_back(b);
    return net;
}

// The widest depth of the network, and whether some link leaves nothing
// behind (an empty leave set).
std::pair<uint32_t, bool> depthShape(const evaltest::Built& built) {
    uint32_t widest = 0;
    bool emptyLeave = false;
    npv::PtgLayout layout;
    for (uint32_t d = 1; d + 1 < built.instance.ActivityCount; ++d) {
        widest = std::max(widest, built.network.PtgCountByDepth[d]);
        for (uint32_t k = 0; k < built.network.PtgCountByDepth[d]; ++k) {
            npv::buildPtgLayout(built.instance, built.network, d, k, layout);
            for (const uint16_t leaving : layout.leaveCount) emptyLeave = emptyLeave || leaving == 0;
        }
    }
    return {widest, emptyLeave};
}

// Many PTGs at one depth, started side by side (as many at once as allowed,
// or two) while their levels are split too; every stored float must be the
// reference's on every thread count.
TEST(Equivalence, ManyPtgsPerDepthSideBySideGiveTheReferenceTables) {
    struct Shape {
        std::vector<std::vector<uint32_t>> chains;
        std::vector<std::pair<int, int>> cross;
    };
    const std::vector<Shape> shapes = {
        {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1}}, {}},
        {{{2, 1}, {1, 2}, {2}, {1, 1}}, {}},
        {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{1, 5}, {4, 8}, {2, 9}}},
        {{{3}, {2, 2}, {1, 1, 1, 1}}, {{2, 6}, {4, 9}}},
        {{{2, 2}, {2, 2}, {1, 1, 1}}, {{1, 7}, {5, 11}}},
        {{{1, 1, 1, 1}, {1, 1, 1, 1}, {2, 1}, {1}}, {{2, 7}, {6, 11}, {9, 12}}},
    };
    const Cash kinds[] = {Cash::Integer, Cash::Fractional, Cash::Zero, Cash::Equal};
    std::vector<npvtest::Network> networks;
    netgen::Random rng{20261219};
    MostPtgsRunning = 0;
    for (const Shape& shape : shapes) networks.push_back(chainsOfGroups(shape.chains, shape.cross, rng));
    // Generated ones of low order strength, kept where a depth holds many PTGs.
    for (uint64_t seed = 0; networks.size() < shapes.size() + 12 && seed < 400; ++seed) {
        netgen::Random g{seed * 0x2545F4914F6CDD1Dull + 3};
        netgen::NetworkParams params;
        params.realActivities = static_cast<int>(netgen::randomInRange(g, 12, 18));
        params.orderStrength = 0.15 + 0.2 * netgen::randomUnit(g);
        const npvtest::Network net = npvtest::fromGenerated(netgen::generateNetwork(g, params));
        const evaltest::Built built = evaltest::buildThroughPhases(net);
        if (built.counts.MaxParallelActivities > 9 || depthShape(built).first < 8) continue;
        networks.push_back(net);
    }
    ASSERT_EQ(networks.size(), shapes.size() + 12);
    bool emptyLeave = false;
    for (size_t i = 0; i < networks.size(); ++i) {
        npvtest::Network net = networks[i];
        const Cash cash = kinds[i % 4];
        setCash(net, cash, rng);
        const evaltest::Built built = evaltest::buildThroughPhases(net);
        const auto [widest, empty] = depthShape(built);
        emptyLeave = emptyLeave || empty;
        ASSERT_GE(widest, 2u) << "network " << i;
        for (const uint32_t inFlight : {0u, 2u}) {
            expectSameTables(built, "network " + std::to_string(i) + ", " + cashName(cash) + " cash flows, " +
                                 std::to_string(widest) + " PTGs at the widest depth, " + std::to_string(inFlight) +
                                 " PTGs at once at most",
                             {1, 2, 3, 8}, inFlight);
            if (HasFailure()) return;
        }
    }
    EXPECT_GE(MostPtgsRunning, 4u);

    // The builder gives no link that leaves nothing behind: by hand, a depth
    // of three PTGs whose first referrer takes the completion of 2 with an
    // empty leave set.
    evaltest::HandNetwork hand;
    hand.n = 7;
    hand.duration = {0, 2, 3, 4, 5, 6, 0};
    hand.depths = {{{{0}, {{1, 0}}}},
                   {{{1, 2}, {{2, 0}, {2, 1}, {2, 2}}}},
                   {{{2, 3}, {{3, 0}, {6, 0}}}, {{1, 2, 4}, {{3, 1}, {3, 0}}}, {{1, 5}, {{6, 0}}}},
                   {{{3}, {{6, 0}}}, {{4, 5}, {{6, 0}}}},
                   {},
                   {},
                   {{{6}, {}}}};
    for (const auto& cashFlow : std::vector<std::vector<double>>{{0, 10, -20, 30, 5, 7, 300}, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 3}}) {
        hand.cashFlow = cashFlow;
        const evaltest::Built built = evaltest::build(hand);
        emptyLeave = emptyLeave || depthShape(built).second;
        expectSameTables(built, "three PTGs by hand, an empty leave set");
        npvtest::ConsoleCapture console;
        EXPECT_NO_THROW(npv::evaluateExpectedNpv(built.instance, built.network, built.counts, {}));
    }
    EXPECT_TRUE(emptyLeave);
}

// PTG {1, 2} links to {2, 3} when 1 finishes; there 2 alone is a leave set
// and can never be Finished, so completing 1 after 2 meets no state.
TEST(Equivalence, CompletionToAStateThatIsNotAdmissibleStops) {
    evaltest::HandNetwork net;
    net.n = 6;
    net.duration = {0, 2, 3, 4, 5, 0};
    net.cashFlow = {0, 1, 2, 3, 4, 50};
    net.depths = {{{{0}, {{1, 0}}}}, {{{1, 2}, {{2, 0}}}}, {{{2, 3}, {{3, 0}, {5, 0}}}}, {{{3, 4}, {{5, 0}}}}, {}, {{{5}, {}}}};
    const evaltest::Built built = evaltest::build(net);
    expectSameTables(built, "cut", {1, 4});
}

TEST(Equivalence, ValuesBelowTheNoOptionFloorAreKept) {
    // One activity of duration 4 and a final payment of -2e9: the value of
    // starting it is 0.25 / 0.29 of the payment.
    const npvtest::Network net{{0, 4, 0}, {0, 0, -2e9}, {{1}, {2}, {}}};
    const evaltest::Built built = evaltest::buildThroughPhases(net);
    npvtest::ConsoleCapture console;
    const float npv =
        npv::evaluateExpectedNpv(built.instance, built.network, built.counts, npv::EvaluationSettings{}).npv;
    EXPECT_FLOAT_EQ(npv, static_cast<float>(0.25 / 0.29 * -2e9));
    EXPECT_NEAR(npv, npvref::bruteForceExpectedNpv(net), 1e3);
}

TEST(Equivalence, ExactlySummableCashFlows) {
    const struct {
        std::vector<double> cash;
        bool exact;
    } cases[] = {
        {{}, true},
        {{0.0, -0.0}, true},
        {{12, -80, 4e15}, true},
        {{0.5, 0.25, -1e15}, true},
        {{4503599627370497.0, 4503599627370497.0}, false},  // the sum passes 2^53
        {{1.0, 0.1}, false},        // 0.1 needs 2^-56, and 1.0 is 2^56 of it
        {{0.1}, true},
        {{1e300, 1e-300}, false},
        {{INFINITY}, false},
        {{NAN, 1.0}, false},
        {{5e-324, 5e-324, -1e-323}, true},  // subnormal multiples of 2^-1074
        {{5e-324, 1.0}, false},
        {{0x1p-1022, 0x1p-1022 * 3}, true},
        {{0x1p1000, -0x1p1000, 0x1p1001}, true},
        {{9007199254740991.0, 0.0}, true},  // 2^53 - 1 itself
        {{9007199254740991.0, 1.0}, false},
        {{-4503599627370496.0, -4503599627370496.0}, true},  // 2^52 is one grain
        {{0.75, -0.375, 3.0}, true},
        {{-278.0, 0x1.4e40021ad6274p+76}, false},  // 2^51 grains shifted by 25
    };
    for (const auto& c : cases)
        EXPECT_EQ(npv::exactlySummable(c.cash.data(), static_cast<uint32_t>(c.cash.size())), c.exact) << c.cash.size();
}

}  // namespace
