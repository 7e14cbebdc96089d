#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "base/memory_guard.h"
#include "base/stops.h"
#include "driver/batch.h"
#include "reader/instance.h"
#include "support/support.h"

namespace {

using npv::Instance;

// 1-based members of row i (0-based) of a relation of the current instance.
std::vector<int> rowMembers(const npv::ActivityMatrix& m, uint32_t i) {
    std::vector<int> out;
    for (uint32_t j = 0; j < Instance.ActivityCount; ++j)
        if (m.has(i, j)) out.push_back(static_cast<int>(j) + 1);
    return out;
}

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
    EXPECT_EQ(rowMembers(Instance.Precedence, 0), (std::vector<int>{2}));
    EXPECT_EQ(rowMembers(Instance.Precedence, 1), (std::vector<int>{3}));
    EXPECT_EQ(rowMembers(Instance.Precedence, 2), (std::vector<int>{}));
    EXPECT_EQ(rowMembers(Instance.Transitive, 0), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(rowMembers(Instance.Transitive, 1), (std::vector<int>{2, 3}));
    EXPECT_EQ(rowMembers(Instance.Transitive, 2), (std::vector<int>{3}));
    EXPECT_EQ(Instance.Rate, (std::vector<double>{0.0, 0.5, 0.0}));
    EXPECT_EQ(Instance.CashFlow, (std::vector<double>{0.0, 1.0, 2.0}));
}

TEST(InstanceReader, WordsPerSetFollowsActivityCount) {
    for (auto [real, words] : std::vector<std::pair<int, int>>{{10, 1}, {30, 1}, {31, 2}, {120, 4}}) {
        npvtest::loadNetwork(chain(real));
        EXPECT_EQ(Instance.WordsPerSet, words) << real;
        EXPECT_EQ(npv::Batch.RealActivityCount, real);
    }
}

TEST(InstanceReader, ClosureReachesThroughBranches) {
    // 1 -> {2, 3}, 2 -> 4, 3 -> 4, 4 -> 5: every row reaches the end.
    npvtest::loadNetwork({{0, 1, 1, 1, 0}, {0, 0, 0, 0, 0}, {{1, 2}, {3}, {3}, {4}, {}}});
    EXPECT_EQ(rowMembers(Instance.Transitive, 0), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(rowMembers(Instance.Transitive, 1), (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(rowMembers(Instance.Transitive, 2), (std::vector<int>{3, 4, 5}));
}

// A long chain: every row of the closure is the rest of the chain, and
// a deep network reads in time that grows with the file, not with n^3.
TEST(InstanceReader, LongChainClosesToTheRestOfTheChain) {
    const int real = 4000;
    npvtest::loadNetwork(chain(real));
    const uint32_t n = Instance.ActivityCount;
    ASSERT_EQ(n, real + 2);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t members = 0;
        for (uint32_t w = 0; w < Instance.WordsPerSet; ++w) members += std::popcount(Instance.Transitive.row(i)[w]);
        ASSERT_EQ(members, n - i) << i;
        ASSERT_TRUE(Instance.Transitive.has(i, i) && Instance.Transitive.has(i, n - 1)) << i;
        ASSERT_EQ(rowMembers(Instance.Precedence, i), i + 1 < n ? std::vector<int>{static_cast<int>(i) + 2} : std::vector<int>{});
    }
}

TEST(InstanceReader, DuplicateSuccessorSetsOneEntryAndKeepsTheCount) {
    npvtest::loadNetwork({{0, 3, 0}, {0, 0, 0}, {{1, 1}, {2, 2, 2}, {}}});
    EXPECT_EQ(rowMembers(Instance.Precedence, 0), (std::vector<int>{2}));
    EXPECT_EQ(rowMembers(Instance.Precedence, 1), (std::vector<int>{3}));
    EXPECT_EQ(Instance.SuccessorCount, (std::vector<uint16_t>{2, 3, 0}));
}

TEST(InstanceReader, LayoutOfTheTextCarriesNoMeaning) {
    npvtest::loadNetwork(chain(1));
    const auto expected = Instance.Precedence;
    npv::parseInstanceText(" 3\t0 0 1\n2 4\n\n 10 1 3 0 100 0 trailing words are not read", "t");
    EXPECT_EQ(Instance.Precedence.bits, expected.bits);
    EXPECT_EQ(Instance.CashFlow[2], 100.0);
}

TEST(InstanceReader, DummiesMayTakeAnyDuration) {
    npvtest::loadNetwork({{-3, 4, 0}, {0, 0, 0}, {{1}, {2}, {}}});
    EXPECT_EQ(Instance.Rate, (std::vector<double>{0.0, 0.25, 0.0}));
    npvtest::loadNetwork({{1e-320, 4, 0}, {0, 0, 0}, {{1}, {2}, {}}});
    EXPECT_EQ(Instance.Rate[1], 0.25);
}

std::string stopMessage(const std::string& text) {
    npvtest::ConsoleCapture console;
    try {
        npv::parseInstanceText(text, "NETSYN/Pat7.dat");
    } catch (const npv::RunStop& stop) {
        EXPECT_EQ(stop.exitCode, npv::kExitFatalStop);
        // The console shows the same text as the stop message.
        if (stop.message.rfind("Zero activity duration.", 0) != 0) {
            EXPECT_EQ(console.text(), stop.message);
        }
        return stop.message;
    }
    return "no stop";
}

// The two tables take n^2 / 4 bytes: they grow under the memory guard.
TEST(InstanceReader, PrecedenceTablesStayUnderTheMemoryGuard) {
    const std::string text = npvtest::instanceText(chain(8200));
    npv::MemoryCeilingBytes = 1;
    npv::Batch.CurrentPhase = "reading";
    npv::Batch.InstanceNumber = 12;
    const std::string message = stopMessage(text);
    npv::MemoryCeilingBytes = 0;
    EXPECT_EQ(message,
              "Out of memory in the reading phase of instance 12: the precedence tables would outgrow the memory of "
              "the machine");
}

TEST(InstanceReader, RefusesMalformedFilesNamingFileAndFault) {
    const std::string prefix = "Invalid instance file NETSYN/Pat7.dat: ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "the file ends before the number of activities"},
        {"3 0 0 1 2 4 1 1 3", "the file ends before the duration of activity 3"},
        {"3 0 0 1 2 4 x 1 3 0 0 0", "the cash flow of activity 2 is not a number: \"x\""},
        {"3 0 0 1 2 4 1 1.5 3 0 0 0", "the successor count of activity 2 is not a whole number: \"1.5\""},
        {"2 0 0 1 2 0 0 0", "the number of activities 2 is below 3"},
        {"65536", "the number of activities \"65536\" is out of range"},
        {"3 0 0 1 4 4 1 1 3 0 0 0", "successor 4 of activity 1 is outside 1..3"},
        {"3 0 0 1 0 4 1 1 3 0 0 0", "successor 0 of activity 1 is outside 1..3"},
        {"4 0 0 2 2 3 4 1 1 4 4 1 1 2 0 0 0", "successor 2 of activity 3 is not numbered above it"},
        {"4 0 0 1 2 4 1 1 4 4 1 1 4 0 0 0", "activity 3 has no predecessor"},
        {"4 0 0 2 2 3 4 1 1 4 4 1 0 0 0 0", "activity 3 has no successor"},
        {"3 0 0 1 2 4 1 1 3 0 0 0 0 1 2", ""},  // trailing numbers are not read
        {"3 0 0 1 2 inf 1 1 3 0 0 0", "the duration of activity 2 is not a number: \"inf\""},
        // Offending tokens are quoted short, their bytes escaped.
        {"3 0 0 1 2 4 1 1 3 0 0 " + std::string(100000, 'x'),
         "the successor count of activity 3 is not a whole number: \"" + std::string(40, 'x') + "\"... (100000 bytes)"},
        {"3 0 0 1 2 4 \x01\xff" + std::string("z\0z", 3) + " 1 3 0 0 0",
         "the cash flow of activity 2 is not a number: \"\\x01\\xffz\\x00z\""},
        {"3 0 0 1 2 4 1 1 " + std::string(100000, '9'),
         "a successor of activity 2 \"" + std::string(40, '9') + "\"... (100000 bytes) is out of range"},
    };
    for (const auto& [text, fault] : cases) {
        const std::string got = stopMessage(text);
        EXPECT_EQ(got, fault.empty() ? "no stop" : prefix + fault) << text;
    }
}

TEST(InstanceReader, ZeroDurationStopsAfterTheWholeFileIsRead) {
    // The zero duration of activity 2 is found only after the file is read
    // and found well formed.
    EXPECT_EQ(stopMessage("4 0 0 1 2 0 1 1 3 5 1 1 4 0 0 0"), "Zero activity duration. NETSYN/Pat7.dat: activity 2");
    EXPECT_EQ(stopMessage("4 0 0 1 2 0 1 1 3 5 1 1 9 0 0 0"),
              "Invalid instance file NETSYN/Pat7.dat: successor 9 of activity 3 is outside 1..4");
    // The lowest zero is named; -0 is zero.
    EXPECT_EQ(stopMessage("4 0 0 1 2 5 1 1 3 -0 1 1 4 0 0 0"), "Zero activity duration. NETSYN/Pat7.dat: activity 3");
}

// Durations that give no rate, or rates and cash flows whose values would
// leave the range of the results, are refused with the activity and value.
TEST(InstanceReader, RefusesNumbersThatAreNotAProject) {
    const std::string prefix = "Invalid instance file NETSYN/Pat7.dat: ";
    const std::string twoReal = "4 0 0 2 2 3 ";  // activities 2 and 3 in parallel
    const std::vector<std::pair<std::string, std::string>> cases = {
        {twoReal + "-4 1 1 4 2 1 1 4 0 0 0",
         "the duration of activity 2 is -4; a real activity needs a positive duration"},
        {twoReal + "4 1 1 4 -1e-300 1 1 4 0 0 0",
         "the duration of activity 3 is -1e-300; a real activity needs a positive duration"},
        {twoReal + "1e-320 1 1 4 2 1 1 4 0 0 0",
         "the duration of activity 2 is 1e-320; its rate 1/duration is not a finite number"},
        {twoReal + "1e-308 1 1 4 1e-308 1 1 4 0 0 0",
         "the duration of activity 3 is 1e-308; the rates of the real activities add up beyond every finite number"},
        {twoReal + "2 1e30 1 4 2 1 1 4 0 0 0",
         "the cash flow of activity 2 is 1e+30; the magnitudes of the cash flows must add up to less than 1e30"},
        {twoReal + "2 -6e29 1 4 2 1 1 4 0 5e29 0",
         "the cash flow of activity 4 is 5e+29; the magnitudes of the cash flows must add up to less than 1e30"},
        // A zero comes first in its own words, whatever follows it.
        {twoReal + "0 1 1 4 -2 1e31 1 4 0 0 0", ""},
    };
    for (const auto& [text, fault] : cases) {
        EXPECT_EQ(stopMessage(text), fault.empty() ? "Zero activity duration. NETSYN/Pat7.dat: activity 2" : prefix + fault)
            << text;
    }
    // Just inside the bounds.
    EXPECT_EQ(stopMessage(twoReal + "1e-300 -4e29 1 4 2 3e29 1 4 0 2.9e29 0"), "no stop");
}

std::string fileStop(const std::string& fileName) {
    npvtest::ConsoleCapture console;
    try {
        npv::loadInstanceFile(fileName);
    } catch (const npv::RunStop& stop) {
        EXPECT_EQ(stop.exitCode, npv::kExitFatalStop);
        EXPECT_EQ(console.text(), stop.message);
        return stop.message;
    }
    return "no stop";
}

// Only a regular file is read: a directory, a FIFO without a writer (which
// would hang an ordinary open) or a device is refused at once.
TEST(InstanceReader, RefusesWhatIsNotARegularFile) {
    npvtest::TempDir dir;
    const std::filesystem::path netsyn = dir.path / "NETSYN";
    std::filesystem::create_directories(netsyn / "Pat1.dat");
    ASSERT_EQ(::mkfifo((netsyn / "Pat2.dat").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", netsyn / "Pat3.dat");
    npvtest::writeFile(netsyn / "Pat4.dat", "3 0 0 1 2 4 10 1 3 0 100 0");
    std::filesystem::create_symlink("Pat4.dat", netsyn / "Pat5.dat");
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "Invalid instance file #: not a regular file (a directory)"},
        {2, "Invalid instance file #: not a regular file (a FIFO)"},
        {3, "Invalid instance file #: not a regular file (a device)"},
        {4, "no stop"},
        {5, "no stop"},
        {6, "Unable to open file #: No such file or directory"},
    };
    for (const auto& [number, expected] : cases) {
        const std::string name = (dir.path / npv::instanceFileName(static_cast<uint16_t>(number))).string();
        std::string message = expected;
        if (const size_t at = message.find('#'); at != std::string::npos) message.replace(at, 1, name);
        EXPECT_EQ(fileStop(name), message);
    }
    EXPECT_EQ(Instance.CashFlow, (std::vector<double>{0.0, 10.0, 100.0}));
}

TEST(InstanceReader, TraceDumpsBothMatrices) {
    npv::Batch.QuietFlag = false;
    std::string text;
    {
        npvtest::ConsoleCapture console;
        npvtest::loadNetwork(chain(1));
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
