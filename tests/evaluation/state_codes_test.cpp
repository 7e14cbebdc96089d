/*
 * Tests how the reference evaluation lists a PTG's states as ternary codes and stores them in
 * chunks. A small network from onePtg goes through buildForReference, createEvaluationTables and
 * buildStateCodes, and the codes are then read back from the process-wide Evaluation and compared
 * with a brute-force list. createEvaluationTables has to come before buildStateCodes, because it
 * makes the slots that the codes go into. Evaluation outlives a single test, so each test sets up
 * the tables it reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/stops.h"
#include "combinations/combinations.h"
#include "hand_network.h"
#include "reference_evaluation.h"
#include "support/support.h"

namespace {

using npv::reference::Evaluation;

// A run that returns normally yields a marker text, so the comparison with the expected message
// fails; exceptions of other types pass through to the test.
std::string stopOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const npv::RunStop& stop) {
        return stop.message;
    }
    return "(no stop)";
}

std::vector<uint32_t> tableCodes(uint32_t d, uint32_t k) {
    std::vector<uint32_t> codes;
    for (const auto& chunk : Evaluation.StateCodeTables[d][k].chunks) codes.insert(codes.end(), chunk.begin(), chunk.end());
    return codes;
}

// PTG (1, 0) holds `activities`; link i leads to a PTG at depth 2 + i that
// lacks the activities of leave set i and holds one activity of its own.
evaltest::HandNetwork onePtg(const std::vector<uint32_t>& activities, const std::vector<std::vector<uint32_t>>& leaveSets) {
    evaltest::HandNetwork net;
    net.n = 48;  // activity sets of two words
    net.duration.assign(net.n, 3.0);
    net.cashFlow.assign(net.n, 1.0);
    net.depths.assign(net.n, {});
    net.depths[0].push_back({{0}, {{1, 0}}});
    net.depths[1].push_back({activities, {}});
    for (uint32_t i = 0; i < leaveSets.size(); ++i) {
        // Activity 46 keeps the target's set from being empty when the leave set takes every
        // activity, as in the last enumeration case.
        std::vector<uint32_t> target{46};
        for (uint32_t a : activities) {
            if (std::find(leaveSets[i].begin(), leaveSets[i].end(), a) == leaveSets[i].end()) target.push_back(a);
        }
        net.depths[2 + i].push_back({target, {{47, 0}}});
        net.depths[1][0].links.push_back({2 + i, 0});
    }
    net.depths[47].push_back({{47}, {}});
    return net;
}

struct EnumerationCase {
    const char* name;
    std::vector<uint32_t> activities;
    std::vector<std::vector<uint32_t>> leaveSets;
    std::vector<uint32_t> expected;  // empty: only the brute-force comparison
};

// A state's code is the sum of status * 3^position, and a state with a whole leave set Finished is
// not admissible. With activities {3, 40} and leave set {40}, activity 40 stands at position 1, so
// codes 6 to 8 (2 * 3 plus 0 to 2) drop out and the list starts at 5.
TEST(StateCodes, CountdownVisitsEveryAdmissibleStateInDecreasingCode) {
    const std::vector<EnumerationCase> cases = {
        {"one activity, no link", {5}, {}, {2, 1, 0}},
        {"one activity that is a whole leave set", {5}, {{5}}, {1, 0}},
        {"leave set of position 1 alone", {3, 40}, {{40}}, {5, 4, 3, 2, 1, 0}},
        {"two activities, no link", {3, 40}, {}, {8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"overlapping leave sets", {1, 2, 3}, {{1, 2}, {2, 3}}, {}},
        {"high halves, second word, empty leave set", {2, 17, 33, 40}, {{17}, {2, 33}, {}}, {}},
        {"nested and single leave sets", {1, 4, 9, 16, 25, 36}, {{1, 4, 9}, {9, 16}, {36}, {1, 36}, {4}}, {}},
        {"one leave set of everything", {7, 8, 20, 31, 32, 44, 45}, {{7, 8, 20, 31, 32, 44, 45}, {31, 32}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const evaltest::HandNetwork net = onePtg(c.activities, c.leaveSets);
        evaltest::Built built;
        evaltest::buildForReference(net, built);
        npv::reference::createEvaluationTables();
        const std::vector<uint32_t> reference = evaltest::admissibleCodes(net, 1, 0);
        EXPECT_EQ(npv::reference::buildStateCodes(1, 0), reference.size());
        EXPECT_EQ(tableCodes(1, 0), reference);
        if (!c.expected.empty()) {
            EXPECT_EQ(reference, c.expected);
        }
    }
}

TEST(StateCodes, TablesCutIntoChunksOf65535Entries) {
    struct Geometry {
        uint64_t count;
        std::vector<size_t> chunkSizes;
    };
    // The counts sit on both sides of a chunk's end: 131070 = 2 * 65535 must not leave an empty
    // third chunk, and 131071 needs one of a single entry.
    const std::vector<Geometry> cases = {
        {1, {1}}, {65535, {65535}}, {65536, {65535, 1}}, {131070, {65535, 65535}}, {131071, {65535, 65535, 1}}};
    for (const auto& g : cases) {
        SCOPED_TRACE(g.count);
        // One depth with one PTG gives createStateTables the slot it fills; assigning also drops
        // the tables of the case before.
        Evaluation.StateCodeTables.assign(1, std::vector<npv::reference::StateCodeTable>(1));
        Evaluation.StateValueTables.assign(1, std::vector<npv::reference::StateValueTable>(1));
        npv::reference::createStateTables(0, 0, g.count);
        std::vector<size_t> codeSizes, valueSizes;
        for (const auto& chunk : Evaluation.StateCodeTables[0][0].chunks) codeSizes.push_back(chunk.size());
        for (const auto& chunk : Evaluation.StateValueTables[0][0].chunks) valueSizes.push_back(chunk.size());
        EXPECT_EQ(codeSizes, g.chunkSizes);
        EXPECT_EQ(valueSizes, g.chunkSizes);
    }
}

TEST(StateCodes, ZeroCombinationsStopsWithoutCreatingTables) {
    const evaltest::HandNetwork net = onePtg({5, 6}, {{5}});
    evaltest::Built built;
    evaltest::buildForReference(net, built);
    npv::reference::createEvaluationTables();
    // Inputs holds a pointer to the counts, so a zero written after the set-up still reaches
    // buildStateCodes.
    built.counts.CombinationCount[1][0] = 0;
    npvtest::ConsoleCapture console;
    EXPECT_EQ(stopOf([] { npv::reference::buildStateCodes(1, 0); }), "Error: zero combinations present at this ptg.");
    EXPECT_EQ(console.text(), "");
    EXPECT_TRUE(Evaluation.StateCodeTables[1][0].chunks.empty());
}

}  // namespace
