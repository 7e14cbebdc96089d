// Results.csv holds whole rows only, a lost row shows in the exit status,
// and one run at a time writes a folder's file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/quote.h"
#include "base/stops.h"
#include "report/report.h"
#include "report/results_file.h"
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
        EXPECT_EQ(npvtest::withoutSummaryLine(run.err),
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
    EXPECT_EQ(second.err, "Another run is writing Results.csv in \"" + fs::canonical(dir.path).string() +
                              "\" (it holds Results.csv.lock); wait for it to end or run in another folder\n");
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

// The folder name is quoted whole, so that no byte of it breaks the
// message: a line end shows as \x0a.
TEST(ResultsFile, LockMessageQuotesTheFolder) {
    npvtest::TempDir top;
    const fs::path dir = top.path / "two\nlines \"q\"";
    fs::create_directories(dir);
    writeInstances(dir, 2, 2);
    const int held = ::open((dir / "Results.csv.lock").c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto run = npvtest::runProgram(NPVEVAL_PATH, {"--last", "2"}, dir, "100\n2\n");
    ::close(held);
    const std::string folder = fs::canonical(dir).string();
    EXPECT_EQ(run.exitCode, npv::kExitUsage);
    EXPECT_EQ(run.err, "Another run is writing Results.csv in " + npv::quotedForMessage(folder, folder.size()) +
                           " (it holds Results.csv.lock); wait for it to end or run in another folder\n");
    EXPECT_NE(run.err.find("two\\x0alines \\\"q\\\""), std::string::npos) << run.err;
}

// A lock file that cannot serve refuses the run before any question, naming
// it; it is never followed through a symbolic link.
TEST(ResultsFile, LockThatCannotBeTakenRefusesTheRun) {
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& lock);
        std::string reason;
    };
    const Case cases[] = {
        {"directory", [](const fs::path& lock) { fs::create_directory(lock); },
         "cannot be opened (Is a directory)"},
        {"symbolic-link loop",
         [](const fs::path& lock) {
             fs::create_symlink("loop", lock);
             fs::create_symlink(lock.filename(), lock.parent_path() / "loop");
         },
         "is a symbolic link"},
        {"link to a lock elsewhere",
         [](const fs::path& lock) {
             npvtest::writeFile(lock.parent_path() / "elsewhere", "");
             fs::create_symlink("elsewhere", lock);
         },
         "is a symbolic link"},
        {"FIFO", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }, "is not a regular file"},
        {"socket",
         [](const fs::path& lock) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string name = lock.string();
             ASSERT_LT(name.size(), sizeof address.sun_path);
             name.copy(address.sun_path, name.size());
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         "cannot be opened (No such device or address)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        npvtest::TempDir dir;
        writeInstances(dir.path, 2, 2);
        c.prepare(dir.path / "Results.csv.lock");
        const auto run = npvtest::runProgram(NPVEVAL_PATH, {"--last", "2"}, dir.path, "100\n2\n");
        const std::string folder = fs::canonical(dir.path).string();
        EXPECT_EQ(run.exitCode, npv::kExitUsage);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Results.csv cannot be locked against other runs: Results.csv.lock in " +
                               npv::quotedForMessage(folder, folder.size()) + " " + c.reason +
                               "; remove it or run in another folder\n");
        EXPECT_FALSE(fs::exists(dir.path / "Results.csv"));
        if (fs::exists(dir.path / "elsewhere")) {
            EXPECT_EQ(npvtest::readFile(dir.path / "elsewhere"), "");
        }
    }
}

// Only a file system that refuses locks lets a run go on unlocked.
TEST(ResultsFile, OnlyRefusedLocksLetTheRunGoOn) {
    using npv::LockFailure;
    const std::pair<int, LockFailure> cases[] = {
        {EWOULDBLOCK, LockFailure::Busy},        {ENOLCK, LockFailure::Unsupported},
        {EOPNOTSUPP, LockFailure::Unsupported},  {ENOSYS, LockFailure::Unsupported},
        {EACCES, LockFailure::Refused},          {EBADF, LockFailure::Refused},
        {EINTR, LockFailure::Refused},           {EIO, LockFailure::Refused},
    };
    for (const auto& [error, outcome] : cases) EXPECT_EQ(npv::classifyLockFailure(error), outcome) << error;
}

// An earlier Results.csv is never destroyed by a run that starts a fresh
// one: it is moved aside to the first free Results.csv.N (a link as the
// link), and a fresh file that cannot be written leaves it as it was. A run
// from instance 0 starts the file with instance 0.
TEST(ResultsFile, FreshFileKeepsTheEarlierOne) {
    const std::string header = npv::csvHeader();
    std::string earlier = header;
    for (int i = 0; i < 318; ++i) earlier += "1, " + std::to_string(i) + ", 3\n";
    struct Case {
        const char* name;
        int first = 1, last = 2;
        bool present = true;   // a Results.csv before the run, holding `before`
        std::string before = {};
        bool taken1 = false;   // Results.csv.1 exists already
        bool link = false;     // Results.csv is a link to target.csv, which holds `before`
        uint64_t fileSizeBytes = 0;
        std::vector<int> rows = {};  // instances of the new Results.csv; empty: the earlier file stays
        std::string aside = {};      // where the earlier file went, "" for nowhere
        std::string warning = {};    // what stderr says first of rows out of instance order
    };
    const Case cases[] = {
        {.name = "318 rows moved aside", .last = 3, .before = earlier, .rows = {1, 2, 3}, .aside = "Results.csv.1"},
        {.name = "first free number", .before = "1, 9, 3\n", .taken1 = true, .rows = {1, 2}, .aside = "Results.csv.2"},
        {.name = "link moved aside, target untouched", .before = earlier, .link = true, .rows = {1, 2},
         .aside = "Results.csv.1"},
        {.name = "empty file replaced", .rows = {1, 2}},
        {.name = "no file before", .present = false, .rows = {1, 2}},
        {.name = "from instance 0", .first = 0, .before = earlier, .rows = {0, 1, 2}, .aside = "Results.csv.1"},
        {.name = "from instance 2 appends", .first = 2, .last = 3, .before = earlier,
         .warning = "Results.csv: its last row is of instance 317, so the rows of this run, from instance 2, are "
                    "appended after it out of instance order (scripts/batch puts a file in order when it merges)\n"},
        // The fresh file cannot be written whole: nothing changes.
        {.name = "file-size limit", .before = earlier, .fileSizeBytes = 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        npvtest::TempDir dir;
        writeInstances(dir.path, c.first, c.last);
        const fs::path results = dir.path / "Results.csv";
        if (c.link) {
            npvtest::writeFile(dir.path / "target.csv", c.before);
            fs::create_symlink("target.csv", results);
        } else if (c.present) {
            npvtest::writeFile(results, c.before);
        }
        if (c.taken1) npvtest::writeFile(dir.path / "Results.csv.1", "kept\n");
        npvtest::ChildSetup setup;
        setup.input = "100\n" + std::to_string(c.first) + "\n";
        setup.fileSizeBytes = c.fileSizeBytes;
        auto running = npvtest::startProgram(NETPROFILE_PATH, {"--last", std::to_string(c.last)}, dir.path, setup);
        const auto run = npvtest::waitForProgram(running);

        if (c.fileSizeBytes != 0) {
            // Standard error is held to the limit too: its first line tells.
            EXPECT_EQ(run.exitCode, npv::kExitRowsLost);
            EXPECT_EQ(run.err.rfind("Results.csv: the header and row of instance 1 could not be saved: only 300 of ", 0),
                      0u)
                << run.err;
            EXPECT_NE(run.err.find(" bytes were written; Results.csv was not changed\n"), std::string::npos)
                << run.err;
        } else {
            EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
            const long rows = std::count(c.before.begin(), c.before.end(), '\n') - (c.before.rfind(header, 0) == 0);
            const std::string said = c.aside.empty() ? ""
                                     : "Results.csv: the earlier file (" + std::to_string(rows) +
                                           (rows == 1 ? " row" : " rows") + ") was moved aside to " + c.aside + "\n";
            EXPECT_EQ(npvtest::withoutSummaryLine(run.err), c.warning + said + "End of batch; exit application\n");
        }
        const std::string csv = npvtest::readFile(results);
        if (c.rows.empty()) {
            EXPECT_EQ(csv.rfind(c.before, 0), 0u);
            EXPECT_EQ(csv.size() > c.before.size(), c.first > 1) << "rows are appended only to a run's own file";
        } else {
            EXPECT_FALSE(fs::is_symlink(results));
            EXPECT_EQ(csv.rfind(header, 0), 0u) << csv;
            std::istringstream in(csv.substr(header.size()));
            std::vector<int> instances;
            for (std::string line; std::getline(in, line);) instances.push_back(std::stoi(line.substr(line.find(", ") + 2)));
            EXPECT_EQ(instances, c.rows);
            expectWholeRows(csv, header, c.rows.size());
        }
        if (!c.aside.empty()) {
            EXPECT_EQ(fs::is_symlink(dir.path / c.aside), c.link);
            EXPECT_EQ(npvtest::readFile(dir.path / c.aside), c.before);
        }
        if (c.link) {
            EXPECT_EQ(npvtest::readFile(dir.path / "target.csv"), c.before);
        }
        if (c.taken1) {
            EXPECT_EQ(npvtest::readFile(dir.path / "Results.csv.1"), "kept\n");
        }
        // Nothing else beside it: no second copy, no temporary file.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {"NETSYN", "Results.csv.lock", "Results.runs"};
        if (c.present || !c.rows.empty()) expected.push_back("Results.csv");
        if (!c.aside.empty()) expected.push_back(c.aside);
        if (c.taken1 && c.aside != "Results.csv.1") expected.push_back("Results.csv.1");
        if (c.link) expected.push_back("target.csv");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

}  // namespace

namespace {

// A run that appends rows at or below the file's last instance says so on
// stderr before its first row; the rows are appended all the same.
TEST(ResultsFile, SaysWhenRowsWillLandOutOfOrder) {
    const std::string row = "10, %d, 11, 253, 15, 4, 2.45455, 0, 0, 0.00193024, 0.000892639, 0.000892639 , "
                            "0.000508667, 3, 0.916996, 0, 0, 0, 0\n";
    auto rowOf = [&](int instance) {
        char text[256];
        std::snprintf(text, sizeof text, row.c_str(), instance);
        return std::string(text);
    };
    struct Case {
        const char* what;
        std::string earlier;  // Results.csv before the run
        int first;
        const char* warning;  // "" for none
    };
    const std::string header = npv::csvHeader();
    const std::vector<Case> cases = {
        {"below the last row", header + rowOf(7) + rowOf(9), 4,
         "Results.csv: its last row is of instance 9, so the rows of this run, from instance 4, are appended after "
         "it out of instance order (scripts/batch puts a file in order when it merges)\n"},
        {"at the last row", header + rowOf(9), 9,
         "Results.csv: its last row is of instance 9, so the rows of this run, from instance 9, are appended after "
         "it out of instance order (scripts/batch puts a file in order when it merges)\n"},
        {"above the last row", header + rowOf(3), 4, ""},
        {"a header alone", header, 4, ""},
        {"no file", "", 4, ""},
        {"a fresh file from instance 1", header + rowOf(9), 1, ""},
        {"a last line that is no row", header + "garbage\n", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        npvtest::TempDir dir;
        writeInstances(dir.path, 1, 9);
        if (!c.earlier.empty()) npvtest::writeFile(dir.path / "Results.csv", c.earlier);
        const std::string answers = "64\n" + std::to_string(c.first) + "\n";
        const auto run = npvtest::runProgram(NPVEVAL_PATH, {"--last", std::to_string(c.first)}, dir.path, answers);
        EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
        EXPECT_EQ(run.err.rfind(c.warning, 0), 0u) << run.err;
        if (*c.warning == '\0') {
            EXPECT_EQ(run.err.find("out of instance order"), std::string::npos) << run.err;
        }
        // The row is appended (or starts the fresh file) all the same.
        EXPECT_EQ(lastLine(npvtest::readFile(dir.path / "Results.csv")).rfind("1, " + std::to_string(c.first) + ", ", 0),
                  0u);
    }
}

}  // namespace
