// PTGs side by side within the memory limit, stops raised in worker
// threads, and threads that cannot be started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "base/stops.h"
#include "combinations/combinations.h"
#include "evaluation/evaluation.h"
#include "hand_network.h"
#include "netgen/netgen.h"
#include "network/network.h"
#include "reader/instance.h"
#include "support/generated.h"
#include "support/support.h"

namespace {

uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }

// A generated network of 22 to 29 activities.
npvtest::Network generated(uint64_t seed) {
    netgen::NetworkParams params;
    params.realActivities = static_cast<int>(22 + seed % 8);
    params.orderStrength = 0.2 + 0.02 * static_cast<double>(seed % 10);
    return npvtest::fromGenerated(netgen::generateNetwork(seed, params));
}

// The same, read, built and counted.
evaltest::Built loadGenerated(uint64_t seed) { return evaltest::buildThroughPhases(generated(seed)); }

npv::Evaluation evaluate(const evaltest::Built& built, const npv::EvaluationSettings& settings,
                         const npv::EvaluationTuning& tuning = {}) {
    npvtest::ConsoleCapture console;
    return npv::evaluateExpectedNpv(built.instance, built.network, built.counts, settings, nullptr, tuning);
}

// Networks whose peak (8 to 11 MB) sits just below a whole MB, with up to
// 54 PTGs at one depth: at the instance's own MEM(MB)(EFF), at the smallest
// whole limit that passes, and at the bytes one thread holds in the check's
// order, many threads never hold more than the limit, and give the NPV of
// one thread.
TEST(Admission, TheBytesHeldStayWithinATightLimit) {
    for (const uint64_t seed : {10u, 20u, 61u}) {
        const evaltest::Built built = loadGenerated(seed);
        ASSERT_TRUE(built.counts.fits());
        const npv::Evaluation one = evaluate(built, {});
        const float npv = one.npv;
        const double peakStates = built.counts.PeakMemory;
        const uint64_t ownBytes = static_cast<uint64_t>(peakStates * npv::kBytesPerState);
        const uint64_t wholeMB = static_cast<uint64_t>(std::ceil(npv::statesInMB(peakStates)));
        // One thread in the check's order needs one.peakBytes: the tightest
        // limit under which that order still fits.
        for (const uint64_t limit : {one.peakBytes, ownBytes, wholeMB << 20}) {
            npv::EvaluationSettings many;
            many.threads = 8;
            many.memoryLimitBytes = limit;
            npv::EvaluationTuning small;
            small.parallelStates = 1 << 12;
            small.itemStates = 1 << 10;
            const npv::Evaluation run = evaluate(built, many, small);
            const std::string label = "seed " + std::to_string(seed) + ", limit " + std::to_string(limit);
            EXPECT_EQ(bitsOf(run.npv), bitsOf(npv)) << label;
            EXPECT_LE(run.peakBytes, limit) << label;
            EXPECT_EQ(run.limitBytes, limit) << label;
            EXPECT_GT(run.peakBytes, limit / 4) << label;
            if (limit >= ownBytes) {
                EXPECT_GT(run.peakPtgsRunning, 1u) << label;
            }
        }
    }
}

struct Outcome {
    std::string console;
    std::string stop;
    int exitCode = 0;
};

Outcome evaluateToStop(const evaltest::Built& built, uint32_t threads) {
    npv::EvaluationSettings settings;
    settings.threads = threads;
    npv::EvaluationTuning tuning;
    tuning.parallelStates = 0;
    tuning.itemStates = 1;
    Outcome outcome;
    npvtest::ConsoleCapture console;
    try {
        npv::evaluateExpectedNpv(built.instance, built.network, built.counts, settings, nullptr, tuning);
    } catch (const npv::RunStop& stop) {
        outcome.stop = stop.message;
        outcome.exitCode = stop.exitCode;
    }
    outcome.console = console.text();
    return outcome;
}

// Two PTGs of one depth miscounted, the later one a wrong count in either
// direction: side by side, the first in order stops the run, with the
// console text of one thread.
TEST(Admission, AStopInAWorkerIsThatOfOneThread) {
    evaltest::Built built = loadGenerated(20);
    uint32_t depth = 1;
    for (uint32_t d = 1; d + 1 < built.instance.ActivityCount; ++d)
        if (built.network.PtgCountByDepth[d] > built.network.PtgCountByDepth[depth]) depth = d;
    ASSERT_GE(built.network.PtgCountByDepth[depth], 20u);
    const auto counts = built.counts.CombinationCount;
    for (const auto& [first, second] : std::vector<std::pair<uint32_t, uint32_t>>{{3, 11}, {17, 4}, {0, 1}}) {
        built.counts.CombinationCount = counts;
        built.counts.CombinationCount[depth][first] += 1;
        built.counts.CombinationCount[depth][second] -= 1;
        const Outcome one = evaluateToStop(built, 1);
        EXPECT_EQ(one.stop, "Wrong number of combinations.");
        EXPECT_EQ(one.exitCode, npv::kExitFatalStop);
        std::string tail = ",";
        tail += std::to_string(depth);
        tail += "Wrong number of combinations";
        ASSERT_GE(one.console.size(), tail.size());
        EXPECT_EQ(one.console.substr(one.console.size() - tail.size()), tail);
        for (const uint32_t threads : {3u, 8u}) {
            const Outcome many = evaluateToStop(built, threads);
            EXPECT_EQ(many.stop, one.stop) << threads << " threads";
            EXPECT_EQ(many.exitCode, one.exitCode) << threads << " threads";
            EXPECT_EQ(many.console, one.console) << threads << " threads";
        }
    }
    // No PTG at all: the stop of zero combinations, from a worker too.
    built.counts.CombinationCount = counts;
    built.counts.CombinationCount[depth][5] = 0;
    const Outcome one = evaluateToStop(built, 1);
    EXPECT_EQ(one.stop, "Error: zero combinations present at this ptg.");
    const Outcome many = evaluateToStop(built, 8);
    EXPECT_EQ(many.stop, one.stop);
    EXPECT_EQ(many.console, one.console);
}

// Results.csv without the time fields (16, 17 and 19 of a row).
[[maybe_unused]] std::string withoutTimes(const std::string& csv) {
    std::string out, field;
    int number = 1;
    for (const char c : csv) {
        if (c != ',' && c != '\n') {
            field += c;
            continue;
        }
        if (number != 16 && number != 17 && number != 19) out += field;
        out += c;
        field.clear();
        number = c == '\n' ? 1 : number + 1;
    }
    return out + field;
}

// The programs as processes: out of memory inside a worker, and more threads
// than the address space has room for.
TEST(Admission, ProcessesOutOfMemoryAndThreadsThatCannotStart) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limits allow";
#else
    // Seventeen parallel activities: one PTG of 3^17 states, 516 MB of values.
    npvtest::Network wide;
    const int n = 19;
    wide.duration.assign(n, 0.0);
    wide.cashFlow.assign(n, 0.0);
    wide.successors.assign(n, {});
    for (int a = 1; a + 1 < n; ++a) {
        wide.duration[a] = 1 + a % 5;
        wide.cashFlow[a] = 10 * (a % 7) - 20;
        wide.successors[0].push_back(a);
        wide.successors[a].push_back(n - 1);
    }
    wide.cashFlow[n - 1] = 300;
    std::string console;
    for (const char* threads : {"1", "3"}) {
        npvtest::TempDir dir;
        npvtest::writeInstance(dir.path, 1, wide);
        const auto run = npvtest::runProgram(NPVEVAL_PATH, {"--threads", threads, "--last", "1"}, dir.path, "4096\n1\n",
                                             uint64_t{400} << 20);
        EXPECT_EQ(run.exitCode, npv::kExitFatalStop) << threads << " threads: " << run.err;
        EXPECT_EQ(run.err, "Out of memory in the evaluation phase of instance 1\n") << threads << " threads";
        if (console.empty()) console = run.out;
        EXPECT_EQ(run.out, console) << threads << " threads";
    }

    // 1023 workers' stacks need 4 GB of address space: those that can start
    // do, and the results are those of one thread.
    npvtest::TempDir one, many;
    for (const auto* dir : {&one, &many})
        for (int i = 1; i <= 3; ++i) npvtest::writeInstance(dir->path, i, generated(i == 2 ? 20 : 3 + i));
    const auto single = npvtest::runProgram(NPVEVAL_PATH, {"--threads", "1", "--last", "3"}, one.path, "4096\n1\n");
    const auto crowd = npvtest::runProgram(NPVEVAL_PATH, {"--threads", "1024", "--last", "3"}, many.path, "64\n1\n",
                                           uint64_t{1} << 30);
    EXPECT_EQ(single.exitCode, npv::kExitEndOfBatch) << single.err;
    EXPECT_EQ(crowd.exitCode, npv::kExitEndOfBatch) << crowd.err;
    // "Only N of the 1024 evaluation threads could be started (why); going on with N"
    unsigned started = 0;
    char why[128] = "";
    ASSERT_EQ(std::sscanf(crowd.err.c_str(), "Only %u of the 1024 evaluation threads could be started (%127[^)]", &started, why), 2)
        << crowd.err;
    EXPECT_GE(started, 1u);
    EXPECT_LT(started, 1024u);
    // The reason is why the next thread could not start, never "Success".
    EXPECT_STRNE(why, "Success") << crowd.err;
    EXPECT_NE(crowd.err.find("); going on with " + std::to_string(started) + "\n"), std::string::npos) << crowd.err;
    const std::string rest = npvtest::withoutSummaryLine(crowd.err);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 2) << crowd.err;  // and "End of batch"
    EXPECT_EQ(withoutTimes(npvtest::readFile(many.path / "Results.csv")),
              withoutTimes(npvtest::readFile(one.path / "Results.csv")));
#endif
}

// The network build's threads go through the same start-up: netprofile too,
// which has no evaluation, goes on with those that could start instead of
// ending in the thread library.
TEST(Admission, BuildThreadsThatCannotStartInEitherProgram) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    // Eleven parallel chains: 462 PTGs at depth 6, more than one block.
    npvtest::Network parallel = npvtest::parallelChains(11);
    for (size_t a = 1; a + 1 < parallel.duration.size(); ++a) {
        parallel.duration[a] = 1.0 + static_cast<double>(a % 4);
        parallel.cashFlow[a] = 7.0 * static_cast<double>(a % 5) - 12.0;
    }
    const struct {
        const char* program;
        const char* kind;
    } programs[] = {{NPVEVAL_PATH, "evaluation"}, {NETPROFILE_PATH, "network build"}};
    for (const auto& p : programs) {
        npvtest::TempDir one, many;
        for (const auto* dir : {&one, &many}) npvtest::writeInstance(dir->path, 1, parallel);
        // Over the limit: no evaluation, the build's threads alone.
        const auto single = npvtest::runProgram(p.program, {"--threads", "1", "--last", "1"}, one.path, "64\n1\n");
        const auto crowd = npvtest::runProgram(p.program, {"--threads", "1024", "--last", "1"}, many.path, "64\n1\n",
                                               uint64_t{1} << 30);
        EXPECT_EQ(single.exitCode, npv::kExitEndOfBatch) << single.err;
        EXPECT_EQ(crowd.exitCode, npv::kExitEndOfBatch) << p.program << ": " << crowd.err;
        unsigned started = 0;
        const std::string expected = std::string("Only %u of the 1024 ") + p.kind + " threads could be started (";
        ASSERT_EQ(std::sscanf(crowd.err.c_str(), expected.c_str(), &started), 1) << crowd.err;
        EXPECT_GE(started, 1u);
        EXPECT_LT(started, 1024u);
        EXPECT_EQ(withoutTimes(npvtest::readFile(many.path / "Results.csv")),
                  withoutTimes(npvtest::readFile(one.path / "Results.csv")))
            << p.program;
    }
#endif
}

// The status line on a terminal, in a child: rewritten from within the one
// wide PTG's levels (every 50 ms here), and wiped when SIGTERM ends the run.
TEST(StatusLine, ShowsProgressInsideAPtgAndIsClearedBySigterm) {
    npvtest::Network wide;
    const int n = 18;  // one PTG of 3^16 states
    wide.duration.assign(n, 0.0);
    wide.cashFlow.assign(n, 5.0);
    wide.successors.assign(n, {});
    for (int a = 1; a + 1 < n; ++a) {
        wide.duration[a] = 1 + a % 3;
        wide.successors[0].push_back(a);
        wide.successors[a].push_back(n - 1);
    }
    const evaltest::Built built = evaltest::buildThroughPhases(wide);
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // One thread: the child of a threaded process has only this one.
        dup2(slave, 2);
        npv::EvaluationSettings settings;
        settings.statusLine = true;
        settings.instanceNumber = 7;
        npv::EvaluationTuning often;
        often.statusSeconds = 0.05;
        npvtest::ConsoleCapture console;
        for (;;) npv::evaluateExpectedNpv(built.instance, built.network, built.counts, settings, nullptr, often);
    }
    close(slave);
    std::string screen;
    char buffer[4096];
    // Two updates seen, then the end of the run.
    auto shown = [&] {
        size_t lines = 0;
        for (size_t at = screen.find("\rinstance 7  depth 1  states "); at != std::string::npos;
             at = screen.find("\rinstance 7  depth 1  states ", at + 1))
            ++lines;
        return lines >= 2;
    };
    for (int waited = 0; waited < 300 && !shown(); ++waited) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        screen.append(buffer, static_cast<size_t>(got));
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) break;
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        screen.append(buffer, static_cast<size_t>(got));
    }
    close(master);
    EXPECT_TRUE(shown()) << screen;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const std::string wipe = "\r\033[K";
    ASSERT_GE(screen.size(), wipe.size());
    EXPECT_EQ(screen.substr(screen.size() - wipe.size()), wipe) << screen;
}

}  // namespace
