// Running out of memory ends the run as a stop with a clear message.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "actions/actions.h"
#include "base/memory_guard.h"
#include "base/stops.h"
#include "base/stops.h"
#include "network/network.h"
#include "reader/instance.h"
#include "support/support.h"

namespace {

// Activities 1..16 follow the start; 17..31 each wait for 1 and one of
// 2..16, so they all share 1 and their groups give 2^15 - 1 candidates.
npvtest::Network manyMergeCandidates() {
    npvtest::Network net;
    const int n = 33;
    net.successors.assign(n, {});
    for (int i = 1; i <= 16; ++i) net.successors[0].push_back(i);
    for (int k = 2; k <= 16; ++k) {
        net.successors[1].push_back(15 + k);
        net.successors[k].push_back(15 + k);
        net.successors[15 + k].push_back(n - 1);
    }
    for (int i = 0; i < n; ++i) {
        net.duration.push_back(i == 0 || i == n - 1 ? 0 : 2);
        net.cashFlow.push_back(0);
    }
    return net;
}

// The guard's stop as the batch loop words it, in `phaseName` of instance 12.
template <typename Phase>
std::string stopOf(const Phase& phase, const char* phaseName) {
    npvtest::ConsoleCapture console;
    try {
        phase();
    } catch (const npv::MemoryCeilingStop& stop) {
        EXPECT_EQ(console.text(), "");  // the loop writes it
        return npv::stopOfInstance(stop, phaseName, 12).message;
    }
    return "no stop";
}

TEST(MemoryGuard, RefusesTablesThatOutgrowTheMachine) {
    const npv::ProjectInstance chained = npvtest::instanceOf(npvtest::parallelChains(15));  // 2^15 PTGs and more
    const npv::ActionModel chainedActions = npv::buildActions(chained);
    constexpr npv::MemoryGuard tiny{1};
    {
        npv::NetworkSettings settings;
        settings.guard = tiny;
        EXPECT_EQ(stopOf([&] { (void)npv::buildPtgNetwork(chained, chainedActions, settings); }, "network"),
                  "Out of memory in the network phase of instance 12: the PTG network would outgrow the memory of the "
                  "machine");
    }
    const npv::ProjectInstance merging = npvtest::instanceOf(manyMergeCandidates());
    {
        EXPECT_EQ(stopOf([&] { (void)npv::buildActions(merging, tiny); }, "action model"),
                  "Out of memory in the action model phase of instance 12: the merge-candidate table would outgrow "
                  "the memory of the machine");
    }
    // With the machine's own ceiling both build.
    const npv::MemoryGuard machine = npv::MemoryGuard::ofThisMachine();
    EXPECT_GT(npv::buildActions(merging, machine).MergeActionCount, 16000);
    npv::NetworkSettings settings;
    settings.guard = machine;
    const npv::PtgNetwork network = npv::buildPtgNetwork(chained, chainedActions, settings);
    // Depth 1 + 7: seven chains moved on to their second activity.
    EXPECT_EQ(network.PtgCountByDepth[8], 6435u);
    EXPECT_GT(npv::usableMemoryBytes(), npv::residentBytes());
}

// A control-group tree under a temporary folder: `membership` as the
// process's cgroup file, and limit files (path below the tree, content).
struct GroupCase {
    const char* what;
    const char* membership;
    std::vector<std::pair<const char*, const char*>> limits;
    uint64_t expected;
};

TEST(MemoryGuard, ReadsTheLimitThatBindsThroughTheProcesssControlGroups) {
    constexpr uint64_t kNone = UINT64_MAX;
    const std::vector<GroupCase> cases = {
        {"version 2, a scheduler's limit on the job above the step",
         "0::/jobs/job_7/step_0\n",
         {{"v2/memory.max", "max\n"},
          {"v2/jobs/memory.max", "8589934592\n"},
          {"v2/jobs/job_7/memory.max", "2147483648\n"},
          {"v2/jobs/job_7/step_0/memory.max", "max\n"}},
         2147483648u},
        {"version 2, the deepest group is the smallest",
         "0::/a/b\n",
         {{"v2/a/memory.max", "4096000\n"}, {"v2/a/b/memory.max", "1024000\n"}},
         1024000u},
        {"version 2, only the root of a namespaced view",
         "0::/\n",
         {{"v2/memory.max", "3000000000\n"}},
         3000000000u},
        {"version 1 among other controllers, a group above is smaller",
         "12:pids:/x\n5:cpu,cpuacct:/x\n4:memory:/slurm/uid_1/job_3\n0::/\n",
         {{"v1/memory.limit_in_bytes", "9223372036854771712\n"},
          {"v1/slurm/memory.limit_in_bytes", "9223372036854771712\n"},
          {"v1/slurm/uid_1/memory.limit_in_bytes", "500000000\n"},
          {"v1/slurm/uid_1/job_3/memory.limit_in_bytes", "900000000\n"},
          {"v2/memory.max", "max\n"}},
         500000000u},
        {"version 1 memory listed with another controller",
         "3:cpu,memory:/g\n",
         {{"v1/g/memory.limit_in_bytes", "700000000\n"}},
         700000000u},
        {"both versions: the smaller counts",
         "4:memory:/g\n0::/g\n",
         {{"v1/g/memory.limit_in_bytes", "700000000\n"}, {"v2/g/memory.max", "600000000\n"}},
         600000000u},
        {"a group the tree does not show still sees the root",
         "0::/not/mounted/here\n",
         {{"v2/memory.max", "123456789\n"}},
         123456789u},
        {"no limit anywhere", "0::/a\n4:memory:/a\n", {{"v2/a/memory.max", "max\n"}}, kNone},
        {"values that are not limits", "0::/a/b/c\n",
         {{"v2/a/memory.max", "12abc\n"}, {"v2/a/b/memory.max", "0\n"}, {"v2/a/b/c/memory.max", "\n"},
          {"v2/memory.max", "-5\n"}},
         kNone},
        {"memory under a named hierarchy is not the memory controller", "1:name=memory:/a\n",
         {{"v1/a/memory.limit_in_bytes", "1000\n"}}, kNone},
        {"no membership file", nullptr, {{"v2/memory.max", "1000\n"}}, kNone},
    };
    for (const GroupCase& c : cases) {
        npvtest::TempDir dir;
        for (const auto& [file, content] : c.limits) {
            std::filesystem::create_directories((dir.path / file).parent_path());
            npvtest::writeFile(dir.path / file, content);
        }
        if (c.membership) npvtest::writeFile(dir.path / "cgroup", c.membership);
        EXPECT_EQ(npv::controlGroupLimitBytes((dir.path / "cgroup").string(), (dir.path / "v2").string(),
                                              (dir.path / "v1").string()),
                  c.expected)
            << c.what;
    }
}

TEST(AllocationFailure, EndsTheRunWithAClearStopAndKeepsEarlierRows) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 1, npvtest::parallelChains(2));
    npvtest::writeInstance(dir.path, 2, npvtest::parallelChains(22));  // millions of PTGs
    for (const char* program : {NPVEVAL_PATH, NETPROFILE_PATH}) {
        // One thread: under this limit not every CPU's thread could start, and
        // the line saying so is not what is tested here.
        const auto run = npvtest::runProgram(program, {"--threads", "1"}, dir.path, "100\n1\n", uint64_t{96} << 20);
        EXPECT_EQ(run.exitCode, npv::kExitFatalStop) << run.err;
        // The second program's fresh file moves the first one's aside.
        const std::string aside =
            std::string(program) == NPVEVAL_PATH ? "" : "Results.csv: the earlier file (1 row) was moved aside to Results.csv.1\n";
        EXPECT_EQ(run.err, aside + "Out of memory in the network phase of instance 2\n");
        const std::string csv = npvtest::readFile(dir.path / "Results.csv");
        EXPECT_NE(csv.find("\n4, 1, "), std::string::npos) << csv;  // instance 1's row stays
        EXPECT_EQ(csv.find("\n44, 2, "), std::string::npos) << csv;
    }
#endif
}

// The same stop when the build runs on threads: an allocation that fails on
// one of them ends the instance in order. The threads that could not start may be said
// first.
TEST(AllocationFailure, OnTheBuildThreadsEndsTheRunWithTheSameStop) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 1, npvtest::parallelChains(2));
    npvtest::writeInstance(dir.path, 2, npvtest::parallelChains(22));
    for (const uint64_t limitMb : {96u, 128u, 160u}) {
        std::filesystem::remove(dir.path / "Results.csv");
        const auto run =
            npvtest::runProgram(NPVEVAL_PATH, {"--threads", "8"}, dir.path, "100\n1\n", limitMb << 20);
        EXPECT_EQ(run.exitCode, npv::kExitFatalStop) << limitMb << " MB: " << run.err;
        const std::string stop = "Out of memory in the network phase of instance 2\n";
        EXPECT_TRUE(run.err.size() >= stop.size() && run.err.compare(run.err.size() - stop.size(), stop.size(), stop) == 0)
            << limitMb << " MB: " << run.err;
        EXPECT_NE(npvtest::readFile(dir.path / "Results.csv").find("\n4, 1, "), std::string::npos) << limitMb << " MB";
    }
#endif
}

}  // namespace
