/*
 * Checks the limit on activities per PTG: statesCodable accepts counts of 1 and 31 without a word
 * on stderr, and refuses 32 with a message naming the instance and the count.
 */
#include <gtest/gtest.h>

#include "combinations/combinations.h"
#include "evaluation/evaluation.h"

namespace {

TEST(StatesCodable, ThirtyOneActivitiesAreTheMostAPtgMayHold) {
    for (auto [activities, codable] : std::vector<std::pair<uint16_t, bool>>{{1, true}, {31, true}, {32, false}}) {
        npv::CombinationTables counts;
        counts.MaxParallelActivities = activities;
        // Capture starts before the call, so the text read back belongs to this count alone.
        testing::internal::CaptureStderr();
        EXPECT_EQ(npv::statesCodable(counts, 7), codable) << activities;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.empty(), codable) << said;
        if (!codable) {
            EXPECT_NE(said.find("Instance 7 not evaluated: a PTG holds 32 activities"), std::string::npos) << said;
        }
    }
}

}  // namespace
