// Both programs run as processes in a fresh working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using npvtest::runProgram;

const std::vector<std::string> kPrograms = {NPVEVAL_PATH, NETPROFILE_PATH};

npvtest::Network oneActivity() { return {{0, 4, 0}, {0, 10, 100}, {{1}, {2}, {}}}; }

const std::string kDialogue =
    "Please indicate the maximum of system memory (in MB) available for processing:\n\n\n"
    "\nBatch PROBNK 10-120 activities \nChoose NETSYN instance (1-1050)";
const std::string kMarkers = "INP[OK]---ACT[OK]---PTG[OK]\nNPV";

int countLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(Dialogue, LastInstanceOfTheSetEndsTheBatch) {
    for (const auto& program : kPrograms) {
        npvtest::TempDir dir;
        npvtest::writeInstance(dir.path, 1050, oneActivity());
        const auto run = runProgram(program, {}, dir.path, "100\n1050\n");
        EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch) << program;
        EXPECT_EQ(run.out.rfind(kDialogue + kMarkers, 0), 0u) << run.out;
        EXPECT_NE(run.out.find("\n[1][1050]---PTGs["), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "End of batch; exit application\n");
        // No header unless instance 1 is reported; one row.
        const std::string csv = npvtest::readFile(dir.path / "Results.csv");
        EXPECT_EQ(countLines(csv), 1) << csv;
        EXPECT_EQ(csv.rfind("1, 1050, ", 0), 0u) << csv;
    }
}

TEST(Dialogue, MissingFileStopsTheRunKeepingEarlierRows) {
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 5, oneActivity());
    const auto run = runProgram(NPVEVAL_PATH, {}, dir.path, "100\n5\n");
    EXPECT_EQ(run.exitCode, npv::kExitFatalStop);
    EXPECT_EQ(run.err, "Unable to open file\n");
    // Instance 6 is missing: its markers never come, the console text does.
    EXPECT_EQ(run.out.substr(run.out.size() - std::string("\nUnable to open file").size()), "\nUnable to open file");
    EXPECT_EQ(countLines(npvtest::readFile(dir.path / "Results.csv")), 1);
}

TEST(Dialogue, InstanceOneRecreatesResultsWithHeaderLaterOnesAppend) {
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 1, oneActivity());
    npvtest::writeInstance(dir.path, 2, oneActivity());
    npvtest::writeFile(dir.path / "Results.csv", "old content\n");
    auto run = runProgram(NETPROFILE_PATH, {"--last", "2"}, dir.path, "100\n1\n");
    EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch);
    EXPECT_EQ(run.err, "End of batch; exit application\n");
    std::string csv = npvtest::readFile(dir.path / "Results.csv");
    EXPECT_EQ(csv.rfind("N , INSTANCE , # UDC", 0), 0u) << csv;
    EXPECT_EQ(countLines(csv), 3) << csv;

    run = runProgram(NETPROFILE_PATH, {"--last", "2"}, dir.path, "100\n2\n");
    EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch);
    csv = npvtest::readFile(dir.path / "Results.csv");
    EXPECT_EQ(countLines(csv), 4) << csv;
    EXPECT_EQ(csv.substr(csv.rfind('\n', csv.size() - 2) + 1, 6), "1, 2, ");

    // Started past instance 1 without a file: rows only.
    fs::remove(dir.path / "Results.csv");
    run = runProgram(NETPROFILE_PATH, {"--last", "2"}, dir.path, "100\n2\n");
    EXPECT_EQ(countLines(npvtest::readFile(dir.path / "Results.csv")), 1);
}

TEST(Dialogue, MemoryLimitZeroFailsEveryInstanceAndTheBatchGoesOn) {
    for (const auto& program : kPrograms) {
        npvtest::TempDir dir;
        for (int i = 3; i <= 5; ++i) npvtest::writeInstance(dir.path, i, oneActivity());
        const auto run = runProgram(program, {"--last", "5"}, dir.path, "0\n3\n");
        EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
        size_t errors = 0;
        for (size_t at = run.out.find("\nError, no valid option.\n"); at != std::string::npos;
             at = run.out.find("\nError, no valid option.\n", at + 1))
            ++errors;
        EXPECT_EQ(errors, 3u) << run.out;
        const std::string csv = npvtest::readFile(dir.path / "Results.csv");
        EXPECT_EQ(countLines(csv), 3);
        // Field 9 (NPV) and field 17 (NPV time) are not available.
        EXPECT_NE(csv.find(", 0, NA, "), std::string::npos) << csv;
    }
}

TEST(Dialogue, NonNumericAnswersAreNotValidated) {
    // Memory limit unreadable: 0, so the check fails; the instance prompt then
    // reads nothing either and the batch starts at instance 1.
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 1, oneActivity());
    const auto run = runProgram(NPVEVAL_PATH, {"--last", "1"}, dir.path, "lots\n");
    EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch);
    EXPECT_NE(run.out.find("\nError, no valid option.\n"), std::string::npos) << run.out;
    EXPECT_EQ(countLines(npvtest::readFile(dir.path / "Results.csv")), 2);
}

TEST(CommandLine, HelpAndBadOptions) {
    npvtest::TempDir dir;
    for (const auto& program : kPrograms) {
        auto run = runProgram(program, {"--help"}, dir.path, "");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find("--last N"), std::string::npos);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"--bogus"}, {"--last"}, {"--last", "0"}, {"--last", "x"}, {"--last", "70000"}, {"--last", "-3"},
                 {"--last", "+5"}, {"--last", " 5"}, {"--last", "5x"}, {"--threads"}, {"--threads", "0"},
                 {"--threads", "x"}, {"--threads", "2000"}}) {
            run = runProgram(program, args, dir.path, "100\n1\n");
            EXPECT_EQ(run.exitCode, npv::kExitUsage) << args[0];
            EXPECT_EQ(run.out, "");  // refused before any prompt
            EXPECT_FALSE(run.err.empty());
        }
    }
    EXPECT_FALSE(fs::exists(dir.path / "Results.csv"));
}

TEST(Dialogue, MalformedInstanceStopsNamingTheFile) {
    npvtest::TempDir dir;
    fs::create_directories(dir.path / "NETSYN");
    npvtest::writeFile(dir.path / "NETSYN" / "Pat9.dat", "3 0 0 1 2 4 1 1 3 0 0");
    const auto run = runProgram(NPVEVAL_PATH, {}, dir.path, "100\n9\n");
    EXPECT_EQ(run.exitCode, npv::kExitFatalStop);
    const std::string message =
        "Invalid instance file NETSYN/Pat9.dat: the file ends before the successor count of activity 3";
    EXPECT_EQ(run.err, message + "\n");
    EXPECT_EQ(run.out.substr(run.out.size() - message.size()), message);
    EXPECT_FALSE(fs::exists(dir.path / "Results.csv"));
}

}  // namespace
