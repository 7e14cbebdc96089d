// Counts of 2^64 states or more: the instance's COMBOs stop at 2^64 - 1 like
// a PTG's count, and every figure derived from them stays a finite number.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "netgen/netgen.h"
#include "support/generated.h"
#include "support/support.h"

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr const char* kSaturated = "18446744073709551615";

u128 pow3(int e) {
    u128 v = 1;
    while (e-- > 0) v *= 3;
    return v;
}

std::vector<std::string> fieldsOf(const std::string& row) {
    std::vector<std::string> fields;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, ',');) {
        const size_t from = field.find_first_not_of(' ');
        const size_t to = field.find_last_not_of(' ');
        fields.push_back(from == std::string::npos ? "" : field.substr(from, to - from + 1));
    }
    return fields;
}

// Start, `width` parallel activities, then `width` more that each follow
// all of the first: two PTGs of `width` activities in series.
npvtest::Network twoWideInSeries(int width) {
    npvtest::Network net;
    const int n = 2 * width + 2;
    net.duration.assign(n, 3);
    net.cashFlow.assign(n, 10);
    net.duration[0] = net.duration[n - 1] = 0;
    net.cashFlow[n - 1] = 500;
    net.successors.assign(n, {});
    for (int a = 1; a <= width; ++a) {
        net.successors[0].push_back(a);
        for (int b = width + 1; b <= 2 * width; ++b) net.successors[a].push_back(b);
    }
    for (int b = width + 1; b <= 2 * width; ++b) net.successors[b] = {n - 1};
    return net;
}

TEST(SaturatedCounts, InstanceSumStopsAtTheTopAndFiguresStayFinite) {
    netgen::Options wide;
    wide.first = 1;
    wide.count = 1;
    wide.activitiesLo = wide.activitiesHi = 41;
    wide.orderStrengthLo = wide.orderStrengthHi = 0;
    wide.seed = 3;
    struct Case {
        const char* name;
        npvtest::Network net;
        u128 exactCombos;  // of the whole instance, by the closed form
    };
    const Case cases[] = {
        // One PTG of 41 activities: 3^41 - 1, beyond 2^64 alone, and the end's 1.
        {"41 wide", npvtest::fromGenerated(netgen::generateInstance(wide, 1)), pow3(41)},
        // Each PTG's 3^40 - 1 fits; their sum with the end's 1 does not.
        {"two 40 wide in series", twoWideInSeries(40), 2 * (pow3(40) - 1) + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.exactCombos, u128{1} << 64);
        npvtest::TempDir dir;
        npvtest::writeInstance(dir.path, 1, c.net);
        const auto run = npvtest::runProgram(NPVEVAL_PATH, {"--last", "1"}, dir.path, "4096\n1\n");
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.out.find(std::string("---COMBOs[") + kSaturated + "]---"), std::string::npos) << run.out;
        const std::string csv = npvtest::readFile(dir.path / "Results.csv");
        for (const std::string& text : {run.out, csv}) {
            for (const char* word : {"inf", "nan", "INF", "NAN"}) EXPECT_EQ(text.find(word), std::string::npos) << text;
        }
        const std::vector<std::string> fields = fieldsOf(csv.substr(csv.find('\n') + 1));
        ASSERT_EQ(fields.size(), 19u) << csv;
        EXPECT_EQ(fields[3], kSaturated);
        // Every combination held at once: (2^64 - 1) * 8 bytes in MB.
        EXPECT_EQ(fields[9], "1.40737e+14");
        for (const size_t f : {6u, 9u, 10u, 11u, 12u, 14u}) {
            const double value = std::stod(fields[f]);
            EXPECT_TRUE(std::isfinite(value)) << "field " << f + 1 << ": " << fields[f];
        }
        EXPECT_EQ(fields[8], "NA");  // a PTG this wide never fits
    }
}

}  // namespace
