// Both programs run as processes in a fresh working directory.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/stops.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using npvtest::runProgram;

// Both paths are set by the build. Tests that loop over this list expect the same behaviour from
// both programs, except where they compare with NETPROFILE_PATH.
const std::vector<std::string> kPrograms = {NPVEVAL_PATH, NETPROFILE_PATH};

// A start dummy, one activity of duration 4 and an end dummy in a line, with cash flows 0, 10 and
// 100. It is the smallest size the reader accepts, three activities.
npvtest::Network oneActivity() { return {{0, 4, 0}, {0, 10, 100}, {{1}, {2}, {}}}; }

// The whole console up to the first instance's markers when both answers are accepted at once. It
// is also all that is printed when the second answer is refused.
const std::string kDialogue =
    "Please indicate the maximum of system memory (in MB) available for processing:\n\n\n"
    "\nBatch PROBNK 10-120 activities \nChoose NETSYN instance (1-1050)";
// Stops at "NPV" because the programs differ after it: npveval goes on with a bracketed list,
// netprofile with a line end.
const std::string kMarkers = "INP[OK]---ACT[OK]---PTG[OK]\nNPV";

// Counts line ends, so a last line without one would not be counted.
int countLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(Dialogue, LastInstanceOfTheSetEndsTheBatch) {
    for (const auto& program : kPrograms) {
        npvtest::TempDir dir;
        npvtest::writeInstance(dir.path, 1050, oneActivity());
        // No --last is given, so the batch has to end by itself after 1050.
        const auto run = runProgram(program, {}, dir.path, "100\n1050\n");
        EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch) << program;
        // rfind with position 0 can match only at the start, so this tests that the console begins
        // with the dialogue and the markers.
        EXPECT_EQ(run.out.rfind(kDialogue + kMarkers, 0), 0u) << run.out;
        EXPECT_NE(run.out.find("\n[1][1050]---PTGs["), std::string::npos) << run.out;
        EXPECT_EQ(npvtest::withoutSummaryLine(run.err), "End of batch; exit application\n");
        // No header unless instance 1 is reported; one row.
        const std::string csv = npvtest::readFile(dir.path / "Results.csv");
        EXPECT_EQ(countLines(csv), 1) << csv;
        EXPECT_EQ(csv.rfind("1, 1050, ", 0), 0u) << csv;
    }
}

TEST(Dialogue, MissingFileStopsTheRunKeepingEarlierRows) {
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 5, oneActivity());
    // Without --last the batch goes on from instance 5 to 6, whose file does not exist.
    const auto run = runProgram(NPVEVAL_PATH, {}, dir.path, "100\n5\n");
    EXPECT_EQ(run.exitCode, npv::kExitFatalStop);
    const std::string message = "Unable to open file NETSYN/Pat6.dat: No such file or directory";
    EXPECT_EQ(run.err, message + "\n");
    // Instance 6 is missing: its markers never come, the console text does.
    EXPECT_EQ(run.out.substr(run.out.size() - message.size() - 1), "\n" + message);
    // The row of instance 5 was written before the stop and stays; there is no header, as the run
    // did not start at instance 1.
    EXPECT_EQ(countLines(npvtest::readFile(dir.path / "Results.csv")), 1);
}

// The phases' stops that name the instance get its number from the loop.
TEST(Dialogue, StopOfAPhaseNamesTheInstance) {
    // 17 classes that each share activity 1 with one of 17 more: 131054
    // merge actions, beyond the 16-bit counts.
    const int b = 17;
    // Index 0 is the start, 1 to 18 follow it, 19 to 35 are the 17 classes and 36 is the end, 37
    // in all.
    std::vector<std::vector<int>> preds(2 + 2 * b + 1);
    for (int a = 1; a <= b + 1; ++a) preds[a] = {0};
    // Class i waits for activity 1 and for its own activity 2 + i. Sharing activity 1 is what lets
    // the classes combine: 131054 is 2^17 - 17 - 1, the number of ways to pick at least two of 17.
    for (int i = 0; i < b; ++i) preds[b + 2 + i] = {1, 2 + i};
    for (int i = 0; i < b; ++i) preds.back().push_back(b + 2 + i);
    npvtest::Network wide;
    wide.successors.assign(preds.size(), {});
    // Turns the predecessor lists into the successor lists a network holds. The outer loop
    // ascends, so each successor list comes out in ascending order.
    for (size_t a = 0; a < preds.size(); ++a)
        for (int p : preds[a]) wide.successors[static_cast<size_t>(p)].push_back(static_cast<int>(a));
    wide.duration.assign(preds.size(), 1);
    wide.cashFlow.assign(preds.size(), 0);
    // Only the two dummies take duration 0.
    wide.duration.front() = wide.duration.back() = 0;
    npvtest::TempDir dir;
    // Instance 8 runs through first, so the 9 in the message shows that the number moves on with
    // the batch and is not the one typed in.
    npvtest::writeInstance(dir.path, 8, oneActivity());
    npvtest::writeInstance(dir.path, 9, wide);
    const auto run = runProgram(NETPROFILE_PATH, {}, dir.path, "100\n8\n");
    EXPECT_EQ(run.exitCode, npv::kExitFatalStop);
    const std::string message = "Too many merge actions in instance 9: 131054, at most 65535";
    EXPECT_EQ(run.err, message + "\n");
    // The 13 characters before the message are "INP[OK]---ACT": the reader finished and the action
    // phase did not, so its [OK] is missing.
    EXPECT_EQ(run.out.substr(run.out.size() - message.size() - 13), "INP[OK]---ACT" + message);
    EXPECT_EQ(countLines(npvtest::readFile(dir.path / "Results.csv")), 1);
}

TEST(Dialogue, InstanceOneRecreatesResultsWithHeaderLaterOnesAppend) {
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 1, oneActivity());
    npvtest::writeInstance(dir.path, 2, oneActivity());
    // One line of older content, which the message below counts as one row.
    npvtest::writeFile(dir.path / "Results.csv", "old content\n");
    auto run = runProgram(NETPROFILE_PATH, {"--last", "2"}, dir.path, "100\n1\n");
    EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch);
    // The earlier file is kept beside the fresh one.
    EXPECT_EQ(npvtest::withoutSummaryLine(run.err),
              "Results.csv: the earlier file (1 row) was moved aside to Results.csv.1\n"
              "End of batch; exit application\n");
    EXPECT_EQ(npvtest::readFile(dir.path / "Results.csv.1"), "old content\n");
    std::string csv = npvtest::readFile(dir.path / "Results.csv");
    EXPECT_EQ(csv.rfind("N , INSTANCE , # UDC", 0), 0u) << csv;
    // The header and the rows of instances 1 and 2.
    EXPECT_EQ(countLines(csv), 3) << csv;

    run = runProgram(NETPROFILE_PATH, {"--last", "2"}, dir.path, "100\n2\n");
    EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch);
    csv = npvtest::readFile(dir.path / "Results.csv");
    // The second run starts at instance 2, so it appends one row to the three lines and writes no
    // second header.
    EXPECT_EQ(countLines(csv), 4) << csv;
    // The search starts at size - 2 to step over the line end that closes the file. It finds the
    // one before it, and the last row begins right after that.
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
        // With a limit of 0 MB even this smallest network is over it.
        const auto run = runProgram(program, {"--last", "5"}, dir.path, "0\n3\n");
        EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
        size_t errors = 0;
        // Counts the error lines, one for each of instances 3, 4 and 5; the search resumes one
        // character past the last hit.
        for (size_t at = run.out.find("\nError, no valid option.\n"); at != std::string::npos;
             at = run.out.find("\nError, no valid option.\n", at + 1))
            ++errors;
        EXPECT_EQ(errors, 3u) << run.out;
        const std::string csv = npvtest::readFile(dir.path / "Results.csv");
        // Failed instances still get their rows, and no header is written as the batch starts at
        // 3.
        EXPECT_EQ(countLines(csv), 3);
        // Field 9 (NPV) and field 17 (NPV time) are not available.
        EXPECT_NE(csv.find(", 0, NA, "), std::string::npos) << csv;
    }
}

// Every answer is one word that must be a whole number in its field's
// range. From a pipe a refused answer stops the run before any instance
// file is read or Results.csv is touched.
TEST(Dialogue, AnswersFromAPipe) {
    const std::string memoryPrompt = "Please indicate the maximum of system memory (in MB) available for processing:\n";
    const std::string memoryRule = "The memory limit must be a whole number of MB from 0 to 2147483647";
    const std::string instanceRule = "The first instance must be a whole number from 0 to 65535";
    // An accepted case leaves `out` empty, and the loop then checks the start of the console
    // instead.
    struct Case {
        std::string input;
        int exitCode;
        std::string err;  // the whole of standard error
        std::string out;  // the whole console, for a refusal
    };
    // 103 bytes: two digits, a control byte and 100 letters. The expected message shows the first
    // 40 of them, 2 + 1 + 37, with the control byte escaped, and then gives the full length.
    const std::string longWord = "12\x01" + std::string(100, 'x');
    // The accepted cases vary only the white space between the answers and the leading zeros. The
    // refused ones include 2147483648, one past the largest limit. The last input is built with
    // its length, 9, because it holds a zero byte at which a plain C string would end.
    const std::vector<Case> cases = {
        {"4096\n1031\n", npv::kExitEndOfBatch, "End of batch; exit application\n", ""},
        {"4096 1031\n", npv::kExitEndOfBatch, "End of batch; exit application\n", ""},
        {"  0004096\r\n\t1031", npv::kExitEndOfBatch, "End of batch; exit application\n", ""},
        {"4096MB\n1031\n", npv::kExitUsage, memoryRule + ", not \"4096MB\"\n", memoryPrompt},
        {"abc\n5\n", npv::kExitUsage, memoryRule + ", not \"abc\"\n", memoryPrompt},
        {"100.0\n3\n", npv::kExitUsage, memoryRule + ", not \"100.0\"\n", memoryPrompt},
        {"1e12\n1\n", npv::kExitUsage, memoryRule + ", not \"1e12\"\n", memoryPrompt},
        {"2147483648\n1\n", npv::kExitUsage, memoryRule + ", not \"2147483648\"\n", memoryPrompt},
        {"99999999999999999999999\n1\n", npv::kExitUsage, memoryRule + ", not \"99999999999999999999999\"\n",
         memoryPrompt},
        {"-5\n1\n", npv::kExitUsage, memoryRule + ", not \"-5\"\n", memoryPrompt},
        {"+5\n1\n", npv::kExitUsage, memoryRule + ", not \"+5\"\n", memoryPrompt},
        {"", npv::kExitUsage, memoryRule + "; the input ended before an answer\n", memoryPrompt},
        {longWord + "\n1\n", npv::kExitUsage,
         memoryRule + ", not \"12\\x01" + std::string(37, 'x') + "\"... (103 bytes)\n", memoryPrompt},
        {"4096\n99999\n", npv::kExitUsage, instanceRule + ", not \"99999\"\n", kDialogue},
        {"4096\n1031.\n", npv::kExitUsage, instanceRule + ", not \"1031.\"\n", kDialogue},
        {"4096\n", npv::kExitUsage, instanceRule + "; the input ended before an answer\n", kDialogue},
        {std::string("4096\n\"\\\0\n", 9), npv::kExitUsage, instanceRule + ", not \"\\\"\\\\\\x00\"\n", kDialogue},
    };
    const std::string earlier = "earlier rows\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        npvtest::TempDir dir;
        npvtest::writeInstance(dir.path, 1, oneActivity());
        npvtest::writeInstance(dir.path, 1031, oneActivity());
        // Content from before the run, to tell whether a refusal leaves the file alone and whether
        // an accepted run appends to it.
        npvtest::writeFile(dir.path / "Results.csv", earlier);
        const auto run = runProgram(NPVEVAL_PATH, {"--last", "1031"}, dir.path, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // A refused answer: nothing run, so neither summary line nor run record.
        EXPECT_EQ(c.exitCode == npv::kExitEndOfBatch ? npvtest::withoutSummaryLine(run.err) : run.err, c.err);
        // The run record appears only when the answers were accepted.
        EXPECT_EQ(fs::exists(dir.path / "Results.runs"), c.exitCode == npv::kExitEndOfBatch);
        const std::string csv = npvtest::readFile(dir.path / "Results.csv");
        if (c.exitCode == npv::kExitEndOfBatch) {
            // Valid answers: the console as it always was, instance 1031 alone.
            EXPECT_EQ(run.out.rfind(kDialogue + kMarkers, 0), 0u) << run.out;
            EXPECT_NE(run.out.find("\n[1][1031]---PTGs["), std::string::npos) << run.out;
            // The old line stays in front: a batch that starts past instance 1 does not move the
            // file aside.
            EXPECT_EQ(csv.rfind(earlier + "1, 1031, ", 0), 0u) << csv;
            EXPECT_EQ(countLines(csv), 2) << csv;
        } else {
            // A refused memory limit leaves only the first prompt, while a refused instance leaves
            // the whole dialogue.
            EXPECT_EQ(run.out, c.out);
            EXPECT_EQ(csv, earlier);
        }
    }
}

// On a terminal a refused answer is asked again, and the rest of its line
// is dropped with it.
TEST(Dialogue, TerminalAsksAgain) {
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 1031, oneActivity());
    int master = -1, slave = -1;
    // The child reads from the slave end, and what is written to the master arrives there as typed
    // input.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    npvtest::ChildSetup setup;
    setup.inputFd = slave;
    auto running = npvtest::startProgram(NPVEVAL_PATH, {"--last", "1031"}, dir.path, setup);
    ::close(slave);
    // Were "1031" on the first line taken, 4096 would be the first instance.
    const std::string typed = "4096MB 1031\n4096\nabc\n1031\n";
    // All four lines are typed ahead of the prompts; the terminal holds them until the program
    // reads them.
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // The master must stay open until the child has ended, since closing it hangs up the terminal.
    const auto run = npvtest::waitForProgram(running);
    ::close(master);
    EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
    EXPECT_EQ(npvtest::withoutSummaryLine(run.err),
              "The memory limit must be a whole number of MB from 0 to 2147483647, not \"4096MB\"\n"
              "The first instance must be a whole number from 0 to 65535, not \"abc\"\n"
              "End of batch; exit application\n");
    const std::string memoryPrompt = "Please indicate the maximum of system memory (in MB) available for processing:\n";
    const std::string instancePrompt = "Choose NETSYN instance (1-1050)";
    // Each prompt appears twice, once for the refused answer and once for the accepted one. The
    // typed text is not in it, because the terminal echoes to the master and not to the program's
    // output.
    EXPECT_EQ(run.out.rfind(memoryPrompt + memoryPrompt + "\n\n\nBatch PROBNK 10-120 activities \n" + instancePrompt +
                                instancePrompt + kMarkers,
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("\n[1][1031]---PTGs["), std::string::npos) << run.out;
}

TEST(CommandLine, HelpAndBadOptions) {
    npvtest::TempDir dir;
    for (const auto& program : kPrograms) {
        auto run = runProgram(program, {"--help"}, dir.path, "");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find("--last N"), std::string::npos);
        EXPECT_NE(run.out.find("--discount-rate R"), std::string::npos);
        // --threads sets the network build's threads in both programs;
        // netprofile builds on one thread unless asked, and says so.
        EXPECT_NE(run.out.find("threads of the network build"), std::string::npos) << run.out;
        // Compares two truth values, so the phrase must be in netprofile's help and must be
        // missing from npveval's.
        EXPECT_EQ(run.out.find("(default: one)") != std::string::npos, program == NETPROFILE_PATH) << run.out;
        // Covers unknown options, missing values, zero, signs, blanks, trailing letters and
        // numbers that are too large, in both the separate and the "=" form. In one list a bad
        // option follows a good one, so the whole line has to be checked.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"--bogus"}, {"--last"}, {"--last", "0"}, {"--last", "x"}, {"--last", "70000"}, {"--last", "-3"},
                 {"--last", "+5"}, {"--last", " 5"}, {"--last", "5x"}, {"--threads"}, {"--threads", "0"},
                 {"--threads", "x"}, {"--threads", "2000"}, {"--threads="}, {"--last=0"}, {"--last=5", "--bogus"},
                 {"--help=1"}, {"--discount-rate"}, {"--discount-rate", "0"}}) {
            // The input holds two valid answers, so the usage exit can come only from the
            // arguments.
            run = runProgram(program, args, dir.path, "100\n1\n");
            EXPECT_EQ(run.exitCode, npv::kExitUsage) << args[0];
            EXPECT_EQ(run.out, "");  // refused before any prompt
            EXPECT_FALSE(run.err.empty());
        }
    }
    // One directory serves all the runs above, so a file left by any of them would be found here.
    EXPECT_FALSE(fs::exists(dir.path / "Results.csv"));
}

TEST(CommandLine, PrintHeaderIsTheFirstLineOfAFreshResultsFile) {
    for (const auto& program : kPrograms) {
        npvtest::TempDir dir;
        npvtest::writeInstance(dir.path, 1, oneActivity());
        const auto header = runProgram(program, {"--print-header"}, dir.path, "");
        EXPECT_EQ(header.exitCode, 0);
        EXPECT_EQ(header.err, "");
        EXPECT_FALSE(fs::exists(dir.path / "Results.csv"));  // nothing else is done
        // The run has to start at instance 1, as only then is the header written.
        const auto run = runProgram(program, {"--last", "1"}, dir.path, "100\n1\n");
        ASSERT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
        const std::string csv = npvtest::readFile(dir.path / "Results.csv");
        // The + 1 keeps the line end, which the printed header has as well.
        EXPECT_EQ(csv.substr(0, csv.find('\n') + 1), header.out);
    }
}

TEST(Dialogue, MalformedInstanceStopsNamingTheFile) {
    npvtest::TempDir dir;
    fs::create_directories(dir.path / "NETSYN");
    // The text breaks off after the duration and cash flow of activity 3, so its successor count
    // is the first value missing.
    npvtest::writeFile(dir.path / "NETSYN" / "Pat9.dat", "3 0 0 1 2 4 1 1 3 0 0");
    const auto run = runProgram(NPVEVAL_PATH, {}, dir.path, "100\n9\n");
    EXPECT_EQ(run.exitCode, npv::kExitFatalStop);
    const std::string message =
        "Invalid instance file NETSYN/Pat9.dat: the file ends before the successor count of activity 3";
    EXPECT_EQ(run.err, message + "\n");
    // The console ends with the message itself, while standard error adds a line end.
    EXPECT_EQ(run.out.substr(run.out.size() - message.size()), message);
    // The first instance already fails, so there is no row to write and the file is not created.
    EXPECT_FALSE(fs::exists(dir.path / "Results.csv"));
}

}  // namespace
