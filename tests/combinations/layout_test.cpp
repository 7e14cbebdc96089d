#include <gtest/gtest.h>

#include "base/bits.h"
#include "combinations/combinations.h"
#include "network/network.h"
#include "reader/instance.h"

namespace {

// PTG (0, 0) with activities {4, 7, 40} and links to (1, 0) = {7, 9} and
// (1, 1) = {4, 41}, in a network of 42 activities (two words per set); by
// the code for every processor and by the one for POPCNT and BMI.
TEST(PtgLayout, ListsActivitiesPositionsAndLeaveSets) {
    for (bool portable : {false, true}) {
        SCOPED_TRACE(portable ? "portable code" : "wide code");
        npv::ProjectInstance instance;
        instance.ActivityCount = 42;
        instance.WordsPerSet = 2;
        const npv::PtgNetwork network =
            npv::networkFromLinks(42, {{{{4, 7, 40}, {{1, 0}, {1, 1}}}}, {{{7, 9}, {}}, {{4, 41}, {}}}});
        npv::PtgLayout layout;
        layout.positionOf.assign(42, 999);
        npv::buildPtgLayout(instance, network, 0, 0, layout, portable);
        EXPECT_EQ(layout.activityList[0], 3);
        EXPECT_EQ(layout.activityList[1], 4);
        EXPECT_EQ(layout.activityList[2], 7);
        EXPECT_EQ(layout.activityList[3], 40);
        EXPECT_EQ(layout.positionOf[4], 0);
        EXPECT_EQ(layout.positionOf[7], 1);
        EXPECT_EQ(layout.positionOf[40], 2);
        EXPECT_EQ(layout.positionOf[9], 999);  // not in the PTG: left as it was
        ASSERT_EQ(layout.leaveFlags.size(), 2u);
        EXPECT_EQ(layout.leaveFlags[0], (std::vector<uint8_t>{1, 0, 1}));
        EXPECT_EQ(layout.leaveFlags[1], (std::vector<uint8_t>{0, 1, 1}));
        EXPECT_EQ(layout.leaveCount, (std::vector<uint16_t>{2, 2}));

        // A PTG without links gets only its list.
        npv::buildPtgLayout(instance, network, 1, 1, layout, portable);
        EXPECT_EQ(layout.activityList[0], 2);
        EXPECT_EQ(layout.activityList[1], 4);
        EXPECT_EQ(layout.activityList[2], 41);
        EXPECT_TRUE(layout.leaveFlags.empty());
        EXPECT_TRUE(layout.leaveCount.empty());
    }
}

}  // namespace
