// The recorded decisions replayed: the first form of the evaluation (kept
// as the tests' reference), run with every state's decision fixed to the
// recorded one instead of its best, must store the optimal value of every
// state bit for bit; and the decisions are the same for every thread count.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "evaluation/evaluation.h"
#include "evaluation/state_layout.h"
#include "hand_network.h"
#include "netgen/netgen.h"
#include "reference_evaluation.h"
#include "support/generated.h"
#include "support/support.h"

namespace {

namespace ref = npv::reference;

uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }

npv::Evaluation recorded(const evaltest::Built& built, uint32_t threads) {
    npv::EvaluationSettings settings;
    settings.threads = threads;
    settings.recordDecisions = true;
    npv::EvaluationTuning tuning;
    tuning.keepTables = true;
    // Small PTGs in parallel too, and the levels split.
    tuning.parallelStates = 64;
    tuning.itemStates = 16;
    npvtest::ConsoleCapture console;
    return npv::evaluateExpectedNpv(built.instance, built.network, built.counts, settings, nullptr, tuning);
}

// The reference's current state as position masks.
void masksOf(const ref::PtgWorkspace& ws, uint32_t& finished, uint32_t& active) {
    finished = active = 0;
    for (uint32_t p = 0; p < ws.r; ++p) {
        if (ws.status[p] == ref::Finished) finished |= 1u << p;
        if (ws.status[p] == ref::Active) active |= 1u << p;
    }
}

// Replays `policy` on `built` in the reference; returns the first state
// (as text) whose replayed value differs from `optimal`'s, or "".
std::string replay(const evaltest::Built& built, const npv::Evaluation& optimal) {
    ref::load(built.instance, built.network, built.counts);
    ref::KeepTables = true;
    ref::createEvaluationTables();
    const uint32_t n = built.instance.ActivityCount;
    std::string mismatch;
    for (uint32_t d = n - 2; d >= 1 && mismatch.empty(); --d) {
        for (uint32_t k = 0; k < built.network.PtgCountByDepth[d] && mismatch.empty(); ++k) {
            ref::buildStateCodes(d, k);
            ref::PtgWorkspace& ws = ref::Evaluation.workspace;
            std::vector<uint32_t> leave(ws.links, 0);
            for (uint32_t j = 0; j < ws.links; ++j)
                for (uint32_t p = 0; p < ws.r; ++p)
                    if (ws.inLeave[static_cast<size_t>(p) * ws.links + j]) leave[j] |= 1u << p;
            npv::PtgStates layout;
            npv::layOutBlocks(ws.r, leave, layout);
            const npv::PtgDecisions& decisions = optimal.decisions[d][k];
            ref::StateValueTable& values = ref::Evaluation.StateValueTables[d][k];
            uint64_t entry = 0;
            ref::startEnumeration();
            do {
                uint32_t finished = 0, active = 0;
                masksOf(ws, finished, active);
                const uint32_t open = ((1u << ws.r) - 1u) & ~finished;
                const uint32_t at = npv::blockOf(layout, finished) + npv::compressBits(active, open);
                const uint32_t start = npv::expandBits(decisions[at], open);
                double value = ref::kNoOptionValue;
                if (start == 0) {
                    if (active != 0) value = ref::waitValue();
                } else {
                    uint32_t code = ws.code;
                    double cash = 0.0;
                    for (uint32_t rest = start; rest != 0; rest &= rest - 1) {
                        const uint32_t p = static_cast<uint32_t>(std::countr_zero(rest));
                        code += ref::kStatusCode[ref::Active][p];
                        cash += ws.positionCash[p];
                    }
                    value = static_cast<double>(ref::lookupState(ws.self, code)) + cash;
                }
                const float stored = static_cast<float>(value);
                values.chunks[entry / ref::kChunkEntries][entry % ref::kChunkEntries] = stored;
                const float best = optimal.states[d][k].values[at];
                if (bitsOf(stored) != bitsOf(best)) {
                    mismatch = "PTG (" + std::to_string(d) + ", " + std::to_string(k) + ") f " +
                               std::to_string(finished) + " a " + std::to_string(active) + ": replayed " +
                               std::to_string(stored) + ", optimal " + std::to_string(best);
                }
                ++entry;
            } while (ref::nextState() && mismatch.empty());
        }
    }
    ref::KeepTables = false;
    ref::releaseEvaluationTables();
    return mismatch;
}

struct Case {
    uint64_t seed;
    int activities;
    double orderStrength;
    int64_t cashLo, cashHi, finalPayment;
};

TEST(PolicyDecisions, ReplayedGiveTheOptimalValueOfEveryStateBitForBit) {
    for (const Case& c : std::vector<Case>{{1, 8, 0.3, -100, 100, 500},
                                           {2, 12, 0.25, -100, 100, 500},
                                           {3, 12, 0.5, 0, 100, 100},
                                           {4, 14, 0.3, -100, 0, -200},
                                           {5, 16, 0.4, -30, 60, 900},
                                           {6, 18, 0.2, -100, 100, 500}}) {
        netgen::NetworkParams params;
        params.realActivities = c.activities;
        params.orderStrength = c.orderStrength;
        params.cashLo = c.cashLo;
        params.cashHi = c.cashHi;
        params.finalPayment = c.finalPayment;
        const evaltest::Built built =
            evaltest::buildThroughPhases(npvtest::fromGenerated(netgen::generateNetwork(c.seed, params)));
        const npv::Evaluation one = recorded(built, 1);
        EXPECT_EQ(replay(built, one), "") << "seed " << c.seed;
        const npv::Evaluation eight = recorded(built, 8);
        EXPECT_EQ(bitsOf(one.npv), bitsOf(eight.npv));
        EXPECT_TRUE(one.decisions == eight.decisions) << "seed " << c.seed;
        // Some state of each starts something, and some waits.
        uint64_t starts = 0, waits = 0;
        for (const auto& depth : one.decisions)
            for (const auto& ptg : depth)
                for (uint64_t i = 0; i < ptg.size(); ++i) (ptg[i] == 0 ? waits : starts) += 1;
        EXPECT_GT(starts, 0u);
        EXPECT_GT(waits, 0u);
    }
}

// Of two activities side by side, the one that pays starts at once, the one
// that costs waits.
TEST(PolicyDecisions, APayingActivityStartsAloneAtOnce) {
    // Two parallel activities: one pays 100 at its start, one costs 100.
    npvtest::Network net{{0, 4, 4, 0}, {0, 100, -100, 50}, {{1, 2}, {3}, {3}, {}}};
    const evaltest::Built built = evaltest::buildThroughPhases(net);
    const npv::Evaluation one = recorded(built, 1);
    EXPECT_EQ(replay(built, one), "");
    // All idle: start the paying one (position 0) alone.
    const npv::PtgStates& root = one.states[1][0];
    ASSERT_EQ(root.r, 2u);
    EXPECT_EQ(one.decisions[1][0][npv::blockOf(root, 0) + 0], 1u);
}

}  // namespace
