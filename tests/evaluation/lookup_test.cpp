/*
 * Tests the lookup of a state's value by its code in tables split into chunks. fillTable writes
 * one table straight into the shared Evaluation, with value k at entry k, so a wrong result tells
 * which entry was hit. stopOf turns a raised stop into its message and console text for
 * comparison. Each `built` has to live through its lookups, since the reference reads its counts
 * through a pointer.
 */
#include <gtest/gtest.h>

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

struct Stop {
    std::string message;
    std::string console;
};

// A run that ends normally yields "(no stop)", so a missing stop shows up as a message mismatch.
Stop stopOf(const std::function<void()>& run) {
    npvtest::ConsoleCapture console;
    try {
        run();
    } catch (const npv::RunStop& stop) {
        return {stop.message, console.text()};
    }
    return {"(no stop)", console.text()};
}

// PTG (0, 0) with `count` states; entry k holds code 2 (count - 1 - k), so
// the codes decrease to 0 and every odd code is absent, and value k.
uint32_t codeAt(uint64_t count, uint64_t k) { return static_cast<uint32_t>(2 * (count - 1 - k)); }

// The reference reads the counts of `built` alone here.
void fillTable(evaltest::Built& built, uint64_t count) {
    // Replaces the tables of an earlier pass and provides the slot [0][0] that createStateTables
    // indexes.
    Evaluation.StateCodeTables.assign(1, std::vector<npv::reference::StateCodeTable>(1));
    Evaluation.StateValueTables.assign(1, std::vector<npv::reference::StateValueTable>(1));
    built.counts.CombinationCount = {{count}};
    npv::reference::load(built.instance, built.network, built.counts);
    npv::reference::createStateTables(0, 0, count);
    auto& codes = Evaluation.StateCodeTables[0][0];
    auto& values = Evaluation.StateValueTables[0][0];
    for (uint64_t k = 0; k < count; ++k) {
        codes.chunks[k / npv::reference::kChunkEntries][k % npv::reference::kChunkEntries] = codeAt(count, k);
        // A float holds integers up to 2^24 exactly, so these values can be compared for equality.
        values.chunks[k / npv::reference::kChunkEntries][k % npv::reference::kChunkEntries] = static_cast<float>(k);
    }
    // createStateTables sets the first codes to 0; left so, the search for a chunk would reject
    // every code above 0.
    for (size_t c = 0; c < codes.chunks.size(); ++c) codes.firstCodes[c] = codes.chunks[c][0];
}

TEST(CutProcedure, FindsEntriesAtChunkBoundaries) {
    const std::vector<uint64_t> entries = {0, 1, 2, 65533, 65534, 65535, 65536, 131068, 131069, 131070, 131071, 196604};
    // The counts sit on and next to multiples of 65535, so last chunks are either full or hold a
    // single entry.
    for (uint64_t count : {1ull, 2ull, 3ull, 65535ull, 65536ull, 131070ull, 131071ull, 196605ull}) {
        SCOPED_TRACE(count);
        evaltest::Built built;
        fillTable(built, count);
        for (uint64_t k : entries) {
            if (k >= count) continue;
            EXPECT_EQ(npv::reference::cutProcedure(0, 0, codeAt(count, k)), static_cast<float>(k)) << "entry " << k;
        }
    }
}

TEST(CutProcedure, FindsEveryEntryOfAThreeChunkTable) {
    // The third chunk is only partly filled, with 17 entries.
    const uint64_t count = 2 * 65535 + 17;
    evaltest::Built built;
    fillTable(built, count);
    // Counting the mismatches gives one failure rather than one per entry.
    uint64_t wrong = 0;
    for (uint64_t k = 0; k < count; ++k) wrong += npv::reference::cutProcedure(0, 0, codeAt(count, k)) != static_cast<float>(k);
    EXPECT_EQ(wrong, 0u);
}

TEST(CutProcedure, AbsentCodeStops) {
    for (uint64_t count : {1ull, 2ull, 65535ull, 65536ull, 131070ull}) {
        SCOPED_TRACE(count);
        evaltest::Built built;
        fillTable(built, count);
        std::vector<uint32_t> absent = {codeAt(count, 0) + 1, codeAt(count, 0) + 2};  // above every code
        if (count > 1) absent.push_back(codeAt(count, count - 1) + 1);            // between the last two
        // This code is below the whole first chunk and above the start of the second, so the
        // search runs off the end of the first.
        if (count > 65535) absent.push_back(codeAt(count, 65535) + 1);            // across the chunk boundary
        if (count > 65535) absent.push_back(codeAt(count, 65534) + 1);
        for (uint32_t code : absent) {
            const Stop stop = stopOf([&] { npv::reference::cutProcedure(0, 0, code); });
            EXPECT_EQ(stop.message, "Error in cut procedure") << code;
            EXPECT_EQ(stop.console, "Error in cut procedure") << code;
        }
    }
}

TEST(CutProcedure, ZeroCombinationsStopsWithNothingPrinted) {
    evaltest::Built built;
    fillTable(built, 3);
    // The count changes after the table is filled, and code 0 is present in it, so only the check
    // of the count can stop the lookup.
    built.counts.CombinationCount = {{0}};
    const Stop stop = stopOf([] { npv::reference::cutProcedure(0, 0, 0); });
    EXPECT_EQ(stop.message, "Error: zero combinations present at this ptg.");
    EXPECT_EQ(stop.console, "");
}

}  // namespace
