#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/test_networks.h"
#include "base/stops.h"
#include "base/stops.h"
#include "reader/instance.h"
#include "support/implied_arcs.h"
#include "support/support.h"

namespace {

using Set = std::vector<int>;

Set setOf(const npv::WordMajorTable& table, size_t item) {
    Set members;
    for (size_t w = 0; w < table.size(); ++w)
        for (int b = 0; b < 32; ++b)
            if (table[w][item] & (1u << b)) members.push_back(static_cast<int>(32 * w) + b);
    return members;
}

std::vector<Set> setsOf(const npv::WordMajorTable& table, size_t count) {
    for (const auto& row : table) EXPECT_EQ(row.size(), count);
    std::vector<Set> sets;
    for (size_t i = 0; i < count; ++i) sets.push_back(setOf(table, i));
    return sets;
}

npv::ActionModel modelOf(const std::vector<std::vector<int>>& preds) {
    return npv::buildActions(npvtest::instanceOf(npvtest::networkFromPreds(preds)));
}

std::string traceOf(const npv::ActionModel& model) {
    npvtest::ConsoleCapture console;
    npv::writeActionTrace(model);
    return console.text();
}

TEST(ActionModel, WorkedExampleTablesAndTrace) {
    const npv::ActionModel Actions = modelOf({{}, {0}, {0}, {0}, {1, 2}, {2, 3}, {4, 5}});
    const std::string trace = traceOf(Actions);
    EXPECT_EQ(Actions.RegularActionCount, 4);
    EXPECT_EQ(Actions.MergeActionCount, 1);
    EXPECT_EQ(setsOf(Actions.RegActionPreds, 4), (std::vector<Set>{{0}, {1, 2}, {2, 3}, {4, 5}}));
    EXPECT_EQ(setsOf(Actions.RegActionLib, 4), (std::vector<Set>{{1, 2, 3}, {4}, {5}, {6}}));
    EXPECT_EQ(setsOf(Actions.RegActionPreds2, 4), (std::vector<Set>{{}, {0}, {0}, {1, 2, 3}}));
    EXPECT_EQ(setsOf(Actions.MrgActionPreds, 1), (std::vector<Set>{{1, 2, 3}}));
    EXPECT_EQ(setsOf(Actions.MrgActionPreds2, 1), (std::vector<Set>{{0}}));
    EXPECT_EQ(trace,
              "\n"
              "Regular actions: \n"
              "Reg action [0][1][0] - [1] - Lib - [2][3][4]\n"
              "Reg action [1][6][1] - [2][3] - Lib - [5]\n"
              "Reg action [2][12][1] - [3][4] - Lib - [6]\n"
              "Reg action [3][48][14] - [5][6] - Lib - [7]\n"
              "Mrg action [0][14][1] - [2][3][4]\n");
}

TEST(ActionModel, QuietBuildWritesNothing) {
    const npv::ProjectInstance instance = npvtest::instanceOf(npvtest::networkFromPreds({{}, {0}, {1}}));
    npvtest::ConsoleCapture console;
    const npv::ActionModel Actions = npv::buildActions(instance);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(Actions.RegularActionCount, 2);
    EXPECT_EQ(Actions.MergeActionCount, 0);
    EXPECT_EQ(setsOf(Actions.RegActionPreds, 2), (std::vector<Set>{{0}, {1}}));
    EXPECT_EQ(setsOf(Actions.RegActionLib, 2), (std::vector<Set>{{1}, {2}}));
    EXPECT_EQ(Actions.MrgActionPreds.size(), 1u);
    EXPECT_TRUE(Actions.MrgActionPreds[0].empty());
}

// Representatives a = 6 < b = 7 < c = 8; p..z are 1..5, all after the start.
TEST(ActionModel, MergeCandidatesInDepthFirstOrderWithPruning) {
    const int p = 1, q = 2, x = 3, y = 4, z = 5;
    npv::ActionModel Actions = modelOf({{}, {0}, {0}, {0}, {0}, {0}, {p, q, x}, {p, y}, {q, z}, {6, 7, 8}});
    // {a, b, c} has no common predecessor and gives nothing.
    EXPECT_EQ(setsOf(Actions.MrgActionPreds, Actions.MergeActionCount),
              (std::vector<Set>{{p, q, x, y}, {p, q, x, z}}));

    Actions = modelOf({{}, {0}, {0}, {0}, {0}, {0}, {p, q, x}, {p, y}, {p, z}, {6, 7, 8}});
    EXPECT_EQ(setsOf(Actions.MrgActionPreds, Actions.MergeActionCount),
              (std::vector<Set>{{p, q, x, y}, {p, q, x, y, z}, {p, q, x, z}, {p, y, z}}));
}

TEST(ActionModel, DuplicatesAndClassEqualCandidatesAreRemoved) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> preds;
        std::vector<Set> merges;
    };
    // Activities 1..3 (p, q, r) follow the start; the classes of interest
    // follow them.
    const std::vector<Case> cases = {
        // {p}, {p, q}: the one union is pred of the second class itself.
        {"union equals a class", {{}, {0}, {0}, {1}, {1, 2}, {3, 4}}, {}},
        // {p, q}, {p, r}, {q, r}: three groups with the union {p, q, r}.
        {"equal unions keep the first", {{}, {0}, {0}, {0}, {1, 2}, {1, 3}, {2, 3}, {4, 5, 6}}, {{1, 2, 3}}},
        // ... and with a class {p, q, r} all of them go.
        {"all equals of a class go",
         {{}, {0}, {0}, {0}, {1, 2}, {1, 3}, {2, 3}, {1, 2, 3}, {4, 5, 6, 7}},
         {}},
        // A surviving union after dropped ones takes the next number.
        {"numbering skips dropped",
         {{}, {0}, {0}, {0}, {0}, {1}, {1, 2}, {2, 3}, {3, 4}, {5, 6, 7, 8}},
         {{1, 2, 3}, {2, 3, 4}}},
    };
    for (const Case& c : cases) {
        const npv::ActionModel Actions = modelOf(c.preds);
        EXPECT_EQ(setsOf(Actions.MrgActionPreds, Actions.MergeActionCount), c.merges) << c.name;
        EXPECT_EQ(setsOf(Actions.MrgActionPreds2, Actions.MergeActionCount).size(), c.merges.size()) << c.name;
    }
}

// 35 activities, two words per set: 1..31 follow the start; 32 follows
// {1, 31}, 33 follows {2, 31}; the end follows the rest.
TEST(ActionModel, TwoWordSetsAndActivity31InTheTrace) {
    std::vector<std::vector<int>> preds(35);
    for (int a = 1; a <= 31; ++a) preds[a] = {0};
    preds[32] = {1, 31};
    preds[33] = {2, 31};
    for (int a = 3; a <= 30; ++a) preds[34].push_back(a);
    preds[34].push_back(32);
    preds[34].push_back(33);
    const npv::ActionModel Actions = modelOf(preds);
    const std::string trace = traceOf(Actions);
    ASSERT_EQ(Actions.RegActionLib.size(), 2u);
    EXPECT_EQ(Actions.RegularActionCount, 4);
    EXPECT_EQ(Actions.MergeActionCount, 1);
    EXPECT_EQ(setOf(Actions.RegActionLib, 1), (Set{32}));
    EXPECT_EQ(Actions.RegActionLib[1][1], 1u);  // activity 32: bit 0 of word 1
    EXPECT_EQ(setOf(Actions.RegActionPreds, 3), preds[34]);
    EXPECT_EQ(setOf(Actions.RegActionPreds2, 3), (Set{0, 1, 2, 31}));
    using npvtest::printedActivities;
    EXPECT_EQ(trace, "\n"
                     "Regular actions: \n"
                     "Reg action [0][1][0] - [1] - Lib - " + printedActivities(2, 32) + "\n"
                     "Reg action [1][2147483650][1] - [2][32] - Lib - [33]\n"
                     "Reg action [2][2147483652][1] - [3][32] - Lib - [34]\n"
                     "Reg action [3][2147483640][2147483655] - " + printedActivities(4, 31) +
                         "[33][34] - Lib - [35]\n"
                     "Mrg action [0][-2147483642][1] - [2][3][32]\n");
}

// The reader refuses such a network, so the tables are set directly:
// activity 2 has no predecessor and joins the start dummy's class.
TEST(ActionModel, ActivityWithoutPredecessorJoinsTheStartClass) {
    npv::ProjectInstance instance = npvtest::instanceOf(npvtest::networkFromPreds({{}, {0}, {1}}));
    instance.ActivityCount = 5;
    instance.WordsPerSet = 1;
    instance.Precedence = npv::ActivityMatrix{1, std::vector<uint32_t>(5, 0)};
    for (auto [from, to] : std::vector<std::pair<int, int>>{{0, 1}, {1, 3}, {2, 3}, {3, 4}})
        instance.Precedence.add(from, to);
    const npv::ActionModel Actions = npv::buildActions(instance);
    EXPECT_EQ(Actions.RegularActionCount, 3);
    EXPECT_EQ(setsOf(Actions.RegActionLib, 3), (std::vector<Set>{{1}, {3}, {4}}));
    EXPECT_EQ(setsOf(Actions.RegActionPreds, 3), (std::vector<Set>{{0}, {1, 2}, {3}}));
    EXPECT_EQ(setsOf(Actions.RegActionPreds2, 3), (std::vector<Set>{{}, {0}, {1, 2}}));
    EXPECT_EQ(Actions.MergeActionCount, 0);
}

// One shared predecessor p and classes {p, x_i}, i = 1..b: every group of
// two or more has its own union, 2^b - b - 1 merge actions.
std::vector<std::vector<int>> fanOfMerges(int b) {
    std::vector<std::vector<int>> preds(2 + 2 * b + 1);
    for (int a = 1; a <= b + 1; ++a) preds[a] = {0};
    for (int i = 0; i < b; ++i) preds[b + 2 + i] = {1, 2 + i};
    for (int i = 0; i < b; ++i) preds.back().push_back(b + 2 + i);
    return preds;
}

TEST(ActionModel, MergeActionsUpToTheSixteenBitLimit) {
    const npv::ActionModel Actions = modelOf(fanOfMerges(16));
    EXPECT_EQ(Actions.MergeActionCount, 65519);
    EXPECT_EQ(setOf(Actions.MrgActionPreds, 0), (Set{1, 2, 3}));
    EXPECT_EQ(setOf(Actions.MrgActionPreds, 65518), (Set{1, 16, 17}));

    const npv::ProjectInstance instance = npvtest::instanceOf(npvtest::networkFromPreds(fanOfMerges(17)));
    npvtest::ConsoleCapture console;
    try {
        npv::buildActions(instance);
        FAIL() << "no stop";
    } catch (const npv::InstanceStop& stop) {
        // The batch loop names the instance.
        EXPECT_EQ(npv::stopOfInstance(stop, 9).message, "Too many merge actions in instance 9: 131054, at most 65535");
        EXPECT_EQ(console.text(), "");
    }
}

// Independent model: classes by equal predecessor sets, and the merge
// actions as the unions of every group of two or more representatives
// with a common predecessor, groups in lexicographic order of members,
// first of equal unions kept, unions equal to a class dropped.
struct ExpectedModel {
    std::vector<Set> regPreds, regLib, regPreds2, mrgPreds, mrgPreds2;
};

// Sets of at most 32 activities as bit masks.
Set members(uint32_t mask) {
    Set s;
    for (int b = 0; b < 32; ++b)
        if (mask & (1u << b)) s.push_back(b);
    return s;
}

ExpectedModel expectedModel(const std::vector<std::vector<int>>& preds) {
    const int n = static_cast<int>(preds.size());
    std::vector<uint32_t> pred(n, 0);
    for (int a = 0; a < n; ++a)
        for (int p : preds[a]) pred[a] |= 1u << p;
    std::map<uint32_t, uint32_t> classOf;  // predecessor set -> class
    std::vector<int> reps;
    for (int a = 0; a < n; ++a) {
        if (!classOf.count(pred[a])) reps.push_back(a);
        classOf[pred[a]] |= 1u << a;
    }
    auto second = [&](uint32_t s) {
        uint32_t u = 0;
        for (int q = 0; q < n; ++q)
            if (s & (1u << q)) u |= pred[q];
        return u;
    };
    ExpectedModel m;
    for (int r : reps) {
        if (pred[r] == 0) continue;
        m.regPreds.push_back(members(pred[r]));
        m.regLib.push_back(members(classOf[pred[r]]));
        m.regPreds2.push_back(members(second(pred[r])));
    }
    std::vector<std::vector<int>> groups;  // as index lists into reps
    const int count = static_cast<int>(reps.size());
    for (uint32_t mask = 0; mask < (1u << count); ++mask) {
        if (std::popcount(mask) < 2) continue;
        uint32_t common = ~0u;
        for (int i = 0; i < count; ++i)
            if (mask & (1u << i)) common &= pred[reps[i]];
        if (common == 0) continue;
        std::vector<int> g;
        for (int i = 0; i < count; ++i)
            if (mask & (1u << i)) g.push_back(i);
        groups.push_back(g);
    }
    std::sort(groups.begin(), groups.end());
    std::set<uint32_t> seen;
    for (const auto& g : groups) {
        uint32_t u = 0;
        for (int i : g) u |= pred[reps[i]];
        if (!seen.insert(u).second || classOf.count(u)) continue;
        m.mrgPreds.push_back(members(u));
        m.mrgPreds2.push_back(members(second(u)));
    }
    return m;
}

TEST(ActionModel, AgreesWithAnIndependentModelOnRandomNetworks) {
    std::mt19937 rng(20240601);
    int withMerges = 0;
    for (int trial = 0; trial < 800; ++trial) {
        const int n = 4 + trial % 16;
        const auto preds = npvtest::randomPreds(rng, n, 1 + trial % 6);
        const npv::ActionModel Actions = modelOf(preds);
        // The model follows the order, so the arcs that others imply play no part.
        const ExpectedModel m =
            expectedModel(npvtest::predsOf(npvtest::transitiveReduction(npvtest::networkFromPreds(preds))));
        ASSERT_EQ(Actions.RegularActionCount, m.regPreds.size()) << trial;
        ASSERT_EQ(Actions.MergeActionCount, m.mrgPreds.size()) << trial;
        EXPECT_EQ(setsOf(Actions.RegActionPreds, m.regPreds.size()), m.regPreds) << trial;
        EXPECT_EQ(setsOf(Actions.RegActionLib, m.regPreds.size()), m.regLib) << trial;
        EXPECT_EQ(setsOf(Actions.RegActionPreds2, m.regPreds.size()), m.regPreds2) << trial;
        EXPECT_EQ(setsOf(Actions.MrgActionPreds, m.mrgPreds.size()), m.mrgPreds) << trial;
        EXPECT_EQ(setsOf(Actions.MrgActionPreds2, m.mrgPreds.size()), m.mrgPreds2) << trial;
        withMerges += m.mrgPreds.size() >= 2 ? 1 : 0;
    }
    EXPECT_GT(withMerges, 50) << withMerges;  // the table exercises the merge order
}

}  // namespace
