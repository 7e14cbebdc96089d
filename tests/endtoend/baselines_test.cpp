// Baselines.csv and the baseline's console line of npveval --early-start:
// the header, one whole row an instance, NA where a figure is not to be
// had, an earlier file moved aside, nothing at all without the option.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "combinations/combinations.h"
#include "evaluation/early_start.h"
#include "netgen/netgen.h"
#include "network/network.h"
#include "support/generated.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

const char* const kHeader =
    "instance,N,npv_optimal,npv_early_start,gain,gain_relative,t_early_start_sec,mem_early_start_mb\n";

std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(line);
    while (std::getline(in, item, by)) out.push_back(item);
    return out;
}

std::vector<std::string> linesOf(const std::string& text) { return split(text, '\n'); }

// Results.csv's NPV field of a row.
std::string resultsNpv(const std::string& row) {
    std::string npv = split(row, ',')[8];
    return npv.substr(1);
}

// Instance 4 of the 24-activity set of seed 5: its optimal evaluation needs
// more than 1 MB, its early start far less.
npvtest::Network overOneMB() {
    netgen::Options options;
    options.activitiesLo = 24;
    options.activitiesHi = 30;
    options.count = 6;
    options.seed = 5;
    return npvtest::fromGenerated(netgen::generateInstance(options, 4));
}

npvtest::Network small(uint64_t seed) {
    netgen::NetworkParams params;
    params.realActivities = 8;
    return npvtest::fromGenerated(netgen::generateNetwork(seed, params));
}

double earlyStartOf(const npvtest::Network& net) {
    const npv::ProjectInstance instance = npvtest::instanceOf(net);
    const npv::PtgNetwork network = npv::buildPtgNetwork(instance, npv::buildActions(instance));
    return npv::evaluateEarlyStart(instance, network, 0.04, uint64_t{1} << 40).npv;
}

TEST(Baselines, OneRowAnInstanceWithNaWhereAFigureIsMissing) {
    npvtest::TempDir dir;
    const std::vector<npvtest::Network> nets{small(1), overOneMB(), small(2)};
    for (size_t i = 0; i < nets.size(); ++i) npvtest::writeInstance(dir.path, static_cast<int>(i + 1), nets[i]);
    const npvtest::ProcessResult run =
        npvtest::runProgram(NPVEVAL_PATH, {"--last", "3", "--early-start", "--threads", "2"}, dir.path, "1\n1\n");
    ASSERT_EQ(run.exitCode, 1) << run.err;

    const std::string csv = npvtest::readFile(dir.path / "Baselines.csv");
    ASSERT_EQ(csv.rfind(kHeader, 0), 0u) << csv;
    const std::vector<std::string> rows = linesOf(csv);
    const std::vector<std::string> results = linesOf(npvtest::readFile(dir.path / "Results.csv"));
    ASSERT_EQ(rows.size(), 4u) << csv;
    for (size_t i = 0; i < nets.size(); ++i) {
        const std::vector<std::string> f = split(rows[i + 1], ',');
        ASSERT_EQ(f.size(), 8u) << rows[i + 1];
        EXPECT_EQ(f[0], std::to_string(i + 1));
        EXPECT_EQ(f[1], std::to_string(nets[i].duration.size() - 2));
        EXPECT_EQ(f[2], resultsNpv(results[i + 1]));
        // At least nine significant digits: the in-process value read back.
        const double es = earlyStartOf(nets[i]);
        EXPECT_NEAR(std::strtod(f[3].c_str(), nullptr), es, 1e-9 * std::abs(es)) << f[3];
        if (f[2] == "NA") {
            EXPECT_EQ(f[4], "NA");
            EXPECT_EQ(f[5], "NA");
        } else {
            const double gain = std::strtod(f[2].c_str(), nullptr) - es;
            EXPECT_NEAR(std::strtod(f[4].c_str(), nullptr), gain, 1e-3 + 1e-5 * std::abs(es));
            EXPECT_NEAR(std::strtod(f[5].c_str(), nullptr), gain / std::abs(es), 1e-3);
        }
        EXPECT_NE(f[6], "NA");
        EXPECT_LT(std::strtod(f[7].c_str(), nullptr), 1.0);
    }
    EXPECT_EQ(split(rows[2], ',')[2], "NA");  // over 1 MB optimal, its baseline all the same
    // One console line an instance, after its result lines.
    size_t lines = 0;
    for (const std::string& line : linesOf(run.out))
        if (line.find("---NPV(ES)[") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 3u) << run.out;
    EXPECT_NE(run.out.find("[24][2]---NPV(ES)["), std::string::npos);
    EXPECT_NE(run.out.find("---GAIN[NA]---T_ES(sec)["), std::string::npos);

    // Below the baseline's own peak: NA but its memory figure.
    const npvtest::ProcessResult none =
        npvtest::runProgram(NPVEVAL_PATH, {"--last", "1", "--early-start"}, dir.path, "0\n1\n");
    ASSERT_EQ(none.exitCode, 1) << none.err;
    const std::vector<std::string> f = split(linesOf(npvtest::readFile(dir.path / "Baselines.csv"))[1], ',');
    EXPECT_EQ(f[3], "NA");
    EXPECT_EQ(f[6], "NA");
    EXPECT_NE(f[7], "NA");
    EXPECT_NE(none.out.find("[8][1]---NPV(ES)[NA]---GAIN[NA]---T_ES(sec)[NA]---MEM(MB)(ES)[0.00]\n"), std::string::npos)
        << none.out;
    // The earlier file was moved aside, whole.
    EXPECT_EQ(npvtest::readFile(dir.path / "Baselines.csv.1"), csv);
    EXPECT_NE(none.err.find("Baselines.csv: the earlier file (3 rows) was moved aside to Baselines.csv.1"),
              std::string::npos)
        << none.err;
}

TEST(Baselines, NothingWithoutTheOptionAndNoOptionInNetprofile) {
    npvtest::TempDir dir;
    npvtest::writeInstance(dir.path, 1, small(3));
    const npvtest::ProcessResult plain = npvtest::runProgram(NPVEVAL_PATH, {"--last", "1"}, dir.path, "64\n1\n");
    ASSERT_EQ(plain.exitCode, 1) << plain.err;
    EXPECT_FALSE(fs::exists(dir.path / "Baselines.csv"));
    EXPECT_EQ(plain.out.find("NPV(ES)"), std::string::npos);
    const npvtest::ProcessResult profile =
        npvtest::runProgram(NETPROFILE_PATH, {"--early-start"}, dir.path, "64\n1\n");
    EXPECT_EQ(profile.exitCode, 2);
    EXPECT_NE(profile.err.find("unknown or incomplete option \"--early-start\""), std::string::npos);
}

}  // namespace
