#include <gtest/gtest.h>

#include <vector>

#include "base/bits.h"

namespace {

using npv::BitPositionTable;

class BitTables : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { npv::buildBitPositionTable(); }
};

std::vector<uint16_t> entryOf(uint32_t value) {
    const uint16_t* e = BitPositionTable.entry(value);
    return std::vector<uint16_t>(e, e + 1 + e[0]);
}

TEST_F(BitTables, EntriesListSetBitsAscending) {
    EXPECT_EQ(entryOf(1), (std::vector<uint16_t>{1, 0}));
    EXPECT_EQ(entryOf(5), (std::vector<uint16_t>{2, 0, 2}));
    EXPECT_EQ(entryOf(32768), (std::vector<uint16_t>{1, 15}));
    std::vector<uint16_t> all{16};
    for (uint16_t k = 0; k < 16; ++k) all.push_back(k);
    EXPECT_EQ(entryOf(65535), all);
    // Every entry agrees with a direct bit test.
    for (uint32_t v = 1; v <= 65535; ++v) {
        std::vector<uint16_t> expected{0};
        for (uint16_t k = 0; k < 16; ++k)
            if (v & (1u << k)) expected.push_back(k);
        expected[0] = static_cast<uint16_t>(expected.size() - 1);
        ASSERT_EQ(entryOf(v), expected) << v;
    }
}

TEST_F(BitTables, MembersComeOutAscendingAcrossHalvesAndWords) {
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
