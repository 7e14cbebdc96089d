#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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
        EXPECT_EQ(layout.leaveWords, 1u);
        EXPECT_EQ(layout.leaveFlags, (std::vector<uint64_t>{0b101, 0b110}));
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

// A PTG of 100 activities, every third missing from its link's target, so
// that its leave set runs over two mask words and the set words' positions
// cross the mask words' edge (positions 54 to 85 hold set word 2's).
TEST(PtgLayout, LeaveSetsPastSixtyFourPositions) {
    for (bool portable : {false, true}) {
        SCOPED_TRACE(portable ? "portable code" : "wide code");
        constexpr uint32_t n = 128;
        npv::ProjectInstance instance;
        instance.ActivityCount = n;
        instance.WordsPerSet = 4;
        std::vector<uint32_t> own, target;
        for (uint32_t a = 10; a < 110; ++a) own.push_back(a);
        for (uint32_t a : own)
            if (a % 3 != 0) target.push_back(a);
        const npv::PtgNetwork network = npv::networkFromLinks(n, {{{own, {{1, 0}}}}, {{target, {}}}});
        npv::PtgLayout layout;
        npv::buildPtgLayout(instance, network, 0, 0, layout, portable);
        ASSERT_EQ(layout.activityList[0], 100);
        ASSERT_EQ(layout.leaveWords, 2u);
        uint32_t leaving = 0;
        for (uint32_t p = 0; p < 100; ++p) {
            EXPECT_EQ(layout.leaveFlag(0, p), own[p] % 3 == 0) << "position " << p;
            leaving += own[p] % 3 == 0 ? 1u : 0u;
        }
        EXPECT_EQ(layout.leaveFlags[1] >> 36, 0u);  // nothing past position 99
        EXPECT_EQ(layout.leaveCount, (std::vector<uint16_t>{static_cast<uint16_t>(leaving)}));
    }
}

}  // namespace
