#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "report/report.h"

namespace {

// Several values carry more digits than are printed, so the expected strings also fix the
// rounding.
npv::ResultRecord evaluatedRecord() {
    npv::ResultRecord r;
    r.N = 10;
    r.instance = 1050;
    r.ptgs = 25;
    r.combos = 123456;
    r.links = 40;
    r.mpa = 5;
    r.apa = 2.345678;
    r.memMB = static_cast<float>(123456 * 8.0 / 1048576.0);
    r.memEffMB = 0.5f;
    r.memAvgMB = 0.123456789;
    r.mptg = 3;
    r.aptg = 1.5;
    r.udcSeconds = 0.01f;
    r.npvSeconds = 1.25f;
    r.memoryFits = true;
    r.npv = 1234.5678f;
    return r;
}

TEST(ResultLines, EvaluatedInstanceOfTenActivities) {
    const npv::ResultRecord r = evaluatedRecord();
    EXPECT_EQ(npv::formatConsoleBlock(r),
              "\n[10][1050]---PTGs[25]---COMBOs[123456]---LINKS[40]---DOUBLES[0]---MPA[5]---APA[2.35]\n"
              "[10][1050]---NPV[1234.57]---MEM(MB)[0.94]---MEM(MB)(EFF)[0.50]---MEM(MB)(AVG)[0.12]---T_UDC(sec)[0.01]"
              "---T_NPV(sec)[1.25]---MPTG[3]---APTG[1.50]\n"
              "[10][1050]---ENU[0.00]---TIME(sec)[0.00]\n");
    // The row keeps six significant digits where the console shows two decimals: 2.345678 becomes
    // 2.34568 here and 2.35 there. The value of memEffMB fills two neighbouring columns.
    EXPECT_EQ(npv::formatCsvRow(r),
              "10, 1050, 25, 123456, 40, 5, 2.34568, 0, 1234.57, 0.941895, 0.5, 0.5 , 0.123457, 3, 1.5, 0.01, 1.25, 0, 0\n");
}

TEST(ResultLines, InstanceThatFailedTheMemoryCheck) {
    npv::ResultRecord r = evaluatedRecord();
    r.N = 11;
    r.instance = 7;
    // The record still holds an NPV and its time, so the NA entries expected below must come from
    // this flag and not from empty fields.
    r.memoryFits = false;
    r.combos = 5000000000ull;  // totals are not cut at 32 bits
    // Large enough to switch the CSV to exponent form, 1.5e+07, while the console still writes it
    // out in full.
    r.memMB = 15000000.0f;
    r.memEffMB = 1.0000076f;
    EXPECT_EQ(npv::formatConsoleBlock(r),
              "\n[11][7]---PTGs[25]---COMBOs[5000000000]---LINKS[40]---DOUBLES[0]---MPA[5]---APA[2.35]\n"
              "[11][7]---MEM(MB)[15000000.00]---MEM(MB)(EFF)[1.00]---MEM(MB)(AVG)[0.12]---MPTG[3]---APTG[1.50]\n"
              "\n");
    EXPECT_EQ(npv::formatCsvRow(r),
              "11, 7, 25, 5000000000, 40, 5, 2.34568, 0, NA, 1.5e+07, 1.00001, 1.00001 , 0.123457, 3, 1.5, 0.01, NA, NA, NA\n");
}

TEST(ResultLines, HeaderNamesNineteenFields) {
    EXPECT_EQ(npv::csvHeader(),
              "N , INSTANCE , # UDC , # COMBINATIONS , # OUTGOING LINKS , MAX # PARALLEL ACTIVITIES , "
              "AVG # PARALLEL ACTIVITIES , # DOUBLE LINKS , NPV , MAX MEMORY (ABSOLUTE) , MAX MEMORY (1) , "
              "MAX MEMORY (2) , AVG MEMORY , MAX # UDC IN MEMORY , AVG # UDC IN MEMORY , UDC CPU TIME , "
              "NPV CPU TIME , NPV (ENU) , CPU TIME (ENU) \n");
    // The header and every kind of row have the field count the scripts are given.
    auto fields = [](const std::string& line) { return 1 + std::count(line.begin(), line.end(), ','); };
    EXPECT_EQ(fields(npv::csvHeader()), npv::kResultsFieldCount);
    npv::ResultRecord r = evaluatedRecord();
    EXPECT_EQ(fields(npv::formatCsvRow(r)), npv::kResultsFieldCount);
    // A row with NA entries must keep its columns, or later fields would shift.
    r.N = 11;
    r.memoryFits = false;
    EXPECT_EQ(fields(npv::formatCsvRow(r)), npv::kResultsFieldCount);
}

}  // namespace

namespace {

// Each memory figure is bounded by the one above it (average <= peak <=
// all states), also where single precision rounds the peak by millions of
// MB: one PTG of 40 activities holds 3^40 states and is the peak alone.
TEST(ResultLines, MemoryFiguresStayWithinTheirBounds) {
    npv::ProjectInstance instance;
    instance.ActivityCount = 42;
    const npv::PtgNetwork network;
    const double big = 12157665459056928801.0;  // 3^40
    struct Case {
        uint64_t total;
        double peak, weightedSum;
    };
    const Case cases[] = {
        {12157665459056928802ull, big, big * big},  // the 40-wide PTG and the terminal's one state
        {UINT64_MAX, 1.9e19, 1.9e19 * 1.9e19},      // sums past 2^64
        {1000, 1000, 1000.0 * 1000},                // exact: every figure equal
    };
    for (const Case& c : cases) {
        npv::StateCounts counts;
        counts.CombinationTotal = c.total;
        counts.PeakMemory = c.peak;
        counts.MemoryWeightedSum = c.weightedSum;
        const npv::ResultRecord r = npv::record(3, instance, network, counts, 0.0f, {});
        EXPECT_LE(r.memAvgMB, static_cast<double>(r.memEffMB)) << c.total;
        EXPECT_LE(r.memEffMB, r.memMB) << c.total;
        EXPECT_GT(r.memAvgMB, 0.999 * static_cast<double>(r.memMB)) << c.total;  // not cut to nothing
    }
}

}  // namespace
