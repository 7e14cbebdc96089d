#include <gtest/gtest.h>

#include "combinations/combinations.h"
#include "evaluation/evaluation.h"

namespace {

TEST(StatesCodable, TwentyActivitiesAreTheMostAPtgMayHold) {
    for (auto [activities, codable] : std::vector<std::pair<uint16_t, bool>>{{1, true}, {20, true}, {21, false}}) {
        npv::Combinations.MaxParallelActivities = activities;
        testing::internal::CaptureStderr();
        EXPECT_EQ(npv::statesCodable(), codable) << activities;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.empty(), codable) << said;
        if (!codable) {
            EXPECT_NE(said.find("a PTG holds 21 activities"), std::string::npos) << said;
        }
    }
}

}  // namespace
