// What a run says about itself beside its results: --version, the run
// record Results.runs, the line on an instance over the memory limit, the
// summary line, the refusal of a folder without NETSYN/, and the console
// line ended before a stop message on a terminal both streams share.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/stops.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using npvtest::runProgram;

npvtest::Network oneActivity() { return {{0, 4, 0}, {0, 10, 100}, {{1}, {2}, {}}}; }
// Two parallel activities: more states than one activity, so more memory.
npvtest::Network twoParallel() { return {{0, 4, 2, 0}, {0, 10, -5, 100}, {{1, 2}, {3}, {3}, {}}}; }

std::vector<std::string> splitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// Seconds since the epoch of a "2026-12-18T23:05:09Z" stamp, -1 if it is not one.
std::time_t parseUtc(const std::string& text) {
    std::tm parts{};
    const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    if (end == nullptr || *end != '\0') return -1;
    return ::timegm(&parts);
}

std::string versionOf(const std::string& program) {
    npvtest::TempDir dir;
    const auto run = runProgram(program, {"--version"}, dir.path, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const std::string name = fs::path(program).filename().string();
    EXPECT_EQ(run.out.rfind(name + " ", 0), 0u) << run.out;
    EXPECT_EQ(run.out.back(), '\n');
    return run.out.substr(name.size() + 1, run.out.size() - name.size() - 2);
}

const char* const kHeader =
    "start_time\tend_time\tprogram\tversion\tfirst_instance\tlast_instance\tmemory_limit_mb\tthreads\t"
    "discount_rate\thost\texit_status\trows_written\tinstances\tinstance_files_sha256";

// What sha256sum prints for `text`, fed on its standard input.
std::string sha256sumOf(const std::string& text) {
    npvtest::TempDir dir;
    const fs::path file = dir.path / "in";
    { std::ofstream(file, std::ios::binary) << text; }
    std::FILE* pipe = ::popen(("sha256sum < '" + file.string() + "'").c_str(), "r");
    char digest[65] = {};
    const bool read = pipe != nullptr && std::fread(digest, 1, 64, pipe) == 64;
    if (pipe != nullptr) ::pclose(pipe);
    return read ? std::string(digest) : "sha256sum failed";
}

// The digest of the files a run read, as the README gives the recipe:
// sha256sum over "Pat<N>.dat <sha256 of the file>" lines, in the order read.
std::string filesDigest(const fs::path& folder, const std::vector<int>& instances) {
    std::string lines;
    for (const int k : instances) {
        const std::string name = "Pat" + std::to_string(k) + ".dat";
        lines += name + " " + sha256sumOf(npvtest::readFile(folder / "NETSYN" / name)) + "\n";
    }
    return sha256sumOf(lines);
}

TEST(RunInfo, VersionOfAllThreeProgramsIsTheBuildsOne) {
    const std::string version = versionOf(NPVEVAL_PATH);
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(version.find_first_of(" \t\n"), std::string::npos) << version;
    EXPECT_EQ(versionOf(NETPROFILE_PATH), version);
    EXPECT_EQ(versionOf(NETGEN_PATH), version);
}

// Three runs in one folder: each appends one record under one header, with
// what Results.csv has no room for, how the run ended and the rows it wrote.
TEST(RunInfo, RunRecordOfRealRuns) {
    npvtest::TempDir dir;
    for (int k = 1; k <= 4; ++k) npvtest::writeInstance(dir.path, k, k % 2 ? oneActivity() : twoParallel());
    const std::time_t before = std::time(nullptr);
    const auto first = runProgram(NPVEVAL_PATH, {"--last", "3", "--threads", "3", "--discount-rate=0.041234567891"},
                                  dir.path, "4096\n1\n");
    ASSERT_EQ(first.exitCode, npv::kExitEndOfBatch) << first.err;
    const auto second = runProgram(NETPROFILE_PATH, {"--last", "4"}, dir.path, "0\n3\n");
    ASSERT_EQ(second.exitCode, npv::kExitEndOfBatch) << second.err;
    const std::string digestBefore123 = filesDigest(dir.path, {1, 2, 3});
    const std::string digestBefore34 = filesDigest(dir.path, {3, 4});
    fs::remove(dir.path / "NETSYN" / "Pat3.dat");
    const auto third = runProgram(NPVEVAL_PATH, {"--last", "4"}, dir.path, "64\n2\n");
    ASSERT_EQ(third.exitCode, npv::kExitFatalStop) << third.err;
    const std::time_t after = std::time(nullptr);

    const auto lines = splitOn(npvtest::readFile(dir.path / "Results.runs"), '\n');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], kHeader);
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string version = versionOf(NPVEVAL_PATH);
    struct Expected {
        std::string program, first, last, memory, threads, rate, exit, rows, instances, digest;
    };
    // The rate as given, to its last digit.
    const std::vector<Expected> expected = {
        {"npveval", "1", "3", "4096", "3", "0.041234567891", "1", "3", "1-3", digestBefore123},
        {"netprofile", "3", "4", "0", "1", "0.04", "1", "2", "3-4", digestBefore34},
        // Stopped at instance 3, whose file is gone: the row of 2 is written,
        // and only the file of 2 was read.
        {"npveval", "2", "3", "64", "", "0.04", "3", "1", "2", filesDigest(dir.path, {2})},
    };
    std::time_t previousEnd = before;
    for (size_t r = 0; r < expected.size(); ++r) {
        SCOPED_TRACE(lines[r + 1]);
        const auto f = splitOn(lines[r + 1], '\t');
        ASSERT_EQ(f.size(), 14u);
        const std::time_t start = parseUtc(f[0]), end = parseUtc(f[1]);
        EXPECT_LE(previousEnd, start);
        EXPECT_LE(start, end);
        EXPECT_LE(end, after);
        previousEnd = end;
        const Expected& e = expected[r];
        EXPECT_EQ(f[2], e.program);
        EXPECT_EQ(f[3], version);
        EXPECT_EQ(f[4], e.first);
        EXPECT_EQ(f[5], e.last);
        EXPECT_EQ(f[6], e.memory);
        // Without --threads, npveval takes every CPU it may use.
        if (!e.threads.empty()) {
            EXPECT_EQ(f[7], e.threads);
        } else {
            EXPECT_GE(std::stoi(f[7]), 1);
        }
        EXPECT_EQ(f[8], e.rate);
        EXPECT_EQ(f[9], host);
        EXPECT_EQ(f[10], e.exit);
        EXPECT_EQ(f[11], e.rows);
        EXPECT_EQ(f[12], e.instances);
        EXPECT_EQ(f[13], e.digest);
    }
    // The rows each run wrote are in Results.csv: 3, then 3 and 4 appended,
    // then 2 appended before the stop.
    const auto rows = splitOn(npvtest::readFile(dir.path / "Results.csv"), '\n');
    EXPECT_EQ(rows.size(), 1u + 3 + 2 + 1);
}

// A Results.runs of an older layout (another header) is never appended to
// under a header that does not fit its lines: it is moved aside, and said.
TEST(RunInfo, RunRecordOfAnOlderLayoutIsMovedAside) {
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 1, oneActivity());
    const std::string older =
        "start_time\tend_time\tprogram\tversion\tfirst_instance\tlast_instance\tmemory_limit_mb\tthreads\t"
        "discount_rate\thost\texit_status\trows_written\n"
        "2026-12-18T23:05:09Z\t2026-12-18T23:05:10Z\tnpveval\t1.0.0\t1\t1\t64\t1\t0.04\th\t1\t1\n";
    { std::ofstream(dir.path / "Results.runs", std::ios::binary) << older; }
    const auto run = runProgram(NPVEVAL_PATH, {"--last", "1"}, dir.path, "64\n1\n");
    ASSERT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
    EXPECT_NE(run.err.find("Results.runs: the earlier file, of another layout, was moved aside to Results.runs.1\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(npvtest::readFile(dir.path / "Results.runs.1"), older);
    const auto lines = splitOn(npvtest::readFile(dir.path / "Results.runs"), '\n');
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], kHeader);
    // A second run appends under the new header.
    const auto again = runProgram(NPVEVAL_PATH, {"--last", "1"}, dir.path, "64\n1\n");
    ASSERT_EQ(again.exitCode, npv::kExitEndOfBatch) << again.err;
    EXPECT_EQ(again.err.find("moved aside to Results.runs"), std::string::npos) << again.err;
    EXPECT_EQ(splitOn(npvtest::readFile(dir.path / "Results.runs"), '\n').size(), 3u);
}

// SIGINT or SIGTERM in the middle of an instance: the record is appended
// all the same, with the status a shell gives (128 + the signal), the rows
// saved before it and the files they came from, and the signal still ends
// the process.
TEST(RunInfo, RunRecordOfARunThatASignalEnds) {
    npvtest::Network wide;  // one PTG of 3^16 states: a second or so to evaluate
    const int n = 18;
    wide.duration.assign(n, 0.0);
    wide.cashFlow.assign(n, 5.0);
    wide.successors.assign(n, {});
    for (int a = 1; a + 1 < n; ++a) {
        wide.duration[a] = 1 + a % 3;
        wide.successors[0].push_back(a);
        wide.successors[a].push_back(n - 1);
    }
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        npvtest::TempDir dir;
        npvtest::writeInstance(dir.path, 1, oneActivity());
        for (int k = 2; k <= 5; ++k) npvtest::writeInstance(dir.path, k, wide);
        npvtest::ChildSetup setup;
        setup.input = "4096\n1\n";
        auto running = npvtest::startProgram(NPVEVAL_PATH, {"--threads", "1", "--last", "5"}, dir.path, setup);
        // Once the second instance's evaluation is under way.
        for (int waited = 0; waited < 3000; ++waited) {
            const std::string console = npvtest::readFile(running.outFile);
            if (console.find("NPV[18,17") != std::string::npos) break;
            ::usleep(10000);
        }
        ::kill(running.pid, signal);
        const auto run = npvtest::waitForProgram(running);
        EXPECT_EQ(run.exitCode, 128 + signal) << run.err;

        const auto rows = splitOn(npvtest::readFile(dir.path / "Results.csv"), '\n');
        ASSERT_GE(rows.size(), 2u);
        ASSERT_LT(rows.size(), 6u) << "the batch ended before the signal";
        std::vector<int> saved;
        for (size_t r = 1; r < rows.size(); ++r) saved.push_back(static_cast<int>(r));
        const auto lines = splitOn(npvtest::readFile(dir.path / "Results.runs"), '\n');
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], kHeader);
        const auto f = splitOn(lines[1], '\t');
        ASSERT_EQ(f.size(), 14u) << lines[1];
        EXPECT_LE(parseUtc(f[0]), parseUtc(f[1]));
        EXPECT_EQ(f[2], "npveval");
        EXPECT_EQ(f[4], "1");
        EXPECT_EQ(f[5], std::to_string(saved.size() + 1));  // the instance it was on
        EXPECT_EQ(f[6], "4096");
        EXPECT_EQ(f[7], "1");
        EXPECT_EQ(f[10], std::to_string(128 + signal));
        EXPECT_EQ(f[11], std::to_string(saved.size()));
        EXPECT_EQ(f[12], saved.size() == 1 ? "1" : "1-" + std::to_string(saved.size()));
        EXPECT_EQ(f[13], filesDigest(dir.path, saved));
    }
}

// An instance over the limit: one line on stderr with what it needs and the
// limit, noting when even the run's first instance does not fit. The batch
// then ends with its summary line before the stop message.
TEST(RunInfo, OverLimitLineAndSummary) {
    for (const std::string program : {NPVEVAL_PATH, NETPROFILE_PATH}) {
        SCOPED_TRACE(program);
        npvtest::TempDir dir;
        npvtest::writeInstance(dir.path, 1, twoParallel());
        npvtest::writeInstance(dir.path, 2, oneActivity());
        npvtest::writeInstance(dir.path, 3, twoParallel());
        // Instance 1 (two activities) needs more than 0 MB; so does 3.
        const auto run = runProgram(program, {"--last", "3"}, dir.path, "0\n1\n");
        ASSERT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
        // The figure the console shows as MEM(MB)(EFF) of instance 1.
        const size_t at = run.out.find("[2][1]---MEM(MB)");
        ASSERT_NE(at, std::string::npos) << run.out;
        const size_t eff = run.out.find("MEM(MB)(EFF)[", at) + 13;
        const std::string needed = run.out.substr(eff, run.out.find(']', eff) - eff);
        const auto lines = splitOn(run.err, '\n');
        ASSERT_EQ(lines.size(), 5u) << run.err;
        EXPECT_EQ(lines[0], "Instance 1 is over the memory limit: MEM(MB)(EFF) " + needed +
                                " needed, limit 0 MB (below what the first instance of the run needs: the limit "
                                "is in MB, so 4 GB is 4096)");
        EXPECT_EQ(lines[1], "Instance 2 is over the memory limit: MEM(MB)(EFF) 0.00 needed, limit 0 MB");
        EXPECT_EQ(lines[2], "Instance 3 is over the memory limit: MEM(MB)(EFF) " + needed + " needed, limit 0 MB");
        const bool evaluates = program == NPVEVAL_PATH;
        const std::string summary = std::string(evaluates ? "npveval" : "netprofile") + ": 3 instances done: 0 " +
                                    (evaluates ? "evaluated, 3 over the memory limit" : "within the memory limit, 3 over it") +
                                    "; 3 rows written to Results.csv; wall time 0:00:0";
        EXPECT_EQ(lines[3].rfind(summary, 0), 0u) << lines[3];
        EXPECT_EQ(lines[4], "End of batch; exit application");
    }
}

// A folder without NETSYN/ (or with a file of that name) is refused before
// the first question: nothing asked, nothing written, a hint on stderr.
TEST(RunInfo, MissingInstanceFolderIsRefusedAtOnce) {
    for (const std::string program : {NPVEVAL_PATH, NETPROFILE_PATH}) {
        for (const bool file : {false, true}) {
            SCOPED_TRACE(program + (file ? ", NETSYN a file" : ", no NETSYN"));
            npvtest::TempDir dir;
            if (file) npvtest::writeFile(dir.path / "NETSYN", "not a folder\n");
            const auto run = runProgram(program, {}, dir.path, "4096\n1\n");
            EXPECT_EQ(run.exitCode, npv::kExitUsage);
            EXPECT_EQ(run.out, "");
            const std::string name = fs::path(program).filename().string();
            EXPECT_EQ(run.err, name +
                                   ": there is no NETSYN/ folder here, so no instance file to read. Generate "
                                   "instances with netgen (it writes NETSYN/Pat<N>.dat in the folder it runs in), "
                                   "or change to the folder that holds NETSYN/\n");
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(entry.path().filename());
            EXPECT_EQ(names, file ? std::vector<std::string>{"NETSYN"} : std::vector<std::string>{});
        }
    }
}

// On a terminal that the console and stderr share, the stop message starts
// on a line of its own, after the console's "Unable to open file" text.
TEST(RunInfo, StopMessageOnItsOwnLineOnASharedTerminal) {
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 1, oneActivity());
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    npvtest::ChildSetup setup;
    setup.input = "4096\n1\n";
    setup.outputFd = slave;
    auto running = npvtest::startProgram(NPVEVAL_PATH, {"--last", "3"}, dir.path, setup);
    ::close(slave);
    std::string screen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has ended
        screen.append(buffer, static_cast<size_t>(n));
    }
    const auto run = npvtest::waitForProgram(running);
    ::close(master);
    EXPECT_EQ(run.exitCode, npv::kExitFatalStop);
    const std::string reason = "Unable to open file NETSYN/Pat2.dat: No such file or directory";
    // The terminal turns each line end into "\r\n".
    EXPECT_NE(screen.find(reason + "\r\n" + reason + "\r\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(reason + reason), std::string::npos) << screen;
}

}  // namespace
