// Results.csv holds whole rows only, a lost row shows in the exit status,
// and one run at a time writes a folder's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/stops.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

const npvtest::Network kOneActivity{{0, 4, 0}, {0, 10, 100}, {{1}, {2}, {}}};

void writeInstances(const fs::path& dir, int first, int last) {
    for (int i = first; i <= last; ++i) npvtest::writeInstance(dir, i, kOneActivity);
}

// Rows of earlier runs, enough that the console log stays below the
// file-size limits of the tests.
std::string earlierRows() {
    std::string rows;
    for (int i = 0; i < 80; ++i) rows += "1, " + std::to_string(1000 + i) + ", " + std::string(90, '7') + "\n";
    return rows;
}

// Every line after `prefix` is a whole row of 19 fields.
void expectWholeRows(const std::string& csv, const std::string& prefix, size_t rows) {
    ASSERT_EQ(csv.rfind(prefix, 0), 0u);
    std::istringstream in(csv.substr(prefix.size()));
    size_t count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 18) << line;
    }
    EXPECT_EQ(count, rows) << csv;
    EXPECT_TRUE(csv.empty() || csv.back() == '\n');
}

std::string lastLine(const std::string& text) {
    const size_t from = text.rfind('\n', text.size() - 2);
    return text.substr(from == std::string::npos ? 0 : from + 1);
}

// Under a file-size limit a row write fails or comes up short; the file is
// cut back to its length before the row, the batch goes on and ends with
// the status of a batch that lost rows. A later run then appends cleanly.
TEST(ResultsFile, FailedOrShortWriteLeavesNoFragment) {
    struct Case {
        uint64_t room;     // bytes the limit leaves beyond the earlier rows
        size_t rowsSaved;  // of instances 2..4
        std::string reason;
    };
    for (const Case& c : {Case{0, 0, "File too large"}, Case{160, 1, "only "}}) {
        SCOPED_TRACE(c.room);
        npvtest::TempDir dir;
        writeInstances(dir.path, 2, 4);
        const std::string earlier = earlierRows();
        npvtest::writeFile(dir.path / "Results.csv", earlier);
        npvtest::ChildSetup setup;
        setup.input = "100\n2\n";
        setup.fileSizeBytes = earlier.size() + c.room;
        auto running = npvtest::startProgram(NETPROFILE_PATH, {"--last", "4"}, dir.path, setup);
        const auto run = npvtest::waitForProgram(running);
        EXPECT_EQ(run.exitCode, npv::kExitRowsLost) << run.err;
        EXPECT_EQ(lastLine(run.err), "End of batch; exit application\n") << run.err;
        for (size_t instance = 2 + c.rowsSaved; instance <= 4; ++instance) {
            const std::string line = "Results.csv: the row of instance " + std::to_string(instance) +
                                     " could not be saved: " + c.reason;
            EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
        }
        // Every instance still got its console block.
        EXPECT_NE(run.out.find("\n[1][4]---PTGs["), std::string::npos);
        const std::string csv = npvtest::readFile(dir.path / "Results.csv");
        expectWholeRows(csv, earlier, c.rowsSaved);
        EXPECT_NE(run.err.find("; the file was cut back to its " + std::to_string(csv.size()) + " bytes before\n"),
                  std::string::npos)
            << run.err;

        const auto again = npvtest::runProgram(NETPROFILE_PATH, {"--last", "4"}, dir.path, "100\n2\n");
        EXPECT_EQ(again.exitCode, npv::kExitEndOfBatch) << again.err;
        expectWholeRows(npvtest::readFile(dir.path / "Results.csv"), earlier, c.rowsSaved + 3);
    }
}

// A Results.csv that is not a regular file is refused instead of hanging
// on a FIFO's open or writing into a directory's place.
TEST(ResultsFile, NotARegularFileIsRefused) {
    for (const bool fifo : {true, false}) {
        npvtest::TempDir dir;
        writeInstances(dir.path, 2, 3);
        const fs::path results = dir.path / "Results.csv";
        if (fifo) {
            ASSERT_EQ(::mkfifo(results.c_str(), 0644), 0);
        } else {
            fs::create_directory(results);
        }
        const auto run = npvtest::runProgram(NPVEVAL_PATH, {"--last", "3"}, dir.path, "100\n2\n");
        EXPECT_EQ(run.exitCode, npv::kExitRowsLost);
        EXPECT_EQ(run.err,
                  "Results.csv: the row of instance 2 could not be saved: not a regular file\n"
                  "Results.csv: the row of instance 3 could not be saved: not a regular file\n"
                  "Results.csv: 2 row(s) of this batch could not be saved\n"
                  "End of batch; exit application\n");
        EXPECT_EQ(fs::is_fifo(results), fifo);
        EXPECT_EQ(fs::is_directory(results), !fifo);
    }
}

// A second run in a folder whose batch is under way is refused before it
// asks anything; the first run's rows stay whole and in order.
TEST(ResultsFile, SecondRunInTheFolderIsRefused) {
    npvtest::TempDir dir;
    writeInstances(dir.path, 1, 4);
    int answers[2];
    ASSERT_EQ(::pipe(answers), 0);
    npvtest::ChildSetup setup;
    setup.inputFd = answers[0];
    auto first = npvtest::startProgram(NETPROFILE_PATH, {"--last", "3"}, dir.path, setup);
    ::close(answers[0]);
    // The lock is taken before the first question is written.
    for (int i = 0; i < 1000 && npvtest::readFile(first.outFile).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const auto second = npvtest::runProgram(NPVEVAL_PATH, {"--last", "4"}, dir.path, "100\n1\n");
    EXPECT_EQ(second.exitCode, npv::kExitUsage);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "Another run is writing Results.csv in " + fs::canonical(dir.path).string() +
                              " (it holds Results.csv.lock); wait for it to end or run in another folder\n");
    EXPECT_FALSE(fs::exists(dir.path / "Results.csv"));

    const std::string typed = "100\n1\n";
    ASSERT_EQ(::write(answers[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ::close(answers[1]);
    const auto run = npvtest::waitForProgram(first);
    EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
    const std::string csv = npvtest::readFile(dir.path / "Results.csv");
    expectWholeRows(csv, csv.substr(0, csv.find('\n') + 1), 3);

    // The lock ends with its run.
    const auto later = npvtest::runProgram(NPVEVAL_PATH, {"--last", "4"}, dir.path, "100\n4\n");
    EXPECT_EQ(later.exitCode, npv::kExitEndOfBatch) << later.err;
}

// Where the lock cannot be had the run goes on and says so.
TEST(ResultsFile, UnlockableFolderWarnsAndGoesOn) {
    npvtest::TempDir dir;
    writeInstances(dir.path, 2, 2);
    fs::create_directory(dir.path / "Results.csv.lock");
    const auto run = npvtest::runProgram(NPVEVAL_PATH, {"--last", "2"}, dir.path, "100\n2\n");
    EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch);
    EXPECT_EQ(run.err.rfind("Warning: Results.csv in " + fs::canonical(dir.path).string() +
                                " cannot be locked against other runs (Results.csv.lock: Is a directory)",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(lastLine(run.err), "End of batch; exit application\n");
    expectWholeRows(npvtest::readFile(dir.path / "Results.csv"), "", 1);
}

}  // namespace
