// The discount rate of a run, from the option to the NPV, against closed
// forms of small networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/stops.h"
#include "support/support.h"

namespace {

// Field 9 (the NPV) of every row of Results.csv, the header skipped.
std::vector<double> npvColumn(const std::string& csv) {
    std::vector<double> npvs;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string field;
        for (int i = 0; i < 9; ++i) std::getline(row, field, ',');
        npvs.push_back(std::stod(field));
    }
    return npvs;
}

// Activity 1 (duration 4, cash flow 10), then the end (100): the end is
// paid when 1 finishes, after an exponential time of rate a = 1/4.
double oneActivityNpv(double r) {
    const double a = 1.0 / 4.0;
    return 10.0 + a / (a + r) * 100.0;
}

// Activities 1 (duration 2) and 2 (duration 5) in parallel between the
// dummies. The policy either starts both at once, or one and then the other
// when the first finishes; the end is paid when both have.
double parallelNpv(double r, double c1, double c2, double cEnd) {
    const double a = 1.0 / 2.0, b = 1.0 / 5.0;
    // E[exp(-r max(T1, T2))]: the first completion at rate a + b, then the
    // other one's remaining time.
    const double both = c1 + c2 + cEnd * (a * b / (b + r) + a * b / (a + r)) / (a + b + r);
    const double oneThenTwo = c1 + a / (a + r) * (c2 + b / (b + r) * cEnd);
    const double twoThenOne = c2 + b / (b + r) * (c1 + a / (a + r) * cEnd);
    return std::max({both, oneThenTwo, twoThenOne});
}

TEST(DiscountRate, ClosedFormsAtTheDefaultAndTwoOtherRates) {
    const npvtest::Network oneActivity{{0, 4, 0}, {0, 10, 100}, {{1}, {2}, {}}};
    // A costly long activity that pays to put off, and one where it does not.
    const npvtest::Network delayPays{{0, 2, 5, 0}, {0, 30, -40, 60}, {{1, 2}, {3}, {3}, {}}};
    const npvtest::Network atOnce{{0, 2, 5, 0}, {0, 3, 4, 200}, {{1, 2}, {3}, {3}, {}}};
    for (const double rate : {0.04, 0.3, 0.0025}) {
        npvtest::TempDir dir;
        npvtest::writeInstance(dir.path, 1, oneActivity);
        npvtest::writeInstance(dir.path, 2, delayPays);
        npvtest::writeInstance(dir.path, 3, atOnce);
        std::vector<std::string> args{"--last", "3"};
        if (rate != 0.04) {
            std::ostringstream option;
            option << "--discount-rate=" << rate;
            args.push_back(option.str());
        }
        const auto run = npvtest::runProgram(NPVEVAL_PATH, args, dir.path, "100\n1\n");
        ASSERT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
        const std::vector<double> npvs = npvColumn(npvtest::readFile(dir.path / "Results.csv"));
        ASSERT_EQ(npvs.size(), 3u);
        const std::vector<double> expected{oneActivityNpv(rate), parallelNpv(rate, 30, -40, 60),
                                           parallelNpv(rate, 3, 4, 200)};
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(npvs[i], expected[i], 1e-4 * std::fabs(expected[i])) << rate << " " << i;
    }
}

TEST(DiscountRate, BothFormsOfTheOptionAndRefusedRates) {
    const npvtest::Network oneActivity{{0, 4, 0}, {0, 10, 100}, {{1}, {2}, {}}};
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--discount-rate", "0.5"}, {"--discount-rate=0.5"}, {"--discount-rate=5e-1"}}) {
        npvtest::TempDir dir;
        npvtest::writeInstance(dir.path, 1, oneActivity);
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--last=1"});
        const auto run = npvtest::runProgram(NPVEVAL_PATH, all, dir.path, "100\n1\n");
        ASSERT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
        const std::vector<double> npvs = npvColumn(npvtest::readFile(dir.path / "Results.csv"));
        ASSERT_EQ(npvs.size(), 1u);
        EXPECT_NEAR(npvs[0], oneActivityNpv(0.5), 1e-4) << args[0];
    }
    npvtest::TempDir dir;
    for (const char* program : {NPVEVAL_PATH, NETPROFILE_PATH}) {
        for (const std::string rate : {"0", "-0.04", "", "inf", "nan", "1e999", "1e-999", " 0.04", "0.04x", "0x1p-4", "."}) {
            const auto run = npvtest::runProgram(program, {"--discount-rate", rate}, dir.path, "100\n1\n");
            EXPECT_EQ(run.exitCode, npv::kExitUsage) << rate;
            EXPECT_EQ(run.out, "") << rate;  // refused before any question
            EXPECT_NE(run.err.find("--discount-rate needs a positive number, not \"" + rate + "\""), std::string::npos)
                << run.err;
        }
    }
}

}  // namespace
