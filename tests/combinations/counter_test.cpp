// The count of one PTG against closed forms and a brute-force enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/stops.h"
#include "combinations/counter.h"
#include "reference_counter.h"
#include "support/support.h"

namespace {

using LeaveSets = std::vector<std::vector<uint32_t>>;

npv::PtgLayout layoutOf(uint32_t r, const LeaveSets& leaveSets) {
    npv::PtgLayout layout;
    layout.activityList.assign(r + 1, 0);
    layout.activityList[0] = static_cast<uint16_t>(r);
    layout.leaveWords = (r + 63u) / 64u;
    for (const auto& set : leaveSets) {
        const size_t at = layout.leaveFlags.size();
        layout.leaveFlags.resize(at + layout.leaveWords, 0);
        for (uint32_t p : set) layout.leaveFlags[at + p / 64u] |= uint64_t{1} << (p % 64u);
        layout.leaveCount.push_back(static_cast<uint16_t>(set.size()));
    }
    return layout;
}

// Every one of the 3^r status vectors (0 Idle, 1 Active, 2 Finished), kept
// when no link has its whole, non-empty leave set finished.
uint64_t bruteForceCount(uint32_t r, const LeaveSets& leaveSets) {
    uint64_t total = 1;
    for (uint32_t p = 0; p < r; ++p) total *= 3;
    uint64_t admissible = 0;
    std::vector<uint32_t> status(r);
    for (uint64_t code = 0; code < total; ++code) {
        uint64_t rest = code;
        for (uint32_t p = 0; p < r; ++p, rest /= 3) status[p] = static_cast<uint32_t>(rest % 3);
        bool ok = true;
        for (const auto& set : leaveSets) {
            if (set.empty()) continue;
            bool allFinished = true;
            for (uint32_t p : set) allFinished = allFinished && status[p] == 2;
            ok = ok && !allFinished;
        }
        admissible += ok ? 1 : 0;
    }
    return admissible;
}

uint64_t count(uint32_t r, const LeaveSets& leaveSets, uint64_t stopAt = npv::kNoCountStop) {
    npv::CounterWork work;
    return npv::countPtgStates(layoutOf(r, leaveSets), stopAt, work);
}

TEST(PtgCount, SmallShapes) {
    struct Case {
        uint32_t r;
        LeaveSets leaveSets;
        uint64_t expected;
    };
    const Case cases[] = {
        {1, {}, 3},        // one activity, no link
        {1, {{0}}, 2},     // the activity is the whole leave set
        {2, {}, 9},        // two activities, no link
        {2, {{1}}, 6},     // leave set = position 1 alone
        {2, {{0}}, 6},     // leave set = position 0 alone
        {1, {{}}, 3},      // an empty leave set restricts nothing
        {2, {{0, 1}}, 8},  // only both finished is excluded
        {2, {{0}, {1}}, 4},
        {3, {{0, 1}, {1, 2}}, 27 - 3 - 3 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("r = " + std::to_string(c.r) + ", links = " + std::to_string(c.leaveSets.size()));
        EXPECT_EQ(count(c.r, c.leaveSets), c.expected);
    }
}

// Disjoint leave sets of sizes s_i over r positions, f of them in no leave
// set: 3^f * prod(3^s_i - 1). Large enough to run the walk through many
// backtracks and long free tails.
TEST(PtgCount, DisjointLeaveSetsMatchClosedForm) {
    struct Case {
        uint32_t r;
        std::vector<uint32_t> sizes;
    };
    const Case cases[] = {{12, {2, 2, 2, 2, 2, 1, 1}}, {11, {5, 3}}, {10, {10}}, {9, {}}, {10, {1, 4, 1}}};
    auto pow3 = [](uint32_t e) {
        uint64_t v = 1;
        while (e-- > 0) v *= 3;
        return v;
    };
    for (const Case& c : cases) {
        LeaveSets sets;
        uint32_t next = 0;
        uint64_t expected = 1;
        // Interleave the sets over the positions so that none is a block.
        std::vector<uint32_t> order(c.r);
        for (uint32_t p = 0; p < c.r; ++p) order[p] = (p * 7) % c.r;
        for (uint32_t s : c.sizes) {
            sets.emplace_back();
            for (uint32_t t = 0; t < s; ++t) sets.back().push_back(order[next++]);
            expected *= pow3(s) - 1;
        }
        expected *= pow3(c.r - next);
        SCOPED_TRACE("r = " + std::to_string(c.r));
        EXPECT_EQ(count(c.r, sets), expected);
    }
}

// By the code for every processor and by the one for POPCNT and BMI.
TEST(PtgCount, RandomLeaveSetsMatchBruteForce) {
    std::mt19937 rng(20240605);
    npv::CounterWork portable;
    portable.portableCode = true;
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t r = 1 + rng() % 8;
        const uint32_t links = rng() % 6;
        const uint32_t density = 1 + rng() % 4;  // in fifths
        LeaveSets sets(links);
        for (auto& set : sets)
            for (uint32_t p = 0; p < r; ++p)
                if (rng() % 5 < density) set.push_back(p);
        SCOPED_TRACE("trial " + std::to_string(trial));
        const uint64_t expected = bruteForceCount(r, sets);
        EXPECT_EQ(count(r, sets), expected);
        EXPECT_EQ(npv::countPtgStates(layoutOf(r, sets), npv::kNoCountStop, portable), expected);
        npvwalk::WalkWork walk;
        EXPECT_EQ(npvwalk::walkPtgStates(layoutOf(r, sets), npv::kNoCountStop, walk), expected);
    }
}

// The stop fires on the addition that reaches the limit or steps over it;
// a count below the limit is delivered in full.
TEST(PtgCount, StopsWhenTheCountReachesTheLimit) {
    struct Case {
        uint32_t r;
        LeaveSets leaveSets;
        uint64_t stopAt;
        bool stops;
    };
    const Case cases[] = {
        {2, {}, 9, true},      // 3 + 3 + 3: reaches 9
        {2, {}, 10, false},    // 9 is one short of the limit
        {2, {}, 8, true},      // 6 -> 9 steps over 8
        {2, {{1}}, 5, true},   // 2 + 2 + 2: 4 -> 6 steps over 5
        {2, {{1}}, 7, false},  // 6 stays below
        {1, {{0}}, 2, true},   // the single step reaches it
        // Leave sets across two words of positions: far too many states to
        // count, so only the stop ends it.
        {70, {{3, 65}, {60, 69}, {64}, {}}, 100000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stopAt = " + std::to_string(c.stopAt));
        npvtest::ConsoleCapture console;
        if (c.stops) {
            try {
                count(c.r, c.leaveSets, c.stopAt);
                ADD_FAILURE() << "no stop";
            } catch (const npv::RunStop& stop) {
                EXPECT_EQ(stop.message, "too much combinations");
            }
            EXPECT_EQ(console.text(), "too much combinations");
        } else {
            EXPECT_EQ(count(c.r, c.leaveSets, c.stopAt), bruteForceCount(c.r, c.leaveSets));
            EXPECT_EQ(console.text(), "");
        }
    }
}

}  // namespace

namespace {

// Leave sets of the shapes the network gives and a few it does not:
// overlapping, nested, chains of neighbours, single members, empty.
LeaveSets randomLeaveSets(std::mt19937& rng, uint32_t r) {
    LeaveSets sets;
    const uint32_t links = rng() % 9;
    for (uint32_t i = 0; i < links; ++i) {
        std::vector<uint32_t> set;
        switch (rng() % 5) {
            case 0: {  // overlapping, of any density
                const uint32_t density = 1 + rng() % 4;
                for (uint32_t p = 0; p < r; ++p)
                    if (rng() % 5 < density) set.push_back(p);
                break;
            }
            case 1:  // nested in the previous one, or holding it
                if (!sets.empty()) {
                    set = sets.back();
                    if (rng() % 2 == 0 && set.size() > 1) set.erase(set.begin() + rng() % set.size());
                    else set.push_back(rng() % r);
                }
                break;
            case 2: {  // neighbours
                const uint32_t first = static_cast<uint32_t>(rng() % r);
                const uint32_t last = std::min(r - 1, first + static_cast<uint32_t>(rng() % 5));
                for (uint32_t p = first; p <= last; ++p) set.push_back(p);
                break;
            }
            case 3:
                set.push_back(rng() % r);
                break;
            default:
                break;  // empty
        }
        std::sort(set.begin(), set.end());
        set.erase(std::unique(set.begin(), set.end()), set.end());
        sets.push_back(set);
    }
    return sets;
}

// An upper bound of the count that owes nothing to either counter: a family
// of pairwise disjoint leave sets, kept greedily from the smallest, admits
// 3^free * prod(3^s - 1).
double disjointBound(uint32_t r, LeaveSets sets) {
    std::sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    std::vector<bool> used(r, false);
    double bound = 1.0;
    uint32_t covered = 0;
    for (const auto& set : sets) {
        if (set.empty() || std::any_of(set.begin(), set.end(), [&](uint32_t p) { return used[p]; })) continue;
        for (uint32_t p : set) used[p] = true;
        covered += static_cast<uint32_t>(set.size());
        bound *= std::pow(3.0, static_cast<double>(set.size())) - 1.0;
    }
    return bound * std::pow(3.0, static_cast<double>(r - covered));
}

}  // namespace

// The sweep against the walk it replaces, on PTGs of 1 to 24 activities.
// Positions are fenced in with single-member leave sets until the walk has
// at most a few million states to go through. Both codes, the one for every
// processor and the one for POPCNT and BMI, take turns.
TEST(PtgCount, SweepMatchesTheWalkOnRandomPtgs) {
    std::mt19937 rng(1207);
    npv::CounterWork work;
    npvwalk::WalkWork walk;
    for (uint32_t r = 1; r <= 24; ++r) {
        // The walk's time grows with 2^r at least.
        const int trials = r <= 16 ? 15 : 6;
        for (int trial = 0; trial < trials; ++trial) {
            LeaveSets sets = randomLeaveSets(rng, r);
            while (disjointBound(r, sets) > 1e6 + std::pow(2.0, r)) sets.push_back({static_cast<uint32_t>(rng() % r)});
            std::shuffle(sets.begin(), sets.end(), rng);
            work.portableCode = trial % 2 == 1;
            SCOPED_TRACE("r = " + std::to_string(r) + ", trial " + std::to_string(trial));
            const npv::PtgLayout layout = layoutOf(r, sets);
            EXPECT_EQ(npv::countPtgStates(layout, npv::kNoCountStop, work),
                      npvwalk::walkPtgStates(layout, npv::kNoCountStop, walk));
        }
    }
}

namespace {

// Inclusion and exclusion over the non-empty leave sets: the sum over every
// family T of them of (-1)^|T| 3^(r - |union T|). Taken modulo 2^64, which
// is exact whenever the count is below 2^64.
uint64_t inclusionExclusionCount(uint32_t r, const LeaveSets& leaveSets) {
    LeaveSets sets;
    for (const auto& set : leaveSets)
        if (!set.empty()) sets.push_back(set);
    uint64_t total = 0;
    for (uint32_t family = 0; family < (1u << sets.size()); ++family) {
        std::vector<bool> covered(r, false);
        for (uint32_t i = 0; i < sets.size(); ++i)
            if ((family >> i) & 1u)
                for (uint32_t p : sets[i]) covered[p] = true;
        uint64_t term = 1;
        for (uint32_t p = 0; p < r; ++p) term *= covered[p] ? 1u : 3u;
        total += std::popcount(family) % 2 == 0 ? term : 0 - term;
    }
    return total;
}

}  // namespace

// Beyond the walk's reach: PTGs of 25 to 40 activities, 31 among them,
// whose counts lie between 2^32 and 2^64, against inclusion and exclusion.
TEST(PtgCount, LargePtgsExactInSixtyFourBits) {
    std::mt19937 rng(3131);
    npv::CounterWork work;
    for (uint32_t r : {25u, 28u, 31u, 31u, 31u, 34u, 40u}) {
        for (int trial = 0; trial < 6; ++trial) {
            LeaveSets sets = randomLeaveSets(rng, r);
            sets.resize(std::min<size_t>(sets.size(), 12));
            SCOPED_TRACE("r = " + std::to_string(r) + ", trial " + std::to_string(trial));
            const uint64_t expected = inclusionExclusionCount(r, sets);
            for (bool portable : {false, true}) {
                work.portableCode = portable;
                EXPECT_EQ(npv::countPtgStates(layoutOf(r, sets), npv::kNoCountStop, work), expected)
                    << (portable ? "portable code" : "wide code");
            }
        }
    }
    // 31 activities, each one's own leave set but the last: 2^30 * 3.
    LeaveSets singles;
    for (uint32_t p = 0; p < 30; ++p) singles.push_back({p});
    EXPECT_EQ(count(31, singles), (uint64_t{1} << 30) * 3u);
    // No leave set at all: 3^40 = 12157665459056928801 still fits.
    EXPECT_EQ(count(40, {}), 12157665459056928801u);
}

// A count of 2^64 or more is held as kSaturatedCount: npveval goes on (and
// fails the memory check), netprofile stops.
TEST(PtgCount, CountsBeyondSixtyFourBitsSaturate) {
    struct Case {
        uint32_t r;
        LeaveSets leaveSets;
    };
    LeaveSets halves(2);
    for (uint32_t p = 0; p < 50; ++p) halves[p % 2].push_back(p);
    // Overlapping at 44: a group of 44 positions, 3^44 - 1 ways not all
    // Finished, saturates inside the sweep.
    LeaveSets overlapping(2);
    for (uint32_t p = 0; p < 50; ++p) overlapping[p <= 44 ? 0 : 1].push_back(p);
    overlapping[1].push_back(44);
    const Case cases[] = {
        {41, {}},               // 3^41
        {50, halves},           // (3^25 - 1)^2, past 2^64 only at the last product
        {50, overlapping},
        {41, {{0, 1}, {1, 2}}},  // 22 * 3^38, past 2^64 at the free positions
        {63, {{0, 1}, {62}}},   // the widest PTG the sweep takes
        {64, {}},               // from here on saturated at once
        {300, {{3, 65, 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("r = " + std::to_string(c.r));
        npvtest::ConsoleCapture console;
        EXPECT_EQ(count(c.r, c.leaveSets), npv::kSaturatedCount);
        EXPECT_THROW(count(c.r, c.leaveSets, npv::kCombinationLimit), npv::RunStop);
        EXPECT_EQ(console.text(), "too much combinations");
    }
}

// The profiling limit itself, 2^32 - 1, on counts known in closed form:
// s positions that are their own leave sets and r - s free ones give
// 2^s * 3^(r - s). A count is never 2^32 - 1 itself (with any leave set it
// is even), so the nearest counts are tried on either side.
TEST(PtgCount, ProfilingLimitOnClosedForms) {
    struct Case {
        uint32_t r, singles;
        uint64_t expected;
        bool stops;
    };
    const Case cases[] = {
        {20, 0, 3486784401u, false},  // the largest PTG of 20 activities
        {21, 0, 10460353203u, true},
        {31, 31, 2147483648u, false},
        {31, 30, 3221225472u, false},
        {31, 29, 4831838208u, true},
        {32, 32, 4294967296u, true},  // the Idle/Active splits alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("r = " + std::to_string(c.r) + ", singles " + std::to_string(c.singles));
        LeaveSets sets;
        for (uint32_t p = 0; p < c.singles; ++p) sets.push_back({p});
        EXPECT_EQ(count(c.r, sets), c.expected);
        npvtest::ConsoleCapture console;
        if (c.stops) {
            EXPECT_THROW(count(c.r, sets, npv::kCombinationLimit), npv::RunStop);
            EXPECT_EQ(console.text(), "too much combinations");
        } else {
            EXPECT_EQ(count(c.r, sets, npv::kCombinationLimit), c.expected);
            EXPECT_EQ(console.text(), "");
        }
    }
}
