// The counter's pass over a whole network: counts, the replay of the
// evaluation's holding and release, the memory check and the stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/stops.h"
#include "combinations/counter.h"
#include "hand_network.h"
#include "network/network.h"
#include "reader/instance.h"
#include "reference_counter.h"
#include "support/support.h"

namespace {

// A hand-made network and what the pass counted of it, which keeps what
// was counted when a stop ends the pass.
struct Counted {
    handnet::Built built;
    npv::StateCounts counts;
    bool portableCode = false;  // the code for every processor
    bool threaded = false;      // counted side by side on three threads
    explicit Counted(const handnet::Net& net, bool onThreads = false)
        : built(handnet::build(net)), threaded(onThreads) {}

    // Returns 1 when the evaluation fits.
    uint16_t pass(int32_t limitMB, uint64_t stopAt = npv::kNoCountStop, uint64_t unfitAt = npv::kWideCount) {
        npv::countStatesInto(built.instance, built.network, npv::megabytesInBytes(static_cast<uint64_t>(limitMB)),
                             stopAt, unfitAt, counts, portableCode, threaded ? &team() : nullptr, 3);
        return counts.fits() ? 1 : 0;
    }
    // Three threads, started as the network build starts them.
    static npv::ThreadTeam& team() {
        static npv::ThreadTeam threads;
        static const uint32_t started = threads.start(3, 0, "test");
        EXPECT_EQ(started, 3u);
        return threads;
    }
};

// (0, 0) {0} -> (1, 0) {1} -> (2, 0) {2}.
handnet::Net oneRealActivity() {
    uint32_t root = 0, terminal = 0;
    handnet::Net net = handnet::skeleton(3, root, terminal);
    const uint32_t a = net.add(1, {1});
    net.link(root, a);
    net.link(a, terminal);
    return net;
}

TEST(CombinationPass, OneRealActivity) {
    for (int32_t limit : {0, 1}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Counted c(oneRealActivity());
        const auto countsBefore = c.built.network.PtgIncoming;
        const uint16_t status = c.pass(limit);

        EXPECT_EQ(status, limit == 0 ? 0 : 1);  // 0 < 8 / 2^20 fails, 1 passes
        EXPECT_EQ(c.counts.verdict, status == 1 ? npv::Verdict::Fits : npv::Verdict::OverLimit);
        EXPECT_EQ(c.counts.CombinationCount,
                  (std::vector<std::vector<uint64_t>>{{0}, {2}, {1}}));
        // Held 2 after (1, 0), then the terminal's one combination goes.
        EXPECT_EQ(c.counts.PeakMemory, 1.0);
        EXPECT_EQ(c.counts.MaxPtgsInMemory, 0u);
        EXPECT_EQ(c.counts.MemoryWeightedSum, 2.0);
        EXPECT_EQ(c.counts.PtgsInMemoryWeightedSum, 0.0);
        EXPECT_EQ(c.counts.ParallelActivitySum, 1.0);
        EXPECT_EQ(c.counts.MaxParallelActivities, 1);
        // The replay drains its own copy of the referrer counts.
        EXPECT_EQ(c.built.network.PtgIncoming, countsBefore);
    }
}

// D = (4, 0) has two referrers at depth 2 and is held until the second of
// them, C, is counted. Depth 3 is empty.
//   A (1,0) {1,2} -> B {2,3}, C {1,4}   leave {1}, {2}: 2 * 2 = 4
//   B (2,0) {2,3} -> D {3}              leave {2}:      9 - 3 = 6
//   C (2,1) {1,4} -> D {3}              leave {1,4}:    9 - 1 = 8
//   D (4,0) {3}   -> T (5,0) {5}        leave {3}:      2
struct Diamond {
    handnet::Net net;
    Diamond() {
        uint32_t root = 0, terminal = 0;
        net = handnet::skeleton(6, root, terminal);
        const uint32_t a = net.add(1, {1, 2});
        const uint32_t b = net.add(2, {2, 3});
        const uint32_t c = net.add(2, {1, 4});
        const uint32_t d = net.add(4, {3});
        net.link(root, a);
        net.link(a, b);
        net.link(a, c);
        net.link(b, d);
        net.link(c, d);
        net.link(d, terminal);
    }
};

TEST(CombinationPass, TargetHeldUntilItsLastReferrer) {
    Counted c(Diamond().net);
    EXPECT_EQ(c.pass(1), 1);
    EXPECT_EQ(c.counts.CombinationCount,
              (std::vector<std::vector<uint64_t>>{{0}, {4}, {6, 8}, {}, {2}, {1}}));
    // held after each PTG, with the PTGs held:
    //   D: 2 - 1 (terminal)       =  1   0
    //   B: 1 + 6 (D still held)   =  7   1
    //   C: 7 + 8 - 2 (D goes)     = 13   1
    //   A: 13 + 4 - 6 - 8         =  3   0
    EXPECT_EQ(c.counts.PeakMemory, 13.0);
    EXPECT_EQ(c.counts.MemoryWeightedSum, 1.0 * 2 + 7.0 * 6 + 13.0 * 8 + 3.0 * 4);
    EXPECT_EQ(c.counts.PtgsInMemoryWeightedSum, 1.0 * 6 + 1.0 * 8);
    EXPECT_EQ(c.counts.MaxPtgsInMemory, 1u);
    EXPECT_EQ(c.counts.ParallelActivitySum, 7.0);
    EXPECT_EQ(c.counts.MaxParallelActivities, 2);
}

// The peak in MB is rounded to single precision before the comparison;
// 131,072 combinations are exactly 1 MB.
TEST(CombinationPass, MemoryCheckBoundary) {
    constexpr uint64_t MB = uint64_t{1} << 20;
    struct Case {
        double peak;
        uint64_t limitBytes;
        bool fits;
    };
    const Case cases[] = {
        {131072, 1 * MB, true}, {131073, 1 * MB, false}, {262144, 2 * MB, true}, {262145, 2 * MB, false},
        {0, 0, true},           {1, 0, false},
        // 256 + 2^-17 MB is 256 in single precision; 256.25 MB is not.
        {33554433, 256 * MB, true}, {33587200, 256 * MB, false},
        // The largest limit the dialogue takes, and a byte short of 1 MB.
        {2147483647.0 * 131072, 2147483647 * MB, true}, {131072, MB - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("peak " + std::to_string(c.peak) + ", limit " + std::to_string(c.limitBytes) + " bytes");
        EXPECT_EQ(npv::peakFitsMemoryLimit(c.peak, c.limitBytes), c.fits);
    }
}

// The limit is on one PTG's count, not on the sum: the diamond's counts add
// up to 21, its largest is 8.
TEST(CombinationPass, ProfilingStopAtTheLimit) {
    {
        Counted c(Diamond().net);
        npvtest::ConsoleCapture console;
        EXPECT_EQ(c.pass(1, 9), 1);
        EXPECT_EQ(c.counts.CombinationCount[2][1], 8u);
        EXPECT_EQ(console.text(), "");
    }
    {
        Counted c(Diamond().net);
        npvtest::ConsoleCapture console;
        try {
            c.pass(1, 8);
            ADD_FAILURE() << "no stop";
        } catch (const npv::RunStop& stop) {
            EXPECT_EQ(stop.message, "too much combinations");
        }
        EXPECT_EQ(console.text(), "too much combinations");
    }
}

// A count too wide for the evaluation fails the memory check whatever the
// limit, and is kept whole.
TEST(CombinationPass, WideCountFailsTheMemoryCheck) {
    Counted c(Diamond().net);
    EXPECT_EQ(c.pass(100000, npv::kNoCountStop, 8), 0);
    EXPECT_EQ(c.counts.verdict, npv::Verdict::TooWide);
    EXPECT_EQ(c.counts.wide.depth, 2u);
    EXPECT_EQ(c.counts.wide.index, 1u);
    EXPECT_EQ(c.counts.CombinationCount[2][1], 8u);
    // One line says why, naming the first such PTG.
    testing::internal::CaptureStderr();
    npv::explainVerdict(c.counts, 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Instance 7 does not fit: the PTG at depth 2, index 1 has 8 states, 2^32 or more\n");
    c = Counted(Diamond().net);
    EXPECT_EQ(c.pass(100000, npv::kNoCountStop, 9), 1);
    testing::internal::CaptureStderr();
    npv::explainVerdict(c.counts, 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CombinationPass, PtgWithoutActivitiesStops) {
    uint32_t root = 0, terminal = 0;
    handnet::Net net = handnet::skeleton(4, root, terminal);
    const uint32_t a = net.add(1, {1});
    const uint32_t empty = net.add(2, {});
    net.link(root, a);
    net.link(a, empty);
    net.link(empty, terminal);
    for (const bool threaded : {false, true}) {
        Counted c(net, threaded);
        npvtest::ConsoleCapture console;
        try {
            c.pass(1);
            ADD_FAILURE() << "no stop";
        } catch (const npv::RunStop& stop) {
            EXPECT_EQ(stop.message, "Error: PTG without activities at depth 2, index 0; the network is not valid.");
        }
        EXPECT_EQ(console.text(), "Error: PTG without activities");
    }
}

// Random layered networks against an independent replay: every count by
// brute force over the status vectors, and the memory held after each PTG
// taken as the PTGs counted so far minus those whose referrers have all been
// counted, rather than through countdowns.
struct Expected {
    std::vector<std::vector<uint64_t>> counts;
    double peak = 0, memorySum = 0, ptgSum = 0, activitySum = 0;
    uint32_t maxPtgs = 0, maxActivities = 0;
};

uint64_t bruteForce(const std::vector<uint32_t>& set, const std::vector<std::vector<uint32_t>>& targets) {
    const uint32_t r = static_cast<uint32_t>(set.size());
    uint64_t total = 1;
    for (uint32_t p = 0; p < r; ++p) total *= 3;
    uint64_t admissible = 0;
    for (uint64_t code = 0; code < total; ++code) {
        std::vector<uint32_t> finished;
        uint64_t rest = code;
        for (uint32_t p = 0; p < r; ++p, rest /= 3)
            if (rest % 3 == 2) finished.push_back(set[p]);
        bool ok = true;
        for (const auto& target : targets) {
            // The state belongs to the target when every activity that the
            // target lacks has finished (and there is at least one).
            bool lacksOne = false, allFinished = true;
            for (uint32_t a : set) {
                if (std::find(target.begin(), target.end(), a) != target.end()) continue;
                lacksOne = true;
                allFinished = allFinished && std::find(finished.begin(), finished.end(), a) != finished.end();
            }
            ok = ok && !(lacksOne && allFinished);
        }
        admissible += ok ? 1 : 0;
    }
    return admissible;
}

Expected replay(const handnet::Net& net) {
    Expected e;
    const uint32_t places = static_cast<uint32_t>(net.ptgs.size());
    e.counts.assign(net.n, {});
    std::vector<uint64_t> count(places, 0);
    std::vector<uint32_t> order;  // counted PTGs, deepest first, by index
    for (uint32_t d = net.n - 1; d-- > 1;)
        for (uint32_t q = 0; q < places; ++q)
            if (net.ptgs[q].depth == d) order.push_back(q);
    for (uint32_t q = 0; q < places; ++q) {
        const uint32_t d = net.ptgs[q].depth;
        std::vector<std::vector<uint32_t>> targets;
        for (const auto& [from, to] : net.links)
            if (from == q) targets.push_back(net.ptgs[to].activities);
        count[q] = d == 0 ? 0 : d == net.n - 1 ? 1 : bruteForce(net.ptgs[q].activities, targets);
        e.counts[d].push_back(count[q]);
    }
    std::vector<int> step(places, -1);  // place in `order`; -1: never counted
    for (uint32_t j = 0; j < order.size(); ++j) step[order[j]] = static_cast<int>(j);
    // Released after the step of its last referrer; never when it has none
    // or one of them is never counted.
    std::vector<int> released(places, -1);
    for (uint32_t q = 0; q < places; ++q) {
        int last = -1;
        bool any = false, always = true;
        for (const auto& [from, to] : net.links) {
            if (to != q) continue;
            any = true;
            always = always && step[from] >= 0;
            last = std::max(last, step[from]);
        }
        released[q] = any && always ? last : -1;
    }
    for (uint32_t j = 0; j < order.size(); ++j) {
        double held = 0;
        int64_t ptgs = 0;
        for (uint32_t q = 0; q < places; ++q) {
            const bool in = step[q] >= 0 && step[q] <= static_cast<int>(j);
            const bool out = released[q] >= 0 && released[q] <= static_cast<int>(j);
            held += (in ? 1.0 : 0.0) * static_cast<double>(count[q]) - (out ? 1.0 : 0.0) * static_cast<double>(count[q]);
            ptgs += (in ? 1 : 0) - (out ? 1 : 0);
        }
        const double c = static_cast<double>(count[order[j]]);
        const uint32_t r = static_cast<uint32_t>(net.ptgs[order[j]].activities.size());
        e.peak = std::max(e.peak, held);
        e.memorySum += held * c;
        e.ptgSum += static_cast<double>(ptgs) * c;
        e.maxPtgs = std::max(e.maxPtgs, static_cast<uint32_t>(ptgs));
        e.activitySum += r;
        e.maxActivities = std::max(e.maxActivities, r);
    }
    return e;
}

handnet::Net randomNetwork(std::mt19937& rng) {
    const uint32_t n = 4 + rng() % 6;
    uint32_t root = 0, terminal = 0;
    handnet::Net net = handnet::skeleton(n, root, terminal);
    auto randomSet = [&] {
        std::vector<uint32_t> set;
        while (set.empty())
            for (uint32_t a = 1; a + 1 < n && set.size() < 6; ++a)
                if (rng() % 3 == 0) set.push_back(a);
        return set;
    };
    std::vector<uint32_t> middle;
    for (uint32_t d = 1; d + 1 < n; ++d) {
        const uint32_t ptgs = d == 1 ? 1 : rng() % 4;
        for (uint32_t k = 0; k < ptgs; ++k) middle.push_back(net.add(d, randomSet()));
    }
    net.link(root, middle[0]);
    for (uint32_t from : middle) {
        for (uint32_t to : middle)
            if (net.ptgs[to].depth > net.ptgs[from].depth && rng() % 3 == 0) net.link(from, to);
        if (rng() % 4 != 0) net.link(from, terminal);
    }
    return net;
}

// By the code for every processor and by the one for POPCNT and BMI, in
// turn.
TEST(CombinationPass, RandomNetworksMatchAnIndependentReplay) {
    std::mt19937 rng(7081);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const handnet::Net net = randomNetwork(rng);
        const Expected e = replay(net);
        // Both codes, each on one thread and on three.
        Counted c(net, trial % 4 >= 2);
        c.portableCode = trial % 2 == 1;
        EXPECT_EQ(c.pass(1), 1);
        EXPECT_EQ(c.counts.CombinationCount, e.counts);
        EXPECT_EQ(c.counts.PeakMemory, e.peak);
        EXPECT_EQ(c.counts.MemoryWeightedSum, e.memorySum);
        EXPECT_EQ(c.counts.PtgsInMemoryWeightedSum, e.ptgSum);
        EXPECT_EQ(c.counts.MaxPtgsInMemory, e.maxPtgs);
        EXPECT_EQ(c.counts.ParallelActivitySum, e.activitySum);
        EXPECT_EQ(c.counts.MaxParallelActivities, e.maxActivities);
    }
}

}  // namespace

namespace {

// Runs the pass with the profiling stop at `stopAt`; returns the place, in
// the processing order, of the PTG that stopped it (-1: none).
int stopPlaceOfPass(Counted& c, uint64_t stopAt, std::string& console) {
    npvtest::ConsoleCapture capture;
    int place = -1;
    try {
        c.pass(1, stopAt);
    } catch (const npv::RunStop& stop) {
        EXPECT_EQ(stop.message, "too much combinations");
        // Counted PTGs hold their counts (2 or more); the rest are still 0.
        place = 0;
        const uint32_t n = c.built.instance.ActivityCount;
        for (uint32_t d = n - 2; d >= 1; --d)
            for (uint64_t count : c.counts.CombinationCount[d]) place += count != 0 ? 1 : 0;
    }
    console = capture.text();
    return place;
}

}  // namespace

// The profiling stop fires in the PTG where the walk it replaced fires it,
// at each PTG's count and one above it, and the PTGs before keep their
// counts.
TEST(CombinationPass, ProfilingStopInTheSamePtgAsTheWalk) {
    std::mt19937 rng(4242);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const handnet::Net net = randomNetwork(rng);
        Counted c(net);
        const uint32_t n = net.n;
        // The walk's counts in the processing order.
        std::vector<uint64_t> walked;
        npv::PtgLayout layout;
        npvwalk::WalkWork walk;
        for (uint32_t d = n - 2; d >= 1; --d)
            for (uint32_t k = 0; k < c.built.network.PtgCountByDepth[d]; ++k) {
                npv::buildPtgLayout(c.built.instance, c.built.network, d, k, layout);
                walked.push_back(npvwalk::walkPtgStates(layout, npv::kNoCountStop, walk));
            }
        for (const uint64_t base : walked) {
            for (const uint64_t stopAt : {base, base + 1}) {
                // Where the walk itself stops, PTG by PTG in the same order.
                int expected = -1;
                int place = 0;
                for (uint32_t d = n - 2; d >= 1 && expected < 0; --d)
                    for (uint32_t k = 0; k < c.built.network.PtgCountByDepth[d] && expected < 0; ++k, ++place) {
                        npv::buildPtgLayout(c.built.instance, c.built.network, d, k, layout);
                        npvtest::ConsoleCapture quiet;
                        try {
                            npvwalk::walkPtgStates(layout, stopAt, walk);
                        } catch (const npv::RunStop&) {
                            expected = place;
                        }
                    }
                Counted stopped(net, trial % 2 == 1);
                std::string console;
                EXPECT_EQ(stopPlaceOfPass(stopped, stopAt, console), expected) << "stop at " << stopAt;
                EXPECT_EQ(console, expected < 0 ? "" : "too much combinations");
                if (expected < 0) continue;
                size_t j = 0;
                for (uint32_t d = n - 2; d >= 1; --d)
                    for (uint64_t count : stopped.counts.CombinationCount[d]) {
                        if (j < static_cast<size_t>(expected)) {
                            EXPECT_EQ(count, walked[j]);
                        }
                        ++j;
                    }
            }
        }
    }
}

// At the real limit, 2^32 - 1: B (depth 2, 20 activities, 3^20 - 1 states)
// is counted in full; A (depth 1, 21 activities, leave sets {1} and all:
// 2 * 3^20 states) stops the run.
TEST(CombinationPass, ProfilingStopAtTheRealLimit) {
    uint32_t root = 0, terminal = 0;
    handnet::Net net = handnet::skeleton(23, root, terminal);
    std::vector<uint32_t> all, rest;
    for (uint32_t a = 1; a <= 21; ++a) all.push_back(a);
    rest.assign(all.begin() + 1, all.end());
    const uint32_t a = net.add(1, all);
    const uint32_t b = net.add(2, rest);
    net.link(root, a);
    net.link(a, b);
    net.link(a, terminal);
    net.link(b, terminal);
    for (const bool threaded : {false, true}) {
        Counted c(net, threaded);
        npvtest::ConsoleCapture console;
        EXPECT_THROW(c.pass(100000, npv::kCombinationLimit), npv::RunStop);
        EXPECT_EQ(console.text(), "too much combinations");
        EXPECT_EQ(c.counts.CombinationCount[2][0], 3486784400u);
        EXPECT_EQ(c.counts.CombinationCount[1][0], 0u);

        // npveval counts both and fails the memory check on A alone.
        c = Counted(net, threaded);
        EXPECT_EQ(c.pass(100000), 0);
        EXPECT_EQ(c.counts.CombinationCount[1][0], 6973568802u);
    }
}

// A PTG too wide for 64 bits: npveval holds its count saturated, does not
// stop and fails the memory check.
TEST(CombinationPass, SaturatedCountFailsTheMemoryCheckWithoutAStop) {
    uint32_t root = 0, terminal = 0;
    handnet::Net net = handnet::skeleton(72, root, terminal);
    std::vector<uint32_t> all;
    for (uint32_t a = 1; a <= 70; ++a) all.push_back(a);
    const uint32_t a = net.add(1, all);
    net.link(root, a);
    net.link(a, terminal);
    Counted c(net);
    npvtest::ConsoleCapture console;
    EXPECT_EQ(c.pass(100000), 0);
    EXPECT_EQ(c.counts.CombinationCount[1][0], npv::kSaturatedCount);
    EXPECT_EQ(console.text(), "");
}
