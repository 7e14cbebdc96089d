#include <gtest/gtest.h>

#include <vector>

#include "base/bits.h"

namespace {

// Every 16-bit pattern, in either half of a word, against a direct bit test.
TEST(SetMembers, EveryHalfWordPatternAgreesWithABitTest) {
    std::vector<uint16_t> out(32);
    for (uint32_t v = 0; v <= 65535; ++v) {
        for (uint32_t shift : {0u, 16u}) {
            const uint32_t word = v << shift;
            std::vector<uint16_t> expected;
            for (uint16_t k = 0; k < 32; ++k)
                if (word & (uint32_t{1} << k)) expected.push_back(k);
            const uint32_t n = npv::listMembers(&word, 1, out.data());
            ASSERT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + n), expected) << word;
            ASSERT_EQ(npv::countMembers(&word, 1), expected.size()) << word;
        }
    }
}

TEST(SetMembers, MembersComeOutAscendingAcrossHalvesAndWords) {
    // 122 activities: four words; activity 121 is bit 25 of word 3.
    std::vector<uint32_t> set(4, 0);
    for (uint32_t a : {121u, 16u, 33u, 3u, 31u, 64u}) set[a / 32] |= npv::kBit[a % 32];
    EXPECT_EQ(set[3], npv::kBit[25]);
    std::vector<uint16_t> out(128);
    const uint32_t n = npv::listMembers(set.data(), 4, out.data());
    out.resize(n);
    EXPECT_EQ(out, (std::vector<uint16_t>{3, 16, 31, 33, 64, 121}));
    EXPECT_EQ(npv::countMembers(set.data(), 4), 6u);
    // A word whose low half is empty yields only members from 16 up.
    const uint32_t highOnly = npv::kBit[16] | npv::kBit[20];
    ASSERT_EQ(npv::listMembers(&highOnly, 1, out.data()), 2u);
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[1], 20);
}

TEST(PowerTables, HoldPowersOfThree) {
    EXPECT_EQ(npv::kPow3[31], 617673396283947.0);
    EXPECT_EQ(npv::kTwicePow3[30], 411782264189298.0);
    EXPECT_EQ(npv::kLowMask[16], 65535u);
    EXPECT_EQ(npv::kLowMask[32], 4294967295u);
    EXPECT_EQ(npv::kBit[20], 1048576u);
}

}  // namespace
