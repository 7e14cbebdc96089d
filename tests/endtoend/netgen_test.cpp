// The instance generator: properties of its networks checked from scratch,
// reproducibility, the default set and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "netgen/netgen.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using netgen::Network;

// reach[a][b]: b follows a through one or more arcs; a depth-first walk
// from every activity, so it relies on no numbering.
std::vector<std::vector<char>> reachability(const Network& net) {
    // The stack starts from the successors of a and not from a itself, so reach[a][a] stays 0
    // unless a cycle leads back to a.
    const size_t n = net.successors.size();
    std::vector<std::vector<char>> reach(n, std::vector<char>(n, 0));
    for (size_t a = 0; a < n; ++a) {
        std::vector<int> stack(net.successors[a].begin(), net.successors[a].end());
        while (!stack.empty()) {
            const int b = stack.back();
            stack.pop_back();
            // An activity reached by several paths can lie on the stack several times. Only its
            // first pop expands it, which keeps the walk short and would end it even on a cyclic
            // network.
            if (reach[a][b]) continue;
            reach[a][b] = 1;
            for (int s : net.successors[b]) stack.push_back(s);
        }
    }
    return reach;
}

// The share of pairs of real activities in which one must follow the other, directly or through
// others. The two dummies, first and last in the numbering, are left out of m and of the loops.
double orderStrengthOf(const Network& net, const std::vector<std::vector<char>>& reach) {
    const int m = static_cast<int>(net.successors.size()) - 2;
    // Below two real activities there is no pair, and the division at the end would be by zero.
    if (m < 2) return 0.0;
    int ordered = 0;
    // Each pair is visited once, with a < b, and counts as one if either direction is reachable,
    // so the result does not depend on successors having the higher number.
    for (int a = 1; a <= m; ++a)
        for (int b = a + 1; b <= m; ++b) ordered += reach[a][b] || reach[b][a];
    // With 5 real activities there are 10 pairs, so 5 ordered ones give 0.5. The 2.0 keeps the
    // division in floating point.
    return ordered / (m * (m - 1) / 2.0);
}

// Every structural promise of a generated network; returns its order strength.
double expectValid(const Network& net, const netgen::NetworkParams& p) {
    // The EXPECT checks only record a failure and run on, so wherever a wrong value would lead to
    // an index out of range, a plain test repeats the condition and returns -1. No order strength
    // can be -1, so a caller that compares the result fails too.
    const int n = static_cast<int>(net.duration.size());
    EXPECT_EQ(n, p.realActivities + 2);
    EXPECT_EQ(net.cashFlow.size(), net.duration.size());
    EXPECT_EQ(net.successors.size(), net.duration.size());
    if (n != p.realActivities + 2 || net.cashFlow.size() != net.duration.size() ||
        net.successors.size() != net.duration.size())
        return -1;
    EXPECT_EQ(net.duration[0], 0);
    EXPECT_EQ(net.cashFlow[0], 0);
    EXPECT_EQ(net.duration[n - 1], 0);
    EXPECT_EQ(net.cashFlow[n - 1], p.finalPayment);
    // The final dummy ends the project: nothing may follow it, and its cash flow is the final
    // payment as given, not a draw.
    EXPECT_TRUE(net.successors[n - 1].empty());
    std::vector<int> predecessors(n, 0);
    for (int a = 0; a < n; ++a) {
        const auto& list = net.successors[a];
        for (int s : list) {
            // Every arc leads to a higher number, which also rules out cycles. An s outside the
            // range must not get as far as the predecessor count below.
            EXPECT_GT(s, a) << "successor numbered below activity " << a;
            EXPECT_LT(s, n);
            if (s <= a || s >= n) return -1;
        }
        // Without the duplicate option a list must rise strictly: sorted, and with as many
        // distinct entries as entries. With the option, order and repetition are left free here.
        if (!p.duplicateSuccessors) {
            EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
            EXPECT_EQ(std::set<int>(list.begin(), list.end()).size(), list.size()) << "activity " << a;
        }
        // The set makes a repeated listing count once, so the number is that of distinct
        // predecessors.
        for (int s : std::set<int>(list.begin(), list.end())) ++predecessors[s];
    }
    // Real activities only, without the first and last index. Both ends of the duration and cash
    // ranges are allowed values. Each activity needs a predecessor and a successor, so that it
    // lies on a path from the start dummy to the end dummy.
    for (int a = 1; a + 1 < n; ++a) {
        EXPECT_GE(net.duration[a], p.durationLo);
        EXPECT_LE(net.duration[a], p.durationHi);
        EXPECT_GE(net.cashFlow[a], p.cashLo);
        EXPECT_LE(net.cashFlow[a], p.cashHi);
        EXPECT_FALSE(net.successors[a].empty()) << "activity " << a << " has no successor";
        EXPECT_GT(predecessors[a], 0) << "activity " << a << " has no predecessor";
    }
    // The loop above starts at 1, so the start dummy needs its own check.
    EXPECT_FALSE(net.successors[0].empty());
    const auto reach = reachability(net);
    // An arc a->s is implied when another direct successor w of a leads to s. Looking at direct
    // successors is enough, because any longer path from a to s begins with one. With 0->1, 1->2
    // and 0->2, w = 1 reaches 2 and the arc 0->2 fails. A repeated listing of s has w == s and
    // passes.
    for (int a = 0; a < n; ++a)
        for (int s : net.successors[a])
            for (int w : net.successors[a])
                EXPECT_FALSE(w != s && reach[w][s]) << "arc " << a << "->" << s << " is implied through " << w;
    return orderStrengthOf(net, reach);
}

// Parameters with narrow ranges. The cash range spans zero, and the final payment of 777 lies far
// outside it, so an end payment drawn like the other cash flows would be noticed by expectValid.
netgen::NetworkParams smallParams(int m, double os) {
    netgen::NetworkParams p;
    p.realActivities = m;
    p.orderStrength = os;
    p.durationLo = 2;
    p.durationHi = 9;
    p.cashLo = -50;
    p.cashHi = 30;
    p.finalPayment = 777;
    return p;
}

TEST(NetgenNetworks, KeepEveryPropertyAndHitTheOrderStrength) {
    // Sizes 1 and 2 are the edge cases, with no pair and with a single pair. The strengths 0.0 and
    // 1.0 ask for no order at all and for a complete order.
    for (int m : {1, 2, 3, 7, 12, 30, 60, 120}) {
        for (double os : {0.0, 0.2, 0.5, 0.8, 1.0}) {
            for (uint64_t seed = 1; seed <= 5; ++seed) {
                SCOPED_TRACE(testing::Message() << m << " activities, order strength " << os << ", seed " << seed);
                const auto p = smallParams(m, os);
                const double achieved = expectValid(netgen::generateNetwork(seed, p), p);
                // Single arcs reach the nearest whole number of ordered pairs.
                const double pairs = m * (m - 1) / 2.0;
                // The distance to the request is at most half a pair. With 3 activities there are
                // 3 pairs, and 0.5 asks for 1.5 of them: 1 or 2 ordered pairs give 1/3 or 2/3,
                // both 1/6 away, which is 0.5 / 3. The 1e-12 absorbs rounding in such ties. A
                // single activity has zero pairs, so the bound would divide by zero.
                if (m >= 2) {
                    EXPECT_LE(std::abs(achieved - os), 0.5 / pairs + 1e-12);
                }
            }
        }
    }
}

// The duplicate option may change the successor lists and nothing else: the same seed must still
// give the same durations, cash flows and distinct arcs as without it.
TEST(NetgenNetworks, DuplicateListingsRepeatOnlyArcsAlreadyThere) {
    int repeated = 0;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        auto p = smallParams(8, 0.4);
        const Network plain = netgen::generateNetwork(seed, p);
        p.duplicateSuccessors = true;
        const Network twice = netgen::generateNetwork(seed, p);
        expectValid(twice, p);
        EXPECT_EQ(twice.duration, plain.duration);
        EXPECT_EQ(twice.cashFlow, plain.cashFlow);
        for (size_t a = 0; a < plain.successors.size(); ++a) {
            std::vector<int> list = twice.successors[a];
            // Adds 1 for every activity whose list changed its length, that is, received a
            // repeated entry.
            repeated += list.size() != plain.successors[a].size();
            // std::unique removes only neighbours that are equal, so the list is sorted first. The
            // plain list is already ascending, which makes the two comparable.
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
            EXPECT_EQ(list, plain.successors[a]) << "seed " << seed << " activity " << a;
        }
    }
    // Without this the test would also pass if the option did nothing.
    EXPECT_GT(repeated, 0);
}

// Compares the instance text, so equal networks and an equal written form are both needed for the
// same seed.
TEST(NetgenNetworks, FollowTheSeedOnly) {
    const auto p = smallParams(15, 0.5);
    const std::string text = netgen::instanceText(netgen::generateNetwork(42, p));
    EXPECT_EQ(netgen::instanceText(netgen::generateNetwork(42, p)), text);
    EXPECT_NE(netgen::instanceText(netgen::generateNetwork(43, p)), text);
}

TEST(NetgenRandom, StreamAndRangesAreThoseOfTheWrittenOutGenerator) {
    // The published first outputs of splitmix64 from state 0.
    netgen::Random rng{0};
    // Each call advances the state held in rng, so the three values must be asked for in this
    // order and before any other draw.
    EXPECT_EQ(netgen::nextRandom(rng), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(netgen::nextRandom(rng), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(netgen::nextRandom(rng), 0x06C45D188009454Full);

    // Five distinct values with -2 the smallest and 2 the largest mean that every integer of the
    // range occurs, both ends included.
    std::map<int64_t, int> seen;
    for (int k = 0; k < 2000; ++k) ++seen[netgen::randomInRange(rng, -2, 2)];
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen.begin()->first, -2);
    EXPECT_EQ(seen.rbegin()->first, 2);
    // About 400 of the 2000 draws are due to each value, so 300 is a loose bound. The stream
    // starts from a fixed state, so the counts are the same in every run.
    for (auto [value, times] : seen) EXPECT_GT(times, 300) << value;
    EXPECT_EQ(netgen::randomInRange(rng, 7, 7), 7);
    // This range holds 2^64 values, a count that wraps to 0 in 64 bits. The drawn value does not
    // matter, only that the call returns.
    netgen::randomInRange(rng, INT64_MIN, INT64_MAX);  // the whole range must not divide by zero
    for (int k = 0; k < 1000; ++k) {
        // The unit draw is half open: 0.0 may occur, 1.0 may not.
        const double u = netgen::randomUnit(rng);
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 1.0);
    }
}

// The instance file as numbers, read back independently of the generator.
Network parseInstance(const std::string& text) {
    // The text is the number of activities, dummies included, then for each one its duration, cash
    // flow, number of successors and the successors themselves. Line breaks are not checked, since
    // the stream takes any white space as a separator.
    std::istringstream in(text);
    Network net;
    size_t n = 0;
    in >> n;
    net.duration.resize(n);
    net.cashFlow.resize(n);
    net.successors.resize(n);
    for (size_t a = 0; a < n; ++a) {
        size_t count = 0;
        in >> net.duration[a] >> net.cashFlow[a] >> count;
        net.successors[a].resize(count);
        for (int& s : net.successors[a]) {
            in >> s;
            // The file numbers activities from 1 and the vectors from 0: a first row "0 0 3 2 3 4"
            // gives activity 0 the successors 1, 2 and 3.
            --s;
        }
    }
    // Once a read fails the stream stays failed and later reads do nothing, so one check at the
    // end covers them all. Reaching the end of the text right after the last number is no failure.
    EXPECT_FALSE(in.fail());
    return net;
}

// Directories met on the way are listed as well as files. A run that wrote one file into NETSYN
// therefore counts as 2 from the parent directory and as 1 from NETSYN itself.
std::vector<fs::path> filesBelow(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) files.push_back(entry.path());
    return files;
}

TEST(NetgenProgram, PinsTheBytesOfOneSmallFile) {
    npvtest::TempDir dir;
    const auto result = npvtest::runProgram(NETGEN_PATH,
                                            {"--first", "3", "--count", "1", "--activities", "5", "--order-strength",
                                             "0.5", "--durations", "1-9", "--cash", "-20-20", "--final-payment",
                                             "100", "--seed", "2024"},
                                            dir.path, "");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(filesBelow(dir.path).size(), 2u);  // NETSYN and the one file
    // Activities 2 to 6 with 5 of their 10 pairs ordered: 3 -> 5 -> 6 and
    // 2, 4 -> 6; the start dummy leads to those without a predecessor.
    EXPECT_EQ(npvtest::readFile(dir.path / "NETSYN" / "Pat3.dat"),
              "7\n"
              "0 0 3 2 3 4\n"
              "8 -13 1 6\n"
              "5 6 1 5\n"
              "1 -1 1 6\n"
              "8 1 1 6\n"
              "2 4 1 7\n"
              "0 100 0\n");
}

TEST(NetgenProgram, DefaultSetHasRisingSizesAndSeveralOrderStrengthsPerSize) {
    npvtest::TempDir dir;
    const auto result = npvtest::runProgram(NETGEN_PATH, {}, dir.path, "");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The 1050 instance files and the NETSYN directory that holds them.
    EXPECT_EQ(filesBelow(dir.path).size(), 1051u);
    netgen::NetworkParams defaults;  // durations 1-10, cash -100 to 100, final payment 500
    std::map<int, std::set<double>> strengths;
    int previous = 0;
    for (int number = 1; number <= 1050; ++number) {
        const Network net = parseInstance(npvtest::readFile(dir.path / "NETSYN" / ("Pat" + std::to_string(number) + ".dat")));
        const int m = static_cast<int>(net.duration.size()) - 2;
        // Sizes may stay equal from one number to the next but must not fall.
        ASSERT_GE(m, previous) << "Pat" << number;
        previous = m;
        // The other parameters stay at the defaults, only the size follows the file, so
        // expectValid also checks the ranges that a run without options uses.
        defaults.realActivities = m;
        SCOPED_TRACE("Pat" + std::to_string(number));
        const double os = expectValid(net, defaults);
        // The same half pair as for single networks: with 10 activities there are 45 pairs and the
        // slack is about 0.011, so strengths from about 0.239 to 0.761 pass.
        const double slack = 0.5 / (m * (m - 1) / 2.0) + 1e-12;
        EXPECT_GE(os, 0.25 - slack);
        EXPECT_LE(os, 0.75 + slack);
        strengths[m].insert(os);
        // Leaves at the first bad file, so that one fault is not reported again for up to 1050
        // files.
        if (testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(strengths.begin()->first, 10);
    EXPECT_EQ(strengths.rbegin()->first, 120);
    // There are 111 integers from 10 to 120, so together with the two ends this says that no size
    // is skipped.
    EXPECT_EQ(strengths.size(), 111u);
    for (const auto& [m, values] : strengths) EXPECT_GE(values.size(), 3u) << m << " activities";
}

// Three runs are compared: one with option and value as separate arguments and a nested output
// directory, one with the --option=value form in another order, and one with a different seed.
TEST(NetgenProgram, SameOptionsWriteTheSameBytesAsTheLibrary) {
    npvtest::TempDir dir;
    const std::vector<std::string> args = {"--out", "a/b", "--first", "1040", "--count", "11", "--activities",
                                           "3-12", "--cash", "-40-10", "--seed", "9"};
    ASSERT_EQ(npvtest::runProgram(NETGEN_PATH, args, dir.path, "").exitCode, 0);
    ASSERT_EQ(npvtest::runProgram(NETGEN_PATH,
                                  {"--out=c", "--seed=9", "--first=1040", "--activities=3-12", "--cash=-40-10"},
                                  dir.path, "")
                  .exitCode,
              0);
    ASSERT_EQ(npvtest::runProgram(NETGEN_PATH, {"--out", "d", "--first", "1040", "--activities", "3-12", "--cash",
                                                "-40-10", "--seed", "10"},
                                  dir.path, "")
                  .exitCode,
              0);
    // The same request made through the library. The options not set here stay at their defaults,
    // as they do on the command lines above.
    netgen::Options options;
    options.first = 1040;
    options.count = 11;
    options.activitiesLo = 3;
    options.activitiesHi = 12;
    options.cashLo = -40;
    options.cashHi = 10;
    options.seed = 9;
    EXPECT_EQ(filesBelow(dir.path / "a" / "b").size(), 11u);
    EXPECT_EQ(filesBelow(dir.path / "c").size(), 11u);  // the count defaults to the end at 1050
    // Counts the files that seed 10 writes differently from seed 9. More than 5 of the 11 must
    // differ, so a few equal ones would be tolerated.
    int differing = 0;
    for (int number = 1040; number <= 1050; ++number) {
        const std::string name = "Pat" + std::to_string(number) + ".dat";
        const std::string text = npvtest::readFile(dir.path / "a" / "b" / name);
        EXPECT_EQ(text, netgen::instanceText(netgen::generateInstance(options, number))) << name;
        EXPECT_EQ(npvtest::readFile(dir.path / "c" / name), text) << name;
        differing += npvtest::readFile(dir.path / "d" / name) != text;
    }
    EXPECT_GT(differing, 5);
}

std::string patName(int64_t number) { return "Pat" + std::to_string(number) + ".dat"; }

// FNV-1a over 64 bits: digests of the kept reference below, computed apart
// from the generator.
uint64_t fnv1a(const std::string& bytes, uint64_t h = 0xCBF29CE484222325ull) {
    // The bytes are taken as unsigned char: a negative char would be sign-extended and flip the
    // upper bits of h. The product wraps modulo 2^64, as the hash requires. Passing an earlier
    // result as h continues the digest, so several texts hash as if they were joined.
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

// The default set as the build before sizes followed the number wrote it:
// any change to its bytes is a regression (results of earlier runs would no
// longer belong to their files).
TEST(NetgenProgram, DefaultSetKeepsEveryByte) {
    npvtest::TempDir dir;
    const auto result = npvtest::runProgram(NETGEN_PATH, {}, dir.path, "");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // A set that covers the whole range of sizes prints this single line, without the second one
    // about sizes.
    EXPECT_EQ(result.out, "netgen: wrote Pat1.dat to Pat1050.dat (1050 files) in NETSYN\n");
    // Four files with their own size, length and digest, spread from the first number to the last.
    // They show where a change begins, while the digest over the whole set further down only says
    // that there is one.
    const struct {
        int number;
        int realActivities;
        size_t bytes;
        uint64_t digest;
    } kept[] = {
        {1, 10, 136, 0xF8A79185A4956ECEull},
        {100, 20, 268, 0xD054E0BB8ED74A68ull},
        {440, 56, 817, 0xB85153AC4A1854F0ull},
        {1050, 120, 1940, 0xC468BC6C58BEE6F4ull},
    };
    for (const auto& k : kept) {
        const std::string text = npvtest::readFile(dir.path / "NETSYN" / patName(k.number));
        EXPECT_EQ(parseInstance(text).duration.size(), static_cast<size_t>(k.realActivities) + 2) << k.number;
        EXPECT_EQ(text.size(), k.bytes) << k.number;
        EXPECT_EQ(fnv1a(text), k.digest) << k.number;
    }
    // Each file's digest is the starting value for the next, so the result depends on all 1050
    // files and on their order.
    uint64_t all = 0xCBF29CE484222325ull;
    for (int number = 1; number <= 1050; ++number)
        all = fnv1a(npvtest::readFile(dir.path / "NETSYN" / patName(number)), all);
    EXPECT_EQ(all, 0x7CDD8D25C5737B2Full) << "Pat1.dat .. Pat1050.dat in order";
}

// Any batch is a piece of the same set: --count K and --first N --count K
// write the files of the whole set (the options without --first and
// --count) byte for byte. Above the span every size is HI, and a number
// there is the same file in every batch that writes it. The second output
// line names the sizes when the batch holds only part of the range.
TEST(NetgenProgram, EveryBatchIsAPieceOfTheSameSet) {
    // One run that writes part of a set. args holds just the options that pick the part, while
    // first and count state the numbers it must cover, defaults included: "--first 1041" alone
    // covers 10 files, up to 1050.
    struct Batch {
        std::vector<std::string> args;
        int64_t first, count;
        std::string note;  // the expected second output line, or empty
    };
    // A set and the batches taken from it. options describes the set, lo and hi are its smallest
    // and largest size, and spanFirst to spanLast are the numbers over which the size rises.
    struct Case {
        std::vector<std::string> options;
        int64_t lo, hi, spanFirst, spanLast;
        std::vector<Batch> batches;
    };
    const std::vector<Case> cases = {
        {{},
         10,
         120,
         1,
         1050,
         {{{"--count", "1"}, 1, 1, "they have 10 real activities: --activities 10-120 rises over instances 1 to 1050"},
          {{"--count", "440"}, 1, 440,
           "they have 10 to 56 real activities: --activities 10-120 rises over instances 1 to 1050"},
          {{"--first", "100", "--count", "10"}, 100, 10,
           "they have 20 to 21 real activities: --activities 10-120 rises over instances 1 to 1050"},
          {{"--first", "1041"}, 1041, 10,
           "they have 119 to 120 real activities: --activities 10-120 rises over instances 1 to 1050"},
          {{"--first", "1045", "--count", "10"}, 1045, 10,
           "they have 120 real activities: --activities 10-120 rises over instances 1 to 1050"},
          {{"--first", "1051", "--count", "6"}, 1051, 6,
           "they have 120 real activities: --activities 10-120 rises over instances 1 to 1050"},
          {{"--count", "1050"}, 1, 1050, ""}}},
        {{"--activities", "10-20", "--seed", "5"},
         10,
         20,
         1,
         1050,
         {{{"--count", "60"}, 1, 60, "they have 10 real activities: --activities 10-20 rises over instances 1 to 1050"},
          {{"--first", "1031", "--count", "20"}, 1031, 20,
           "they have 20 real activities: --activities 10-20 rises over instances 1 to 1050"}}},
        // A short span gives a small set of every size; numbers past it
        // repeat the largest size with draws of their own.
        {{"--activities", "3-26", "--span", "1-48", "--cash", "-40-10", "--seed", "11"},
         3,
         26,
         1,
         48,
         {{{"--count", "7"}, 1, 7, "they have 3 to 6 real activities: --activities 3-26 rises over instances 1 to 48"},
          {{"--first", "20", "--count", "29"}, 20, 29,
           "they have 12 to 26 real activities: --activities 3-26 rises over instances 1 to 48"},
          {{"--first", "40", "--count", "15"}, 40, 15,
           "they have 22 to 26 real activities: --activities 3-26 rises over instances 1 to 48"},
          {{"--first", "49", "--count", "3"}, 49, 3,
           "they have 26 real activities: --activities 3-26 rises over instances 1 to 48"}}},
        // A span away from 1: below it every size is LO.
        {{"--activities", "5-40", "--span", "300-340", "--order-strength", "0.1-0.9", "--seed", "77"},
         5,
         40,
         300,
         340,
         {{{"--first", "290", "--count", "20"}, 290, 20,
           "they have 5 to 12 real activities: --activities 5-40 rises over instances 300 to 340"},
          {{"--first", "335", "--count", "10"}, 335, 10,
           "they have 35 to 40 real activities: --activities 5-40 rises over instances 300 to 340"},
          {{"--first", "300", "--count", "41"}, 300, 41, ""},
          {{"--count", "3"}, 1, 3, "they have 5 real activities: --activities 5-40 rises over instances 300 to 340"}}},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.options) label += a + " ";
        SCOPED_TRACE("options: " + label);
        npvtest::TempDir dir;
        const auto set = npvtest::runProgram(NETGEN_PATH, c.options, dir.path, "");
        ASSERT_EQ(set.exitCode, 0) << set.err;
        // A set starts at number 1 even where the span starts later, so the span 300 to 340 gives
        // 340 files. The count is taken inside NETSYN, so the directory itself is not in it.
        EXPECT_EQ(filesBelow(dir.path / "NETSYN").size(), static_cast<size_t>(c.spanLast)) << "the whole set";
        std::map<int64_t, std::string> pastTheSet;  // numbers above the span, as the first batch wrote them
        for (size_t b = 0; b < c.batches.size(); ++b) {
            const Batch& batch = c.batches[b];
            std::vector<std::string> args = batch.args;
            // Every batch gets its own directory beside NETSYN, so the files of the set written
            // first stay in place for the comparison below.
            args.insert(args.end(), {"--out", "batch" + std::to_string(b)});
            args.insert(args.end(), c.options.begin(), c.options.end());
            std::string line;
            for (const auto& a : batch.args) line += a + " ";
            SCOPED_TRACE("batch: " + line);
            const auto result = npvtest::runProgram(NETGEN_PATH, args, dir.path, "");
            ASSERT_EQ(result.exitCode, 0) << result.err;
            const int64_t last = batch.first + batch.count - 1;
            // The whole output must match. The table leaves out the "netgen: " in front of the
            // note and the " (--span)" behind it, which are added here.
            EXPECT_EQ(result.out, "netgen: wrote " + patName(batch.first) + " to " + patName(last) + " (" +
                                      std::to_string(batch.count) + " files) in batch" + std::to_string(b) + "\n" +
                                      (batch.note.empty() ? "" : "netgen: " + batch.note + " (--span)\n"));
            const fs::path out = dir.path / ("batch" + std::to_string(b));
            EXPECT_EQ(filesBelow(out).size(), static_cast<size_t>(batch.count));
            int64_t previous = 0;
            for (int64_t number = batch.first; number <= last; ++number) {
                const std::string text = npvtest::readFile(out / patName(number));
                const int64_t m = static_cast<int64_t>(parseInstance(text).duration.size()) - 2;
                EXPECT_GE(m, previous) << patName(number);
                previous = m;
                // Holds for the first number of the span and for all below it, such as 290 to 300
                // with the span 300 to 340.
                if (number <= c.spanFirst) {
                    EXPECT_EQ(m, c.lo) << patName(number);
                }
                if (number == c.spanLast) {
                    EXPECT_EQ(m, c.hi) << patName(number);
                }
                // Up to the end of the span the set has a file of the same number to compare with.
                // Above it there is none, so the batches are compared with one another.
                if (number <= c.spanLast) {
                    EXPECT_EQ(text, npvtest::readFile(dir.path / "NETSYN" / patName(number))) << patName(number);
                } else {
                    EXPECT_EQ(m, c.hi) << patName(number);
                    // emplace stores the text only for a number not seen before; otherwise it
                    // leaves the earlier text in place and first is false. In the default case
                    // 1051 to 1054 are written both by the batch from 1045 and by the one from
                    // 1051.
                    const auto [kept, first] = pastTheSet.emplace(number, text);
                    if (!first) {
                        EXPECT_EQ(text, kept->second) << patName(number) << " differs between batches";
                    }
                }
            }
        }
    }
}

TEST(NetgenProgram, BadOptionsExitWithStatus2AndWriteNothing) {
    // Some entries sit just past a limit: 65535 with a count of 2 would end at 65536, and
    // 18446744073709551616 is 2^64, one more than 64 bits hold. "5--5" reads as the range from 5
    // down to -5, which is refused for its order.
    const std::vector<std::vector<std::string>> cases = {
        {"--count", "0"},
        {"--count"},
        {"--first", "0"},
        {"--first", "65535", "--count", "2"},
        {"--first", "12x"},
        {"--activities", "20-10"},
        {"--activities", "0-5"},
        {"--activities", "1001"},
        {"--activities", "ten"},
        {"--span", "20-10"},
        {"--span", "0-5"},
        {"--span", "1-65536"},
        {"--span"},
        {"--order-strength", "0.5-1.5"},
        {"--order-strength", "nan"},
        {"--durations", "0-5"},
        {"--cash", "5--5"},
        {"--cash", "1-2-3"},
        {"--final-payment", "1.5"},
        {"--seed", "-1"},
        {"--seed", "18446744073709551616"},
        {"--out", ""},
        {"--out", "taken"},
        {"--bogus"},
        {"stray"},
        {"--count", "3", "--cash", "x"},
    };
    for (const auto& args : cases) {
        npvtest::TempDir dir;
        // Makes "--out taken" fail, because a directory cannot be created under the name of an
        // existing file. It is also the one entry that the last check of the loop expects to find.
        npvtest::writeFile(dir.path / "taken", "a file, not a directory");
        const auto result = npvtest::runProgram(NETGEN_PATH, args, dir.path, "");
        std::string line;
        for (const auto& a : args) line += "'" + a + "' ";
        EXPECT_EQ(result.exitCode, 2) << line;
        EXPECT_EQ(result.err.rfind("netgen: ", 0), 0u) << line << result.err;
        // The message must name the option at fault. In the cases with more than two arguments
        // that is the third one, for example --cash in "--count 3 --cash x"; otherwise it is the
        // first. "stray" does not begin with dashes, so it is exempt.
        const std::string& named = args.size() > 2 ? args[2] : args[0];
        if (named.rfind("--", 0) == 0) {
            EXPECT_NE(result.err.find(named), std::string::npos) << line << result.err;
        }
        EXPECT_EQ(result.out, "") << line;
        // One entry means that nothing was added, not even an empty output directory.
        EXPECT_EQ(filesBelow(dir.path).size(), 1u) << line;
    }
}

TEST(NetgenProgram, HelpShowsTheOptionsAndWritesNothing) {
    npvtest::TempDir dir;
    // --help takes effect even after another valid option, and then no instance is written.
    const auto result = npvtest::runProgram(NETGEN_PATH, {"--count", "5", "--help"}, dir.path, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("Usage: netgen [--out DIR] [--first N] [--count K]", 0), 0u) << result.out;
    for (const char* option : {"--activities", "--order-strength", "--durations", "--cash", "--final-payment",
                               "--seed", "--span"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    EXPECT_TRUE(filesBelow(dir.path).empty());
}

}  // namespace
