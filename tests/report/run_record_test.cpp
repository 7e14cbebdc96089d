#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/run_record.h"

namespace {

// Instances come in any order, repeated or not; the text is the ascending
// ranges they cover.
TEST(RunRecordFields, InstanceRanges) {
    struct Case {
        std::vector<uint32_t> added;
        const char* text;
    };
    const Case cases[] = {
        {{}, "-"},
        {{7}, "7"},
        {{1, 2, 3}, "1-3"},
        {{3, 2, 1}, "1-3"},
        {{5, 3, 7, 6}, "3,5-7"},
        {{1, 3, 2}, "1-3"},  // the middle joins two ranges
        {{4, 4, 5, 4}, "4-5"},
        {{10, 1, 1050, 2, 1049}, "1-2,10,1049-1050"},
        {{65535, 0}, "0,65535"},
    };
    for (const Case& c : cases) {
        npv::InstanceRanges ranges;
        for (const uint32_t k : c.added) ranges.add(k);
        EXPECT_EQ(ranges.text(), c.text);
    }
}

}  // namespace
