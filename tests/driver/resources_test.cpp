// Running out of memory ends the run as a stop with a clear message.
#include <gtest/gtest.h>

#include "actions/actions.h"
#include "driver/batch.h"
#include "driver/memory_guard.h"
#include "network/network.h"
#include "support/support.h"

namespace {

// `chains` parallel chains of two activities: every chain's second activity
// is a class of its own, so the PTGs are the 2^chains ways of being at the
// first or the second activity of each chain.
npvtest::Network chains(int count) {
    npvtest::Network net;
    const int n = 2 * count + 2;
    net.successors.assign(n, {});
    for (int c = 0; c < count; ++c) {
        net.successors[0].push_back(1 + c);
        net.successors[1 + c].push_back(1 + count + c);
        net.successors[1 + count + c].push_back(n - 1);
    }
    for (int i = 0; i < n; ++i) {
        net.duration.push_back(i == 0 || i == n - 1 ? 0 : 3);
        net.cashFlow.push_back(1);
    }
    return net;
}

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

struct CeilingOf {
    explicit CeilingOf(uint64_t bytes) { npv::MemoryCeilingBytes = bytes; }
    ~CeilingOf() { npv::MemoryCeilingBytes = 0; }
};

std::string stopOf(void (*phase)(), const char* phaseName) {
    npv::Batch.CurrentPhase = phaseName;
    npv::Batch.InstanceNumber = 12;
    npvtest::ConsoleCapture console;
    try {
        phase();
    } catch (const npv::RunStop& stop) {
        EXPECT_EQ(console.text(), stop.message);
        return stop.message;
    }
    return "no stop";
}

TEST(MemoryGuard, RefusesTablesThatOutgrowTheMachine) {
    npvtest::loadNetwork(chains(15));  // 2^15 PTGs and more
    npv::buildActions();
    {
        CeilingOf tiny(1);
        EXPECT_EQ(stopOf(npv::buildPtgNetwork, "network"),
                  "Out of memory in the network phase of instance 12: the PTG network would outgrow the memory of the "
                  "machine");
    }
    npvtest::loadNetwork(manyMergeCandidates());
    {
        CeilingOf tiny(1);
        EXPECT_EQ(stopOf(npv::buildActions, "action model"),
                  "Out of memory in the action model phase of instance 12: the merge-candidate table would outgrow "
                  "the memory of the machine");
    }
    // With the machine's own ceiling both build.
    npv::buildActions();
    EXPECT_GT(npv::Actions.MergeActionCount, 16000);
    npvtest::loadNetwork(chains(15));
    npv::buildActions();
    npv::buildPtgNetwork();
    // Depth 1 + 7: seven chains moved on to their second activity.
    EXPECT_EQ(npv::Network.PtgCountByDepth[8], 6435u);
    EXPECT_GT(npv::usableMemoryBytes(), npv::residentBytes());
}

TEST(AllocationFailure, EndsTheRunWithAClearStopAndKeepsEarlierRows) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 1, chains(2));
    npvtest::writeInstance(dir.path, 2, chains(22));  // millions of PTGs
    for (const char* program : {NPVEVAL_PATH, NETPROFILE_PATH}) {
        const auto run = npvtest::runProgram(program, {}, dir.path, "100\n1\n", uint64_t{96} << 20);
        EXPECT_EQ(run.exitCode, npv::kExitFatalStop) << run.err;
        EXPECT_EQ(run.err, "Out of memory in the network phase of instance 2\n");
        const std::string csv = npvtest::readFile(dir.path / "Results.csv");
        EXPECT_NE(csv.find("\n4, 1, "), std::string::npos) << csv;  // instance 1's row stays
        EXPECT_EQ(csv.find("\n44, 2, "), std::string::npos) << csv;
    }
#endif
}

}  // namespace
