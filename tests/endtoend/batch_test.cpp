// Both programs on whole batches, run as processes in temporary directories.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/stops.h"
#include "netgen/netgen.h"
#include "reference/reference.h"
#include "support/generated.h"
#include "support/support.h"

namespace {

// Splits at commas and trims blanks, so both separator forms give the same fields. A field of
// blanks alone becomes empty, but nothing is added for a row that ends right at a comma.
std::vector<std::string> splitRow(const std::string& row) {
    // Fields are separated by ", " (" , " once, between fields 12 and 13).
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(row);
    while (std::getline(in, field, ',')) {
        const size_t a = field.find_first_not_of(' ');
        const size_t b = field.find_last_not_of(' ');
        fields.push_back(a == std::string::npos ? "" : field.substr(a, b - a + 1));
    }
    return fields;
}

// The line end that closes the text adds no empty entry, so the size of the result is the number
// of rows.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The console without the times: every "(sec)[..]" emptied.
std::string withoutTimes(std::string text) {
    // The marker "(sec)[" is six characters long, so the erased part starts at + 6 and the search
    // resumes there: "(sec)[0.12]" becomes "(sec)[]". The brackets stay, so the labels and their
    // order are still compared.
    for (size_t at = text.find("(sec)["); at != std::string::npos; at = text.find("(sec)[", at + 6))
        text.erase(at + 6, text.find(']', at) - (at + 6));
    return text;
}

// One real activity of duration 4 and cash flow 10, final payment 100: the
// expected NPV is 10 + (1/4) / (1/4 + 0.04) * 100 = 96.2069.
const npvtest::Network kOneActivity{{0, 4, 0}, {0, 10, 100}, {{1}, {2}, {}}};

TEST(WholeRun, OneActivityNetworkConsoleAndRowByteForByte) {
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 1, kOneActivity);
    // The two input lines answer the prompts for the memory limit in MB and the first instance;
    // --last ends the batch after that same instance.
    const auto run = npvtest::runProgram(NPVEVAL_PATH, {"--last", "1"}, dir.path, "1\n1\n");
    ASSERT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
    // The times are the one part that may differ from run to run.
    EXPECT_EQ(withoutTimes(run.out),
              "Please indicate the maximum of system memory (in MB) available for processing:\n\n\n\n"
              "Batch PROBNK 10-120 activities \nChoose NETSYN instance (1-1050)INP[OK]---ACT[OK]---PTG[OK]\n"
              "NPV[3,2,1]\n"
              "[1][1]---PTGs[3]---COMBOs[3]---LINKS[2]---DOUBLES[0]---MPA[1]---APA[0.33]\n"
              "[1][1]---NPV[96.21]---MEM(MB)[0.00]---MEM(MB)(EFF)[0.00]---MEM(MB)(AVG)[0.00]---T_UDC(sec)[]"
              "---T_NPV(sec)[]---MPTG[0]---APTG[0.00]\n"
              "[1][1]---ENU[0.00]---TIME(sec)[]\n"
              "\n");  // the next pass's line end, before the end of the batch
    const auto rows = lines(npvtest::readFile(dir.path / "Results.csv"));
    // A batch that starts at instance 1 writes the header first, so the data row is rows[1].
    ASSERT_EQ(rows.size(), 2u);
    const auto f = splitRow(rows[1]);
    ASSERT_EQ(f.size(), 19u);
    // MEM(MB) is 3 combinations of 8 bytes, the peak one, the average
    // 2 * 1 * 8 / 3 bytes (the PTG of two states held with the terminal).
    const std::vector<std::string> fixed = {"1",           "1",       "3",       "3",       "2",          "1",
                                            "0.333333",    "0",       "96.2069", "2.28882e-05", "7.62939e-06",
                                            "7.62939e-06", "5.08626e-06", "0",     "0"};
    // The table covers fields 1 to 15. Memory is in units of 1048576 bytes: 3 * 8 = 24 bytes give
    // 2.28882e-05, and 8 bytes give 7.62939e-06.
    for (size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(f[i], fixed[i]) << "field " << i + 1;
    // Index 17 is field 18. Fields 16, 17 and 19 are times and are left unchecked here.
    EXPECT_EQ(f[17], "0");
    // The one " , " separator stands after field 12.
    EXPECT_EQ(rows[1].find(" , "), rows[1].find("7.62939e-06 , ") + std::string("7.62939e-06").size());
}

TEST(WholeRun, NetprofileReportsZeroNpvAndOnlyTheCountingTime) {
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 4, kOneActivity);
    const auto run = npvtest::runProgram(NETPROFILE_PATH, {"--last", "4"}, dir.path, "1\n4\n");
    ASSERT_EQ(run.exitCode, npv::kExitEndOfBatch);
    // The line after "NPV" comes at once: netprofile prints no bracketed list there, as npveval
    // does with [3,2,1].
    EXPECT_NE(run.out.find("[OK]\nNPV\n[1][4]---PTGs[3]---COMBOs[3]---LINKS[2]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[1][4]---NPV[0.00]---MEM(MB)[0.00]"), std::string::npos) << run.out;
    // Instance 4 is not the first of the set, so no header is written and the data row is at index
    // 0.
    const auto f = splitRow(lines(npvtest::readFile(dir.path / "Results.csv")).at(0));
    ASSERT_EQ(f.size(), 19u);
    EXPECT_EQ(f[8], "0");
}

// A generated batch of small instances ending at 1050: every row has its 19
// fields, "NA" where the rules say, and npveval's NPV matches the
// brute-force programme.
TEST(WholeRun, GeneratedBatchAgainstBruteForce) {
    npvtest::TempDir dir;
    const std::string netsyn = (dir.path / "NETSYN").string();
    // These options must say the same as the argument list passed to runNetgen below. The loop
    // regenerates each network from them by its number, and with any difference the brute-force
    // values would belong to other networks than the files the programs read.
    netgen::Options options;
    options.outDir = netsyn;
    options.first = 1041;
    options.count = 10;
    options.activitiesLo = 6;
    options.activitiesHi = 14;
    options.orderStrengthLo = 0.3;
    options.orderStrengthHi = 0.8;
    options.seed = 7;
    ASSERT_EQ(netgen::runNetgen({"--out", netsyn, "--first", "1041", "--count", "10", "--activities", "6-14",
                                 "--order-strength", "0.3-0.8", "--seed", "7"},
                                stdout, stderr),
              0);

    for (const char* program : {NPVEVAL_PATH, NETPROFILE_PATH}) {
        // Rows are appended when a batch starts past instance 1, so without this the second
        // program would leave 20 rows instead of 10.
        std::filesystem::remove(dir.path / "Results.csv");
        // No --last is needed: ten instances from 1041 on end at 1050, where the batch ends by
        // itself.
        const auto run = npvtest::runProgram(program, {}, dir.path, "1000\n1041\n");
        ASSERT_EQ(run.exitCode, npv::kExitEndOfBatch) << program << "\n" << run.err;
        EXPECT_EQ(npvtest::withoutSummaryLine(run.err), "End of batch; exit application\n");
        const auto rows = lines(npvtest::readFile(dir.path / "Results.csv"));
        ASSERT_EQ(rows.size(), 10u);
        for (int i = 0; i < 10; ++i) {
            const int number = 1041 + i;
            const auto f = splitRow(rows[static_cast<size_t>(i)]);
            ASSERT_EQ(f.size(), 19u) << rows[static_cast<size_t>(i)];
            const auto generated = netgen::generateInstance(options, number);
            // The generated network includes the start and end dummies, which the first field of a
            // row does not count.
            const int real = static_cast<int>(generated.duration.size()) - 2;
            EXPECT_EQ(f[0], std::to_string(real));
            EXPECT_EQ(f[1], std::to_string(number));
            const auto net = npvtest::fromGenerated(generated);
            EXPECT_EQ(f[3], std::to_string(npvref::bruteForceStateCount(net)));
            // Fields 18 and 19 are filled only up to 10 real activities; from 11 on both read
            // "NA".
            const bool enumerated = real <= 10;
            EXPECT_EQ(f[17] == "NA", !enumerated) << rows[static_cast<size_t>(i)];
            EXPECT_EQ(f[18] == "NA", !enumerated);
            EXPECT_NE(f[16], "NA");
            if (std::string(program) == NPVEVAL_PATH) {
                const double npv = std::stod(f[8]);
                const double expected = npvref::bruteForceExpectedNpv(net);
                // The tolerance is absolute near zero and relative for large values; for an
                // expected 96.2 it is about 0.0097. That leaves room for the few digits a row is
                // printed with.
                EXPECT_NEAR(npv, expected, 1e-4 * (1.0 + std::fabs(expected))) << "instance " << number;
                std::ostringstream line;
                line << '[' << real << "][" << number << "]---NPV[";
                // Only the start of the console line is looked for, as the value itself has been
                // checked through the row.
                EXPECT_NE(run.out.find(line.str()), std::string::npos);
            } else {
                EXPECT_EQ(f[8], "0");
            }
        }
    }
}

// The same batch on one thread and on several: every byte but the times.
TEST(WholeRun, ThreadCountsGiveTheSameOutput) {
    npvtest::TempDir dir;
    const std::string netsyn = (dir.path / "NETSYN").string();
    ASSERT_EQ(netgen::runNetgen({"--out", netsyn, "--first", "1047", "--count", "2", "--activities", "22-24",
                                 "--order-strength", "0.1-0.15", "--seed", "11"},
                                stdout, stderr),
              0);
    std::string console, results;
    // The first pass stores its output as the reference and the second is compared with it.
    for (const char* threads : {"1", "5"}) {
        // Both passes must start without a file, or the second would hold the rows of the first as
        // well.
        std::filesystem::remove(dir.path / "Results.csv");
        const auto run = npvtest::runProgram(NPVEVAL_PATH, {"--threads", threads, "--last", "1048"}, dir.path,
                                             "1000\n1047\n");
        ASSERT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
        std::string rows;
        for (const auto& row : lines(npvtest::readFile(dir.path / "Results.csv"))) {
            auto f = splitRow(row);
            ASSERT_EQ(f.size(), 19u);
            // Blanks the three time fields, 16, 17 and 19 counted from 1, which may differ between
            // runs.
            f[15] = f[16] = f[18] = "";
            for (const auto& field : f) rows += field + "|";
            rows += "\n";
        }
        const std::string out = withoutTimes(run.out);
        // An empty reference marks the first pass; a finished run has at least printed its
        // prompts, so the stored console is not empty afterwards.
        if (console.empty()) {
            console = out;
            results = rows;
        } else {
            EXPECT_EQ(out, console);
            EXPECT_EQ(rows, results);
        }
    }
}

// The start dummy followed by m parallel activities: one PTG of m activities
// whose only leave set is all of them, 3^m - 1 states, far over both limits.
npvtest::Network parallelActivities(int m) {
    npvtest::Network net;
    net.duration.assign(static_cast<size_t>(m) + 2, 0.0);
    net.cashFlow.assign(static_cast<size_t>(m) + 2, 0.0);
    net.successors.assign(static_cast<size_t>(m) + 2, {});
    for (int a = 1; a <= m; ++a) {
        // Durations run from 1 to 9 and are never 0, which the reader would refuse for a real
        // activity.
        net.duration[static_cast<size_t>(a)] = 1 + a % 9;
        // Cash flows run from -30 to 30, so costs and incomes are mixed.
        net.cashFlow[static_cast<size_t>(a)] = 10 * (a % 7) - 30;
        net.successors[0].push_back(a);
        // Activity m + 1 is the end dummy, and no arc joins two of the parallel activities.
        net.successors[static_cast<size_t>(a)].push_back(m + 1);
    }
    net.cashFlow.back() = 500;
    return net;
}

// npveval reports both instances as over the memory limit and moves on;
// netprofile stops at the first with "too much combinations".
TEST(WholeRun, TwentyFiveAndThirtyParallelActivitiesEndTheInstanceAtOnce) {
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 1, parallelActivities(25));
    npvtest::writeInstance(dir.path, 2, parallelActivities(30));

    // At 8 bytes a state, 3^25 states would need about 6.8 * 10^12 bytes, far more than the 4096
    // MB allowed here.
    const auto eval = npvtest::runProgram(NPVEVAL_PATH, {"--last", "2"}, dir.path, "4096\n1\n");
    ASSERT_EQ(eval.exitCode, npv::kExitEndOfBatch) << eval.err;
    EXPECT_NE(eval.out.find("NPV\nError, no valid option.\n[25][1]---PTGs[3]---COMBOs[847288609443]---"),
              std::string::npos) << eval.out;
    EXPECT_NE(eval.out.find("NPV\nError, no valid option.\n[30][2]---PTGs[3]---COMBOs[205891132094649]---"),
              std::string::npos) << eval.out;
    const auto rows = lines(npvtest::readFile(dir.path / "Results.csv"));
    // The header and one row for each instance: a failed instance is still reported and the batch
    // goes on.
    ASSERT_EQ(rows.size(), 3u);
    // 3^25 and 3^30: the PTG's states and the terminal's one.
    EXPECT_EQ(splitRow(rows[1])[3], "847288609443");
    EXPECT_EQ(splitRow(rows[2])[3], "205891132094649");
    EXPECT_EQ(splitRow(rows[2])[8], "NA");

    // Netprofile ends the whole run at the first failure, so instance 2 is reached only by
    // starting there.
    for (const char* first : {"1", "2"}) {
        SCOPED_TRACE(std::string("first instance ") + first);
        // Clears what the npveval run or the pass before left, so that the check for a missing
        // file below means something.
        std::filesystem::remove(dir.path / "Results.csv");
        const auto profile =
            npvtest::runProgram(NETPROFILE_PATH, {"--last", "2"}, dir.path, std::string("4096\n") + first + "\n");
        EXPECT_EQ(profile.exitCode, npv::kExitFatalStop);
        EXPECT_EQ(profile.err, "too much combinations\n");
        // The message follows "NPV" directly, which places the stop after the network was built
        // and before any result line was printed.
        EXPECT_TRUE(profile.out.ends_with("PTG[OK]\nNPVtoo much combinations")) << profile.out;
        // Not even the header is left behind when the run starts at instance 1 and stops there.
        EXPECT_FALSE(std::filesystem::exists(dir.path / "Results.csv"));
    }
}

}  // namespace
