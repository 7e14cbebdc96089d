// The pass on three threads against the pass on one: generated networks
// whose depths hold many tasks' worth of PTGs, every figure and every stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/actions.h"
#include "base/stops.h"
#include "base/threads.h"
#include "combinations/counter.h"
#include "network/network.h"
#include "support/generated.h"
#include "support/support.h"

namespace {

struct Project {
    npv::ProjectInstance instance;
    npv::ActionModel actions;
    npv::PtgNetwork network;
};

npv::ThreadTeam& team() {
    static npv::ThreadTeam threads;
    static const uint32_t started = threads.start(3, 0, "test");
    EXPECT_EQ(started, 3u);
    return threads;
}

// Default-set instances 864 and 872: 10,861 and 38,200 PTGs, depths of
// hundreds to thousands.
Project project(int64_t number) {
    Project p;
    p.instance = npvtest::instanceOf(npvtest::fromGenerated(netgen::generateInstance(netgen::Options{}, number)));
    p.actions = npv::buildActions(p.instance);
    p.network = npv::buildPtgNetwork(p.instance, p.actions, npv::NetworkSettings{3}, &team());
    return p;
}

// The pass's counts and figures, or the stop it made and the console text.
struct Outcome {
    npv::StateCounts counts;
    std::string stop, console;
};

Outcome pass(const Project& p, uint64_t stopAt, bool threaded) {
    Outcome o;
    npvtest::ConsoleCapture capture;
    try {
        npv::countStatesInto(p.instance, p.network, npv::megabytesInBytes(64), stopAt, npv::kWideCount, o.counts,
                             false, threaded ? &team() : nullptr, 3);
    } catch (const npv::RunStop& stop) {
        o.stop = stop.message;
    }
    o.console = capture.text();
    return o;
}

void expectSame(const Outcome& one, const Outcome& three) {
    EXPECT_EQ(three.stop, one.stop);
    EXPECT_EQ(three.console, one.console);
    const npv::StateCounts& a = one.counts;
    const npv::StateCounts& b = three.counts;
    EXPECT_EQ(b.CombinationCount, a.CombinationCount);
    EXPECT_EQ(b.verdict, a.verdict);
    EXPECT_EQ(b.PeakMemory, a.PeakMemory);
    EXPECT_EQ(b.MemoryWeightedSum, a.MemoryWeightedSum);
    EXPECT_EQ(b.PtgsInMemory, a.PtgsInMemory);
    EXPECT_EQ(b.MaxPtgsInMemory, a.MaxPtgsInMemory);
    EXPECT_EQ(b.PtgsInMemoryWeightedSum, a.PtgsInMemoryWeightedSum);
    EXPECT_EQ(b.CombinationTotal, a.CombinationTotal);
    EXPECT_EQ(b.ParallelActivitySum, a.ParallelActivitySum);
    EXPECT_EQ(b.MaxParallelActivities, a.MaxParallelActivities);
}

TEST(CountingSideBySide, SameFiguresAndStopsAsOneThread) {
    for (const int64_t number : {864, 872}) {
        SCOPED_TRACE("instance " + std::to_string(number));
        const Project p = project(number);
        const Outcome whole = pass(p, npv::kNoCountStop, false);
        ASSERT_EQ(whole.stop, "");
        expectSame(whole, pass(p, npv::kNoCountStop, true));

        // Stops at the counts of PTGs early, midway and late in the order the
        // pass takes them (deepest first), at one above, and at counts so
        // small that a PTG's width alone reaches them.
        std::vector<uint64_t> order;
        const uint32_t n = p.instance.ActivityCount;
        for (uint32_t d = n - 2; d >= 1; --d)
            for (const uint64_t count : whole.counts.CombinationCount[d]) order.push_back(count);
        std::vector<uint64_t> stops = {2, 3, 4};
        for (const size_t at : {size_t{0}, order.size() / 3, order.size() / 2, order.size() - 1}) {
            stops.push_back(order[at]);
            stops.push_back(order[at] + 1);
        }
        for (const uint64_t stopAt : stops) {
            SCOPED_TRACE("stop at " + std::to_string(stopAt));
            // The stop falls in the first PTG whose count reaches it.
            size_t first = order.size();
            for (size_t i = 0; i < order.size() && first == order.size(); ++i)
                if (order[i] >= stopAt) first = i;
            const Outcome one = pass(p, stopAt, false);
            EXPECT_EQ(one.stop, first < order.size() ? "too much combinations" : "");
            expectSame(one, pass(p, stopAt, true));
        }
    }
}

}  // namespace
