#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "combinations/combinations.h"
#include "hand_network.h"
#include "reference_evaluation.h"

namespace {

using npv::reference::Evaluation;

// Moves the workspace's enumeration to the state with `code`.
void goToState(uint32_t code) {
    npv::reference::startEnumeration();
    while (Evaluation.workspace.code != code) ASSERT_TRUE(npv::reference::nextState()) << "no state " << code;
}

// Gives PTG (d, k) a table of the given codes (decreasing) and values.
void putTable(evaltest::Built& built, uint32_t d, uint32_t k, const std::vector<uint32_t>& codes,
              const std::vector<float>& values) {
    built.counts.CombinationCount[d][k] = codes.size();
    npv::reference::createStateTables(d, k, codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
        Evaluation.StateCodeTables[d][k].chunks[0][i] = codes[i];
        Evaluation.StateValueTables[d][k].chunks[0][i] = values[i];
    }
    Evaluation.StateCodeTables[d][k].firstCodes[0] = codes[0];
}

// Sets the stored value of `code` in the table of PTG (d, k).
void setValue(uint32_t d, uint32_t k, uint32_t code, float value) {
    const auto& codes = Evaluation.StateCodeTables[d][k].chunks[0];
    const auto at = std::find(codes.begin(), codes.end(), code);
    ASSERT_NE(at, codes.end());
    Evaluation.StateValueTables[d][k].chunks[0][at - codes.begin()] = value;
}

// Activities 1 and 2 in PTG (1, 0), whose single link leads to the terminal
// PTG once both have finished. Codes 7 .. 0 (8 is the terminal's state).
evaltest::HandNetwork twoActivities(double cash1, double cash2) {
    evaltest::HandNetwork net;
    net.n = 4;
    net.duration = {0.0, 4.0, 2.5, 0.0};
    net.cashFlow = {5.0, cash1, cash2, 80.0};
    net.depths.assign(4, {});
    net.depths[0].push_back({{0}, {{1, 0}}});
    net.depths[1].push_back({{1, 2}, {{3, 0}}});
    net.depths[3].push_back({{3}, {}});
    return net;
}

// Values of the states of twoActivities, stored by hand.
float valueOf(uint32_t code) { return 10.0f + 1.5f * static_cast<float>(code); }

void prepareTwoActivities(evaltest::Built& built, double cash1, double cash2) {
    evaltest::buildForReference(twoActivities(cash1, cash2), built);
    npv::reference::createEvaluationTables();
    npv::reference::buildStateCodes(1, 0);
    for (uint32_t code = 0; code < 8; ++code) setValue(1, 0, code, valueOf(code));
}

TEST(WaitValue, OneActiveActivityOfRateQuarter) {
    evaltest::HandNetwork net;
    net.n = 3;
    net.duration = {0.0, 4.0, 0.0};
    net.cashFlow = {0.0, -20.0, 100.0};
    net.depths = {{{{0}, {{1, 0}}}}, {{{1}, {{2, 0}}}}, {{{2}, {}}}};
    evaltest::Built built;
    evaltest::buildForReference(net, built);
    npv::reference::createEvaluationTables();
    npv::reference::buildStateCodes(1, 0);
    goToState(1);
    // 0.25 / 0.29 of the terminal's value.
    EXPECT_DOUBLE_EQ(npv::reference::waitValue(), 0.25 / (0.25 + 0.04) * 100.0);
}

TEST(WaitValue, CompletionsWithinThePtgAndThroughItsLink) {
    evaltest::Built built;
    prepareTwoActivities(built, 3.0, 4.0);
    const double r1 = 0.25, r2 = 0.4, rho = 0.04;
    // 1 Active, 2 Idle: 1 completes and stays as Finished (code 2).
    goToState(1);
    EXPECT_NEAR(npv::reference::waitValue(), r1 / (r1 + rho) * valueOf(2), 1e-12);
    // Both Active: 1 completes first (code 5) or 2 does (code 7).
    goToState(4);
    EXPECT_NEAR(npv::reference::waitValue(), r1 / (r1 + r2 + rho) * valueOf(5) + r2 / (r1 + r2 + rho) * valueOf(7), 1e-12);
    // 1 Finished, 2 Active: 2 completes the leave set, the terminal follows.
    goToState(5);
    EXPECT_NEAR(npv::reference::waitValue(), r2 / (r2 + rho) * 80.0, 1e-12);
    // The state is left as it was.
    EXPECT_EQ(Evaluation.workspace.code, 5u);
    EXPECT_EQ(Evaluation.workspace.status, (std::vector<uint8_t>{npv::reference::Finished, npv::reference::Active}));
}

TEST(WaitValue, LinkChoiceAmongLinksFinishedByOneCompletion) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> targets;  // (depth, activities)
        uint32_t chosen;
    };
    const std::vector<Case> cases = {
        {"nested, larger later", {{2, {2}}, {2, {2, 3}}}, 1},
        {"nested, larger first", {{2, {2, 3}}, {2, {2}}}, 0},
        {"equal new sets: the later link", {{2, {2}}, {3, {2}}}, 1},
        {"not nested: the first stays", {{2, {2}}, {2, {3}}}, 0},
        {"a chain of nested sets", {{2, {2}}, {2, {2, 3}}, {3, {2, 3, 4}}}, 2},
        {"a skipped link, then a superset", {{2, {3}}, {2, {2}}, {3, {2, 3}}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Activity 1 alone in PTG (1, 0); every link's leave set is {1}.
        evaltest::HandNetwork net;
        net.n = 7;
        net.duration = {0.0, 5.0, 1.0, 1.0, 1.0, 1.0, 0.0};
        net.cashFlow.assign(7, 0.0);
        net.depths.assign(7, {});
        net.depths[0].push_back({{0}, {{1, 0}}});
        net.depths[1].push_back({{1}, {}});
        std::vector<npv::PtgSlot> slots;
        for (const auto& [depth, acts] : c.targets) {
            slots.push_back({depth, static_cast<uint32_t>(net.depths[depth].size())});
            net.depths[depth].push_back({acts, {{6, 0}}});
            net.depths[1][0].links.push_back(slots.back());
        }
        net.depths[6].push_back({{6}, {}});
        evaltest::Built built;
        evaltest::buildForReference(net, built);
        npv::reference::createEvaluationTables();
        // The target's state when 1 leaves: its activities all new, all Idle.
        for (size_t t = 0; t < slots.size(); ++t) putTable(built, slots[t].depth, slots[t].index, {0}, {100.0f * (t + 1)});
        npv::reference::buildStateCodes(1, 0);
        goToState(1);
        EXPECT_DOUBLE_EQ(npv::reference::waitValue(), 0.2 / (0.2 + 0.04) * 100.0 * (c.chosen + 1));
    }
}

TEST(WaitValue, EmptyLeaveSetMatchesAndKeptActivitiesKeepTheirStatus) {
    // PTG {1, 2} with one link to {1, 2, 3}: nothing leaves, 3 is new.
    evaltest::HandNetwork net;
    net.n = 5;
    net.duration = {0.0, 2.0, 1.0, 1.0, 0.0};
    net.cashFlow.assign(5, 0.0);
    net.depths.assign(5, {});
    net.depths[0].push_back({{0}, {{1, 0}}});
    net.depths[1].push_back({{1, 2}, {{2, 0}}});
    net.depths[2].push_back({{1, 2, 3}, {{4, 0}}});
    net.depths[4].push_back({{4}, {}});
    evaltest::Built built;
    evaltest::buildForReference(net, built);
    npv::reference::createEvaluationTables();
    // Target codes: 1 Finished (2) + 2 Finished (6) + 3 Idle = 8.
    putTable(built, 2, 0, {8, 7, 0}, {64.0f, 7.0f, 1.0f});
    npv::reference::buildStateCodes(1, 0);
    goToState(1 + 6);  // 1 Active, 2 Finished
    EXPECT_DOUBLE_EQ(npv::reference::waitValue(), 0.5 / (0.5 + 0.04) * 64.0);
}

TEST(SubsetWalk, OrderOfTheNonEmptySubsets) {
    auto walk = [](uint32_t m) {
        std::vector<std::vector<uint16_t>> seen;
        std::vector<uint16_t> subset(m);
        uint32_t size = 1;
        subset[0] = 0;
        do seen.emplace_back(subset.begin(), subset.begin() + size);
        while (npv::reference::nextSubset(subset.data(), size, m) != npv::reference::kSubsetDone);
        return seen;
    };
    using S = std::vector<std::vector<uint16_t>>;
    EXPECT_EQ(walk(1), (S{{0}}));
    EXPECT_EQ(walk(2), (S{{0}, {0, 1}, {1}}));
    EXPECT_EQ(walk(3), (S{{0}, {0, 1}, {0, 1, 2}, {0, 2}, {1}, {1, 2}, {2}}));
    // In general: every non-empty subset once, in lexicographic order.
    S all;
    for (uint32_t mask = 1; mask < 64; ++mask) {
        std::vector<uint16_t> s;
        for (uint16_t i = 0; i < 6; ++i) {
            if (mask & (1u << i)) s.push_back(i);
        }
        all.push_back(s);
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(walk(6), all);
}

TEST(StateValue, BestOfWaitingAndEveryStartSubset) {
    struct Case {
        const char* name;
        double cash1, cash2;
    };
    const std::vector<Case> cases = {
        {"both start", 3.0, 4.0},
        {"only the second starts", -30.0, 4.0},
        {"only the first starts", 4.0, -30.0},
        {"negative cash flows", -1.0, -2.0},
    };
    const double r1 = 0.25, rho = 0.04;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        evaltest::Built built;
        prepareTwoActivities(built, c.cash1, c.cash2);
        // All Idle: start {1} (code 1), {1, 2} (code 4) or {2} (code 3).
        goToState(0);
        const double all = std::max({c.cash1 + valueOf(1), c.cash1 + c.cash2 + valueOf(4), c.cash2 + valueOf(3)});
        EXPECT_DOUBLE_EQ(npv::reference::stateValue(), all);
        // 1 Active, 2 Idle: wait (to code 2) or start 2 (code 4).
        goToState(1);
        EXPECT_DOUBLE_EQ(npv::reference::stateValue(), std::max(r1 / (r1 + rho) * valueOf(2), c.cash2 + valueOf(4)));
        EXPECT_EQ(Evaluation.workspace.status, (std::vector<uint8_t>{npv::reference::Active, npv::reference::Idle}));
    }
}

TEST(StateValue, OnlyWaitingAndNoOption) {
    evaltest::Built built;
    prepareTwoActivities(built, 1.0, 1.0);
    goToState(5);  // 1 Finished, 2 Active
    EXPECT_DOUBLE_EQ(npv::reference::stateValue(), npv::reference::waitValue());
    // A PTG without links admits the state with everything Finished.
    evaltest::HandNetwork net = twoActivities(1.0, 1.0);
    net.depths[1][0].links.clear();
    evaltest::buildForReference(net, built);
    npv::reference::createEvaluationTables();
    npv::reference::buildStateCodes(1, 0);
    goToState(8);
    EXPECT_EQ(npv::reference::stateValue(), npv::reference::kNoOptionValue);
}

}  // namespace
