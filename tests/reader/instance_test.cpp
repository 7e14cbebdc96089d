#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/test_networks.h"
#include "base/memory_guard.h"
#include "base/stops.h"
#include "reader/instance.h"
#include "support/implied_arcs.h"
#include "support/support.h"

namespace {

using npv::kLongestToken;
using npv::ProjectInstance;

// 1-based members of row i (0-based) of a relation.
std::vector<int> rowMembers(const npv::ActivityMatrix& m, uint32_t i) {
    std::vector<int> out;
    for (uint32_t j = 0; j < m.words * 32u; ++j)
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
    const ProjectInstance Instance = npvtest::instanceOf(chain(1));
    EXPECT_EQ(Instance.ActivityCount, 3);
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
        const ProjectInstance instance = npvtest::instanceOf(chain(real));
        EXPECT_EQ(instance.WordsPerSet, words) << real;
        EXPECT_EQ(instance.ActivityCount, real + 2);
    }
}

TEST(InstanceReader, ClosureReachesThroughBranches) {
    // 1 -> {2, 3}, 2 -> 4, 3 -> 4, 4 -> 5: every row reaches the end.
    const ProjectInstance Instance =
        npvtest::instanceOf({{0, 1, 1, 1, 0}, {0, 0, 0, 0, 0}, {{1, 2}, {3}, {3}, {4}, {}}});
    EXPECT_EQ(rowMembers(Instance.Transitive, 0), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(rowMembers(Instance.Transitive, 1), (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(rowMembers(Instance.Transitive, 2), (std::vector<int>{3, 4, 5}));
}

// A long chain: every row of the closure is the rest of the chain, and
// a deep network reads in time that grows with the file, not with n^3.
TEST(InstanceReader, LongChainClosesToTheRestOfTheChain) {
    const int real = 4000;
    const ProjectInstance Instance = npvtest::instanceOf(chain(real));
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
    const ProjectInstance Instance = npvtest::instanceOf({{0, 3, 0}, {0, 0, 0}, {{1, 1}, {2, 2, 2}, {}}});
    EXPECT_EQ(rowMembers(Instance.Precedence, 0), (std::vector<int>{2}));
    EXPECT_EQ(rowMembers(Instance.Precedence, 1), (std::vector<int>{3}));
    EXPECT_EQ(Instance.SuccessorCount, (std::vector<uint16_t>{2, 3, 0}));
}

TEST(InstanceReader, LayoutOfTheTextCarriesNoMeaning) {
    const auto expected = npvtest::instanceOf(chain(1)).Precedence;
    const ProjectInstance Instance =
        npv::parseInstanceText(" 3\t0 0 1\n2 4\n\n 10 1 3 0 100 0 trailing words are not read", "t");
    EXPECT_EQ(Instance.Precedence.bits, expected.bits);
    EXPECT_EQ(Instance.CashFlow[2], 100.0);
}

TEST(InstanceReader, DummiesMayTakeAnyDuration) {
    EXPECT_EQ(npvtest::instanceOf({{-3, 4, 0}, {0, 0, 0}, {{1}, {2}, {}}}).Rate,
              (std::vector<double>{0.0, 0.25, 0.0}));
    EXPECT_EQ(npvtest::instanceOf({{1e-320, 4, 0}, {0, 0, 0}, {{1}, {2}, {}}}).Rate[1], 0.25);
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
    std::string what = "no stop";
    try {
        npv::parseInstanceText(text, "NETSYN/Pat7.dat", npv::MemoryGuard{1});
    } catch (const npv::MemoryCeilingStop& stop) {
        what = stop.what;
    }
    EXPECT_EQ(what, "precedence tables");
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
         "the successor count of activity 3 is not a whole number: \"" + std::string(40, 'x') +
             "\"... (more than 4096 bytes)"},
        {"3 0 0 1 2 4 \x01\xff" + std::string("z\0z", 3) + " 1 3 0 0 0",
         "the cash flow of activity 2 is not a number: \"\\x01\\xffz\\x00z\""},
        {"3 0 0 1 2 4 1 1 " + std::string(100000, '9'),
         "a successor of activity 2 \"" + std::string(40, '9') + "\"... (more than 4096 bytes) is out of range"},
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

std::string fileStop(const std::string& fileName, ProjectInstance* read = nullptr) {
    npvtest::ConsoleCapture console;
    try {
        ProjectInstance instance = npv::readInstanceFile(fileName);
        if (read != nullptr) *read = std::move(instance);
    } catch (const npv::RunStop& stop) {
        EXPECT_EQ(stop.exitCode, npv::kExitFatalStop);
        EXPECT_EQ(console.text(), stop.message);
        return stop.message;
    }
    return "no stop";
}

// A Unix socket bound at `path` while alive.
struct BoundSocket {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    explicit BoundSocket(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    }
    ~BoundSocket() { ::close(fd); }
};

// Only a regular file is read: a directory, a FIFO without a writer (which
// would hang an ordinary open), a device or a socket (which no open takes)
// is refused at once by its kind.
TEST(InstanceReader, RefusesWhatIsNotARegularFile) {
    npvtest::TempDir dir;
    const std::filesystem::path netsyn = dir.path / "NETSYN";
    std::filesystem::create_directories(netsyn / "Pat1.dat");
    ASSERT_EQ(::mkfifo((netsyn / "Pat2.dat").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", netsyn / "Pat3.dat");
    npvtest::writeFile(netsyn / "Pat4.dat", "3 0 0 1 2 4 10 1 3 0 100 0");
    std::filesystem::create_symlink("Pat4.dat", netsyn / "Pat5.dat");
    const BoundSocket socket((netsyn / "Pat7.dat").string());
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "Invalid instance file #: not a regular file (a directory)"},
        {2, "Invalid instance file #: not a regular file (a FIFO)"},
        {3, "Invalid instance file #: not a regular file (a device)"},
        {4, "no stop"},
        {5, "no stop"},
        {6, "Unable to open file #: No such file or directory"},
        {7, "Invalid instance file #: not a regular file (a socket)"},
    };
    for (const auto& [number, expected] : cases) {
        const std::string name = (dir.path / npv::instanceFileName(static_cast<uint16_t>(number))).string();
        std::string message = expected;
        if (const size_t at = message.find('#'); at != std::string::npos) message.replace(at, 1, name);
        ProjectInstance read;
        EXPECT_EQ(fileStop(name, &read), message);
        if (expected == "no stop") {
            EXPECT_EQ(read.CashFlow, (std::vector<double>{0.0, 10.0, 100.0}));
        }
    }
}

// The file is read a block at a time: tokens that straddle the blocks read
// as in memory, and the bytes after the last successor list are not read.
TEST(InstanceReader, AFileReadsAsItsTextInMemory) {
    npvtest::TempDir dir;
    npvtest::Network net = chain(10000);
    for (size_t i = 0; i < net.cashFlow.size(); ++i) net.cashFlow[i] = 1.0 / static_cast<double>(i + 3);
    const std::string text = npvtest::instanceText(net);
    ASSERT_GT(text.size(), size_t{3} << 16);
    npvtest::writeFile(dir.path / "chain.dat", text + std::string(100000, '\0'));
    ProjectInstance fromFile;
    ASSERT_EQ(fileStop((dir.path / "chain.dat").string(), &fromFile), "no stop");
    const ProjectInstance fromText = npv::parseInstanceText(text, "chain");
    EXPECT_EQ(fromFile.Precedence.bits, fromText.Precedence.bits);
    EXPECT_EQ(fromFile.CashFlow, fromText.CashFlow);
    EXPECT_EQ(fromFile.CashFlow, net.cashFlow);
    EXPECT_EQ(fromFile.Duration, fromText.Duration);
}

// Huge files are refused at their first token that no number can be or at
// the first count beyond its range, after a few kilobytes: never read whole.
// A sparse file stands for gigabytes of NUL bytes without taking the disk.
TEST(InstanceReader, RefusesHugeFilesAtTheFirstTokenBeyondAnyNumber) {
    npvtest::TempDir dir;
    const std::string prefix = "Invalid instance file #: ";
    const std::string longer = "... (more than 4096 bytes)";
    const std::string nuls = "\"" + [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "\\x00";
        return s;
    }() + "\"";
    const std::filesystem::path sparse = dir.path / "nul.dat";
    npvtest::writeFile(sparse, "");
    std::filesystem::resize_file(sparse, uint64_t{3} << 30);
    npvtest::writeFile(dir.path / "digits.dat", std::string(kLongestToken + 1, '9'));
    npvtest::writeFile(dir.path / "successors.dat", "3 0 0 1000000000 2 2 2 2 2 2 2 2");
    npvtest::writeFile(dir.path / "real.dat", "3 0 0." + std::string(kLongestToken, '1') + " 1 2");
    npvtest::writeFile(dir.path / "padded.dat", std::string(kLongestToken - 1, '0') + "3 0 0 1 2 4 1 1 3 0 0 0");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nul.dat", "the number of activities is not a whole number: " + nuls + longer},
        {"digits.dat", "the number of activities \"" + std::string(40, '9') + "\"" + longer + " is out of range"},
        {"successors.dat", "the successor count of activity 1 \"1000000000\" is out of range"},
        {"real.dat", "the cash flow of activity 1 is not a number: \"0." + std::string(38, '1') + "\"" + longer},
        {"padded.dat", ""},  // at the bound, a token is read as it is
    };
    for (const auto& [file, fault] : cases) {
        const std::string name = (dir.path / file).string();
        std::string expected = fault.empty() ? "no stop" : prefix + fault;
        if (const size_t at = expected.find('#'); at != std::string::npos) expected.replace(at, 1, name);
        EXPECT_EQ(fileStop(name), expected) << file;
    }
    // Shorter tokens still tell their length.
    EXPECT_EQ(stopMessage("3 0 0 1 2 4 1 1 " + std::string(kLongestToken, '9')),
              "Invalid instance file NETSYN/Pat7.dat: a successor of activity 2 \"" + std::string(40, '9') +
                  "\"... (4096 bytes) is out of range");
}

// Row i (0-based) of `m` as 0-based members.
std::vector<int> members0(const npv::ActivityMatrix& m, uint32_t i, uint32_t n) {
    std::vector<int> out;
    for (uint32_t j = 0; j < n; ++j)
        if (m.has(i, j)) out.push_back(static_cast<int>(j));
    return out;
}

// What the reader holds against an independent walk of the arcs: the
// closure, and the arcs that no other path implies.
void expectReducedAndClosed(const npvtest::Network& net, const std::string& name) {
    const ProjectInstance read = npvtest::instanceOf(net);
    const npvtest::Network reduced = npvtest::transitiveReduction(net);
    const auto reach = npvtest::reachability(net);
    const uint32_t n = read.ActivityCount;
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(members0(read.Precedence, i, n), reduced.successors[i]) << name << ", activity " << i;
        std::vector<int> closed{static_cast<int>(i)};
        for (uint32_t j = 0; j < n; ++j)
            if (reach[i][j]) closed.push_back(static_cast<int>(j));
        ASSERT_EQ(members0(read.Transitive, i, n), closed) << name << ", activity " << i;
    }
}

TEST(InstanceReader, ImpliedArcsAreDroppedRightAfterReading) {
    std::mt19937 rng(19);
    for (int trial = 0; trial < 120; ++trial) {
        const int n = 4 + trial % 40;
        const npvtest::Network net =
            npvtest::networkFromPreds(npvtest::randomPreds(rng, n, 1 + trial % 5));  // some arcs implied
        const std::string name = "trial " + std::to_string(trial);
        expectReducedAndClosed(net, name);
        expectReducedAndClosed(npvtest::withClosure(net), name + " with its closure");
        expectReducedAndClosed(npvtest::withSomeImpliedArcs(net, rng, 0.3), name + " with implied arcs");
        expectReducedAndClosed(npvtest::withDummiesLinkedToAll(net), name + " with the dummies linked to all");
        // Every form reads as the same project.
        const ProjectInstance reduced = npvtest::instanceOf(npvtest::transitiveReduction(net));
        EXPECT_EQ(npvtest::instanceOf(npvtest::withClosure(net)).Precedence.bits, reduced.Precedence.bits) << name;
    }
    // A complete order of 32 real activities, every arc listed, is a chain.
    const npvtest::Network complete = npvtest::withClosure(chain(32));
    EXPECT_EQ(complete.successors[0].size(), 33u);
    EXPECT_EQ(npvtest::instanceOf(complete).Precedence.bits, npvtest::instanceOf(chain(32)).Precedence.bits);
}

// The trace shows what the phases read: the reduced relation, then the
// closure.
TEST(InstanceReader, TraceDumpsBothMatrices) {
    const std::string expected =
        "\nPrecedence relationship matrix: \n010\n001\n000\n"
        "\nTransitive relationship matrix: \n111\n011\n001\n";
    for (const npvtest::Network& net : {chain(1), npvtest::withClosure(chain(1))}) {
        npvtest::ConsoleCapture console;
        npv::writeInstanceTrace(npvtest::instanceOf(net));
        EXPECT_EQ(console.text(), expected);
    }
}

TEST(InstanceReader, FileNamesCarryNoLeadingZeros) {
    EXPECT_EQ(npv::instanceFileName(7), "NETSYN/Pat7.dat");
    EXPECT_EQ(npv::instanceFileName(1050), "NETSYN/Pat1050.dat");
}

}  // namespace
