/*
 * Feeds small networks and raw instance texts to the instance reader and checks what it leaves in
 * the globals Instance and Batch, or the message it stops with. Well-formed input goes mostly
 * through npvtest::loadNetwork, and malformed text through parseInstanceText inside stopMessage.
 * Because each load writes the same globals, a value needed for comparison after a second load has
 * to be copied first. Networks are built with zero-based indices, while rowMembers and the
 * instance texts number activities from 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/instance.h"
#include "support/support.h"

namespace {

using npv::Instance;

// Turns a matrix row of flags into the activity numbers it marks, in ascending order: the row 0 1
// 1 gives 2, 3.
std::vector<int> rowMembers(const std::vector<uint8_t>& row) {
    std::vector<int> out;
    for (size_t j = 0; j < row.size(); ++j)
        if (row[j]) out.push_back(static_cast<int>(j) + 1);
    return out;
}

// Builds a line of `real` activities of duration 2 between two dummies of duration 0. Cash flows
// equal the index, so chain(1) has durations 0, 2, 0 and cash flows 0, 1, 2.
npvtest::Network chain(int real) {
    npvtest::Network net;
    const int n = real + 2;
    for (int i = 0; i < n; ++i) {
        net.duration.push_back(i == 0 || i == n - 1 ? 0 : 2);
        net.cashFlow.push_back(i);
        net.successors.push_back(i + 1 < n ? std::vector<int>{i + 1} : std::vector<int>{});
    }
    return net;
}

TEST(InstanceReader, ChainGivesMatricesClosureAndRates) {
    npvtest::loadNetwork(chain(1));
    EXPECT_EQ(Instance.ActivityCount, 3);
    EXPECT_EQ(npv::Batch.RealActivityCount, 1);
    EXPECT_EQ(Instance.WordsPerSet, 1);
    EXPECT_EQ(rowMembers(Instance.Precedence[0]), (std::vector<int>{2}));
    EXPECT_EQ(rowMembers(Instance.Precedence[1]), (std::vector<int>{3}));
    EXPECT_EQ(rowMembers(Instance.Precedence[2]), (std::vector<int>{}));
    // The closure is reflexive: every row holds its own activity, even the last one, which has no
    // successors.
    EXPECT_EQ(rowMembers(Instance.Transitive[0]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(rowMembers(Instance.Transitive[1]), (std::vector<int>{2, 3}));
    EXPECT_EQ(rowMembers(Instance.Transitive[2]), (std::vector<int>{3}));
    // A rate is one over the duration, 1 / 2 = 0.5 here, and the dummies of duration 0 get rate 0.
    EXPECT_EQ(Instance.Rate, (std::vector<double>{0.0, 0.5, 0.0}));
    EXPECT_EQ(Instance.CashFlow, (std::vector<double>{0.0, 1.0, 2.0}));
}

TEST(InstanceReader, WordsPerSetFollowsActivityCount) {
    // The two dummies count too: 30 real activities make 32 and fill one word, 31 make 33 and need
    // a second, and 120 make 122, which takes four.
    for (auto [real, words] : std::vector<std::pair<int, int>>{{10, 1}, {30, 1}, {31, 2}, {120, 4}}) {
        npvtest::loadNetwork(chain(real));
        EXPECT_EQ(Instance.WordsPerSet, words) << real;
        EXPECT_EQ(npv::Batch.RealActivityCount, real);
    }
}

TEST(InstanceReader, ClosureReachesThroughBranches) {
    // 1 -> {2, 3}, 2 -> 4, 3 -> 4, 4 -> 5: every row reaches the end.
    npvtest::loadNetwork({{0, 1, 1, 1, 0}, {0, 0, 0, 0, 0}, {{1, 2}, {3}, {3}, {4}, {}}});
    // Activities 2 and 3 are parallel, so neither may appear in the other's row although both lead
    // to 4.
    EXPECT_EQ(rowMembers(Instance.Transitive[0]), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(rowMembers(Instance.Transitive[1]), (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(rowMembers(Instance.Transitive[2]), (std::vector<int>{3, 4, 5}));
}

TEST(InstanceReader, DuplicateSuccessorSetsOneEntryAndKeepsTheCount) {
    // The matrix can only say whether an arc exists, while SuccessorCount keeps the number given
    // in the file, here 2 and 3.
    npvtest::loadNetwork({{0, 3, 0}, {0, 0, 0}, {{1, 1}, {2, 2, 2}, {}}});
    EXPECT_EQ(rowMembers(Instance.Precedence[0]), (std::vector<int>{2}));
    EXPECT_EQ(rowMembers(Instance.Precedence[1]), (std::vector<int>{3}));
    EXPECT_EQ(Instance.SuccessorCount, (std::vector<uint16_t>{2, 3, 0}));
}

TEST(InstanceReader, LayoutOfTheTextCarriesNoMeaning) {
    npvtest::loadNetwork(chain(1));
    // A copy, since the next parse overwrites Instance.
    const auto expected = Instance.Precedence;
    npv::parseInstanceText(" 3\t0 0 1\n2 4\n\n 10 1 3 0 100 0 trailing words are not read", "t");
    EXPECT_EQ(Instance.Precedence, expected);
    EXPECT_EQ(Instance.CashFlow[2], 100.0);
}

TEST(InstanceReader, NegativeDurationIsAcceptedAndDummiesMayTakeZero) {
    npvtest::loadNetwork({{0, -4, 0}, {0, 0, 0}, {{1}, {2}, {}}});
    // The sign carries through to the rate: 1 / -4 = -0.25.
    EXPECT_EQ(Instance.Rate[1], -0.25);
}

// Parses the text under a fixed file name and returns the stop's message, or "no stop" when the
// text is accepted.
std::string stopMessage(const std::string& text) {
    npvtest::ConsoleCapture console;
    try {
        npv::parseInstanceText(text, "NETSYN/Pat7.dat");
    } catch (const npv::RunStop& stop) {
        EXPECT_EQ(stop.exitCode, npv::kExitFatalStop);
        // The console shows the same text as the stop message.
        if (stop.message != "Zero activity duration.") {
            EXPECT_EQ(console.text(), stop.message);
        }
        return stop.message;
    }
    return "no stop";
}

TEST(InstanceReader, RefusesMalformedFilesNamingFileAndFault) {
    const std::string prefix = "Invalid instance file NETSYN/Pat7.dat: ";
    // Each text is the activity count, then for each activity its duration, cash flow, successor
    // count and successors. An empty fault means that the text must be accepted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "the file ends before the number of activities"},
        {"3 0 0 1 2 4 1 1 3", "the file ends before the duration of activity 3"},
        {"3 0 0 1 2 4 x 1 3 0 0 0", "the cash flow of activity 2 is not a number: \"x\""},
        {"3 0 0 1 2 4 1 1.5 3 0 0 0", "the successor count of activity 2 is not a whole number: \"1.5\""},
        {"2 0 0 1 2 0 0 0", "the number of activities 2 is below 3"},
        {"65536", "the number of activities 65536 is out of range"},
        {"3 0 0 1 4 4 1 1 3 0 0 0", "successor 4 of activity 1 is outside 1..3"},
        {"3 0 0 1 0 4 1 1 3 0 0 0", "successor 0 of activity 1 is outside 1..3"},
        {"4 0 0 2 2 3 4 1 1 4 4 1 1 2 0 0 0", "successor 2 of activity 3 is not numbered above it"},
        {"4 0 0 1 2 4 1 1 4 4 1 1 4 0 0 0", "activity 3 has no predecessor"},
        {"4 0 0 2 2 3 4 1 1 4 4 1 0 0 0 0", "activity 3 has no successor"},
        {"3 0 0 1 2 4 1 1 3 0 0 0 0 1 2", ""},  // trailing numbers are not read
        {"3 0 0 1 2 inf 1 1 3 0 0 0", "the duration of activity 2 is not a number: \"inf\""},
    };
    for (const auto& [text, fault] : cases) {
        const std::string got = stopMessage(text);
        EXPECT_EQ(got, fault.empty() ? "no stop" : prefix + fault) << text;
    }
}

TEST(InstanceReader, ZeroDurationStopsAfterTheWholeFileIsRead) {
    // The zero duration of activity 2 is found only after the file is read
    // and found well formed.
    EXPECT_EQ(stopMessage("4 0 0 1 2 0 1 1 3 5 1 1 4 0 0 0"), "Zero activity duration.");
    // Activity 2 has duration 0 here as well, but the bad successor further on is what gets
    // reported.
    EXPECT_EQ(stopMessage("4 0 0 1 2 0 1 1 3 5 1 1 9 0 0 0"),
              "Invalid instance file NETSYN/Pat7.dat: successor 9 of activity 3 is outside 1..4");
}

TEST(InstanceReader, TraceDumpsBothMatrices) {
    // The matrices are dumped only when the flag is off. It is a global, so it is set back below
    // for the tests that follow.
    npv::Batch.QuietFlag = false;
    std::string text;
    {
        npvtest::ConsoleCapture console;
        npvtest::loadNetwork(chain(1));
        // The text has to be taken while the capture is still alive.
        text = console.text();
    }
    npv::Batch.QuietFlag = true;
    EXPECT_EQ(text,
              "\nPrecedence relationship matrix: \n010\n001\n000\n"
              "\nTransitive relationship matrix: \n111\n011\n001\n");
}

TEST(InstanceReader, FileNamesCarryNoLeadingZeros) {
    EXPECT_EQ(npv::instanceFileName(7), "NETSYN/Pat7.dat");
    EXPECT_EQ(npv::instanceFileName(1050), "NETSYN/Pat1050.dat");
}

}  // namespace
