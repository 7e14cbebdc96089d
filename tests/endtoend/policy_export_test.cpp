// npveval --policy: one whole file an evaluated instance, its header tied to
// the instance file, the same bytes for every thread count, and the size
// guard that leaves a line on stderr and no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "netgen/netgen.h"
#include "report/policy_file.h"
#include "support/generated.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// Fixes the order strength at 0.3, so callers choose only the seed and the number of activities.
npvtest::Network generated(uint64_t seed, int activities) {
    netgen::NetworkParams params;
    params.realActivities = activities;
    params.orderStrength = 0.3;
    return npvtest::fromGenerated(netgen::generateNetwork(seed, params));
}

// Cuts at each comma and keeps everything between, empty fields and the space after a comma
// included, so n commas give n + 1 fields: "1, 7" becomes "1" and " 7". An empty line gives one
// empty field. Quotes have no special meaning.
std::vector<std::string> splitCsv(const std::string& line) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = line.find(',', from)) != std::string::npos; from = at + 1) out.push_back(line.substr(from, at - from));
    out.push_back(line.substr(from));
    return out;
}

TEST(PolicyExport, OneWholeFileAnInstanceTheSameOnEveryThreadCount) {
    npvtest::TempDir dir;
    // Seeds 1, 2 and 3 go with 13, 16 and 19 activities, so the three files differ in size as well
    // as content.
    for (int i = 1; i <= 3; ++i) npvtest::writeInstance(dir.path, i, generated(static_cast<uint64_t>(i), 10 + 3 * i));
    fs::create_directories(dir.path / "one");
    fs::create_directories(dir.path / "eight");
    // The second line of the input is the first instance, so with --last 3 the batch covers
    // instances 1 to 3. A batch that reaches its end exits with 1, not 0.
    const npvtest::ProcessResult one = npvtest::runProgram(
        NPVEVAL_PATH, {"--last", "3", "--threads", "1", "--policy", "one"}, dir.path, "64\n1\n");
    ASSERT_EQ(one.exitCode, 1) << one.err;
    // Read before the next run, because a run from instance 1 moves the existing Results.csv aside
    // and starts a new one.
    const std::string results = npvtest::readFile(dir.path / "Results.csv");
    const npvtest::ProcessResult eight = npvtest::runProgram(
        NPVEVAL_PATH, {"--last", "3", "--threads", "8", "--policy=eight"}, dir.path, "64\n1\n");
    ASSERT_EQ(eight.exitCode, 1) << eight.err;
    std::istringstream rows(results);
    std::string row;
    std::getline(rows, row);  // the header
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "Pat" + std::to_string(i) + ".policy";
        const std::string bytes = npvtest::readFile(dir.path / "one" / name);
        EXPECT_EQ(bytes, npvtest::readFile(dir.path / "eight" / name)) << name;
        npv::PolicyFile policy;
        // An empty string means the file was read. The checks below use the policy, so a failure
        // here ends the test.
        ASSERT_EQ(npv::readPolicyFile((dir.path / "one" / name).string(), policy), "") << name;
        npv::Sha256 sha;
        sha.add(npvtest::readFile(dir.path / "NETSYN" / ("Pat" + std::to_string(i) + ".dat")));
        // The digest covers the whole instance file byte for byte, so a policy can be matched to
        // the exact file it was computed from.
        EXPECT_EQ(npv::hexDigest(policy.instanceDigest), npv::hexDigest(sha.digest()));
        EXPECT_EQ(policy.discountRate, 0.04);
        EXPECT_FALSE(policy.programVersion.empty());
        // One decision an evaluated state: the COMBINATIONS field less the
        // terminal PTG's one state.
        std::getline(rows, row);
        // Each turn of the loop reads one row, which relies on the rows being in instance order.
        // Field 3 still has its leading space, which substr(1) drops: 5 decisions match the field
        // " 6".
        EXPECT_EQ(std::to_string(policy.decisions.size() + 1), splitCsv(row)[3].substr(1)) << row;
        // Encoding what was read must give back the same bytes, so reading loses nothing that the
        // file holds.
        EXPECT_EQ(npv::encodePolicy(policy), bytes);
    }
    // Nothing but the files: no temporary left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "one"), fs::directory_iterator{}), 3);
    // The console and Results.csv as without the option.
    const npvtest::ProcessResult plain =
        npvtest::runProgram(NPVEVAL_PATH, {"--last", "3", "--threads", "1"}, dir.path, "64\n1\n");
    EXPECT_EQ(plain.exitCode, 1);
    // Compares the lengths of standard output, so a line added by --policy would show.
    EXPECT_EQ(plain.out.size(), one.out.size());
}

TEST(PolicyExport, AFileOverTheLimitIsOneLineOnStderrAndTheRunGoesOn) {
    npvtest::TempDir dir;
    // Small instances on both sides of the large one show that skipping instance 2 affects neither
    // the file before it nor the one after.
    npvtest::writeInstance(dir.path, 1, generated(7, 8));
    // 1.6 * 10^6 states: a policy of several MB.
    netgen::Options options;
    options.activitiesLo = 24;
    options.activitiesHi = 30;
    options.count = 6;
    options.seed = 5;
    npvtest::writeInstance(dir.path, 2, npvtest::fromGenerated(netgen::generateInstance(options, 4)));
    npvtest::writeInstance(dir.path, 3, generated(9, 8));
    fs::create_directories(dir.path / "out");
    const npvtest::ProcessResult run = npvtest::runProgram(
        NPVEVAL_PATH, {"--last", "3", "--policy", "out", "--policy-max", "1"}, dir.path, "64\n1\n");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(fs::exists(dir.path / "out" / "Pat1.policy"));
    EXPECT_FALSE(fs::exists(dir.path / "out" / "Pat2.policy"));
    EXPECT_TRUE(fs::exists(dir.path / "out" / "Pat3.policy"));
    // The message is matched in two pieces, which leaves the reported size open.
    EXPECT_NE(run.err.find("npveval: no policy file for instance 2: it would take "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" MB, over --policy-max 1 MB\n"), std::string::npos) << run.err;
    // The brackets hold the activity count and the instance, so instance 2 still gets its console
    // block. The 24 depends on the generator options and seed above.
    EXPECT_NE(run.out.find("[24][2]---NPV["), std::string::npos);
    const npvtest::ProcessResult missing =
        npvtest::runProgram(NPVEVAL_PATH, {"--policy", "nowhere"}, dir.path, "64\n1\n");
    // A missing directory is refused with its own status, 2, rather than created.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("--policy needs an existing directory, not \"nowhere\""), std::string::npos);
}

}  // namespace
