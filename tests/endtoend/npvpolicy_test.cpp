// npvpolicy on policies npveval wrote: queries against the worked example
// and on every state of generated projects, refusals of bad files and bad
// lines, and Monte Carlo means against the exact optimal and early-start
// NPVs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "netgen/netgen.h"
#include "npvpolicy/npvpolicy.h"
#include "support/generated.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// What one call of npvpolicy gave back. The status starts at -1, which differs from the 0, 1 and 2
// that the tests expect.
struct Tool {
    int status = -1;
    std::string out, err;
};

// Returns everything written to f and closes it, so the caller must not use f afterwards. The
// rewind is needed because writing left the position at the end. c is an int so that EOF stays
// distinct from every byte value.
std::string drain(std::FILE* f) {
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

// Calls runNpvpolicy inside the test process, with temporary files in place of the three standard
// streams. args starts with the subcommand, without a program name.
Tool tool(const std::vector<std::string>& args, const std::string& input = "") {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fputs(input.c_str(), in);
    // Puts the position back to the start, without which the tool would find its input already at
    // the end.
    std::rewind(in);
    Tool t;
    t.status = npvpolicy::runNpvpolicy(args, in, out, err);
    std::fclose(in);
    t.out = drain(out);
    t.err = drain(err);
    return t;
}

// Instances 1.. of `nets` evaluated with --policy and --early-start in `dir`.
void evaluate(const fs::path& dir, const std::vector<npvtest::Network>& nets) {
    // Files are numbered from 1, so nets[i] is instance i + 1. policyOf, instanceOf and exact take
    // that number, not the index.
    for (size_t i = 0; i < nets.size(); ++i) npvtest::writeInstance(dir, static_cast<int>(i + 1), nets[i]);
    fs::create_directories(dir / "pol");
    const npvtest::ProcessResult run = npvtest::runProgram(
        NPVEVAL_PATH, {"--last", std::to_string(nets.size()), "--policy", "pol", "--early-start"}, dir, "512\n1\n");
    // This run is expected to end with status 1, not 0. An ASSERT can only be used in a function
    // that returns void, so evaluate returns nothing.
    ASSERT_EQ(run.exitCode, 1) << run.err;
}

// The path under which evaluate has npveval write the policy of instance i, counted from 1.
std::string policyOf(const fs::path& dir, int i) { return (dir / "pol" / ("Pat" + std::to_string(i) + ".policy")).string(); }
std::string instanceOf(const fs::path& dir, int i) {
    return (dir / "NETSYN" / ("Pat" + std::to_string(i) + ".dat")).string();
}

// Reads the summary as alternating names and values, so each entry must be exactly two words. A
// missing name is recorded as a failure and gives 0.0, and the test runs on.
double valueOf(const std::string& summary, const std::string& name) {
    std::istringstream in(summary);
    for (std::string key, value; in >> key >> value;)
        if (key == name) return std::strtod(value.c_str(), nullptr);
    ADD_FAILURE() << name << " missing in " << summary;
    return 0.0;
}

// Baselines.csv's npv_optimal and npv_early_start of instance i.
std::pair<double, double> exact(const fs::path& dir, int i) {
    std::istringstream in(npvtest::readFile(dir / "Baselines.csv"));
    std::string line;
    for (int at = 0; at <= i; ++at) std::getline(in, line);
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string s; std::getline(fields, s, ',');) f.push_back(s);
    return {std::strtod(f[2].c_str(), nullptr), std::strtod(f[3].c_str(), nullptr)};
}

// The worked example of docs/policy.md: activity 2 pays 100, activity 3
// costs 100, side by side; the end pays 50.
const npvtest::Network kExample{{0, 4, 4, 0}, {0, 100, -100, 50}, {{1, 2}, {3}, {3}, {}}};
// Activities 2 -> 3 in series.
const npvtest::Network kSeries{{0, 2, 3, 0}, {0, -5, 20, 10}, {{1}, {2}, {3}, {}}};

TEST(NpvpolicyQuery, AnswersTheWorkedExampleAndEveryBadLineGoingOn) {
    npvtest::TempDir dir;
    evaluate(dir.path, {kExample, kSeries});
    // Activity numbers are those of the file, where 1 and 4 are the dummies. With nothing under
    // way the policy starts 2, which pays 100, and holds back 3, which costs 100, until 2 has
    // finished. Each of the 14 lines gets one answer, the empty line and the unterminated last
    // line included.
    const Tool t = tool({"query", policyOf(dir.path, 1), instanceOf(dir.path, 1)},
                        "finished: ; active:\n"
                        "finished: ; active: 2\n"
                        "finished:;active: 3\n"
                        "finished: 2; active:\n"
                        "finished: 2 3; active:\n"
                        "finished: 1; active:\n"
                        "finished: ; active: 4\n"
                        "finished: 2; active: 2\n"
                        "finished: 2\n"
                        "active: 2; finished: 3\n"
                        "finished: 2; active: 3; 4\n"
                        "finished: two; active:\n"
                        "\n"
                        "finished: 3; active: 2");  // no line end at the end
    // Bad lines are answered on the output in their place and do not change the status.
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out,
              "start: 2\n"
              "start: -\n"
              "start: 2\n"
              "start: 3\n"
              "start: -\n"
              "error: activity 1 is out of range (the real activities are 2 to 3)\n"
              "error: activity 4 is out of range (the real activities are 2 to 3)\n"
              "error: activity 2 is listed twice\n"
              "error: malformed line: expected \"finished: ...; active: ...\"\n"
              "error: malformed line: expected \"finished:\"\n"
              "error: malformed line: expected \"finished: ...; active: ...\"\n"
              "error: malformed line: \"two\" is not an activity number\n"
              "error: malformed line: expected \"finished: ...; active: ...\"\n"
              "start: -\n");
    // Not admissible: 3 finished or active before its predecessor 2.
    const Tool series = tool({"query", policyOf(dir.path, 2), instanceOf(dir.path, 2)},
                             "finished: 3; active:\nfinished: ; active: 3\nfinished: ; active:\n");
    // The last line is valid and still gets its answer after two refusals.
    EXPECT_EQ(series.out,
              "error: not an admissible state: activity 3 cannot have finished with the others listed\n"
              "error: not an admissible state: activity 3 cannot be active while a predecessor has not finished\n"
              "start: 2\n");
}

// Every state of generated projects: the answer starts idle eligible
// activities only, and asked again where it leads, says wait.
TEST(NpvpolicyQuery, EveryAnswerIsAnOptionAndLeadsToAWait) {
    npvtest::TempDir dir;
    std::vector<npvtest::Network> nets;
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        netgen::NetworkParams params;
        params.realActivities = 9;
        params.orderStrength = 0.35;
        nets.push_back(npvtest::fromGenerated(netgen::generateNetwork(seed, params)));
    }
    evaluate(dir.path, nets);
    for (size_t i = 0; i < nets.size(); ++i) {
        const npvtest::Network& net = nets[i];
        const int n = static_cast<int>(net.duration.size());
        // Sets of activities are bit masks in which bit a is activity a counted from 0. With 9
        // real activities and 2 dummies, 11 bits are enough.
        std::vector<uint32_t> preds(n, 0);
        for (int a = 0; a < n; ++a)
            for (const int s : net.successors[a]) preds[s] |= 1u << a;
        // The bits of the real activities, 1 to n - 2. For n = 11 this is 0x3FE.
        const uint32_t real = ((1u << (n - 1)) - 1u) & ~1u;
        std::string lines;
        std::vector<std::pair<uint32_t, uint32_t>> states;
        // Steps through the subsets of real in rising order. Setting all bits outside real lets
        // the carry of the + 1 pass over them. With real = 110 in binary, f goes 000, 010, 100,
        // 110 and would then return to 000, so the loop ends by the break at its foot and not by
        // its condition.
        for (uint32_t f = 0; f <= real; f = ((f | ~real) + 1) & real) {
            // A set of finished activities is possible only if it holds the predecessors of each
            // member. f | 1 counts the start dummy as finished.
            bool closed = true;
            for (int a = 1; a + 1 < n; ++a)
                if ((f >> a & 1u) && (preds[a] & ~(f | 1u)) != 0) closed = false;
            // Once every real activity has finished nothing is left to decide, so that set is not
            // queried.
            if (closed && f != real) {
                uint32_t eligible = 0;
                for (int a = 1; a + 1 < n; ++a)
                    if (!(f >> a & 1u) && (preds[a] & ~(f | 1u)) == 0) eligible |= 1u << a;
                // Any subset of the eligible activities may be under way, from none to all of
                // them. The step is the one used for f, and the break is again what ends it.
                for (uint32_t act = 0;; act = ((act | ~eligible) + 1) & eligible) {
                    states.push_back({f, act});
                    if (act == eligible) break;
                }
            }
            if (f == real) break;
        }
        // Writes a set as the tool reads it, each number with a blank before it. rest & (rest - 1)
        // clears the lowest bit, and the + 1 turns the index into the number used in the file: 110
        // in binary gives " 2 3".
        auto list = [](uint32_t set) {
            std::string text;
            for (uint32_t rest = set; rest != 0; rest &= rest - 1) {
                text += ' ';
                text += std::to_string(std::countr_zero(rest) + 1);
            }
            return text;
        };
        auto query = [&](uint32_t f, uint32_t act) {
            std::string line = "finished:";
            line += list(f);
            line += "; active:";
            line += list(act);
            line += '\n';
            return line;
        };
        // All states go into a single call. The answers come back in the order of the questions,
        // so the loop below can read them alongside states.
        for (const auto& [f, act] : states) lines += query(f, act);
        const Tool first = tool({"query", policyOf(dir.path, static_cast<int>(i + 1)), instanceOf(dir.path, static_cast<int>(i + 1))}, lines);
        ASSERT_EQ(first.status, 0) << first.err;
        std::istringstream answers(first.out);
        std::string again;
        size_t waits = 0;
        for (const auto& [f, act] : states) {
            std::string answer;
            ASSERT_TRUE(std::getline(answers, answer));
            ASSERT_EQ(answer.rfind("start: ", 0), 0u) << answer;
            uint32_t start = 0;
            // Skips the 7 characters of "start: ". What remains is either "-" or numbers counted
            // from 1, which become bits again.
            std::istringstream numbers(answer.substr(7));
            for (std::string word; numbers >> word;)
                if (word != "-") start |= 1u << (std::stoi(word) - 1);
            uint32_t eligible = 0;
            for (int a = 1; a + 1 < n; ++a)
                if (!(f >> a & 1u) && (preds[a] & ~(f | 1u)) == 0) eligible |= 1u << a;
            // Whatever is started must be eligible and not yet active. A wait starts nothing and
            // passes.
            EXPECT_EQ(start & ~(eligible & ~act), 0u) << answer;
            // With no activity under way, none could finish and the state would never change, so
            // waiting is no valid answer there.
            if (act == 0) {
                EXPECT_NE(start, 0u) << "nothing under way, yet it waits";
            }
            if (start == 0) ++waits;
            // Asks again with the started activities added to the active ones. The second answer
            // must be to wait, so the first has to name everything that is to start at that
            // moment.
            again += query(f, act | start);
        }
        EXPECT_GT(waits, 0u);
        const Tool second = tool({"query", policyOf(dir.path, static_cast<int>(i + 1)), instanceOf(dir.path, static_cast<int>(i + 1))}, again);
        std::istringstream repeated(second.out);
        for (std::string answer; std::getline(repeated, answer);) EXPECT_EQ(answer, "start: -");
    }
}

TEST(NpvpolicyFiles, RefusesAnotherInstanceATruncatedOrCorruptedFileAndAFutureVersion) {
    npvtest::TempDir dir;
    evaluate(dir.path, {kExample, kSeries});
    const std::string good = npvtest::readFile(policyOf(dir.path, 1));
    // Both subcommands must turn the file down with status 1, the given reason and no output, so
    // neither may answer or simulate before the whole file has been checked.
    auto refused = [&](const std::string& bytes, const std::string& why) {
        const fs::path file = dir.path / "bad.policy";
        npvtest::writeFile(file, bytes);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"query", file.string(), instanceOf(dir.path, 1)},
              std::vector<std::string>{"simulate", file.string(), instanceOf(dir.path, 1), "--runs", "5", "--seed", "1"}}) {
            const Tool t = tool(args, "finished: ; active:\n");
            EXPECT_EQ(t.status, 1) << why;
            EXPECT_EQ(t.out, "") << why;
            EXPECT_NE(t.err.find(why), std::string::npos) << t.err;
        }
    };
    refused(npvtest::readFile(policyOf(dir.path, 2)), "is the policy of another instance file");
    // One missing byte leaves the header readable, so the message can compare lengths. A file cut
    // to 50 bytes is not recognised as a policy at all.
    refused(good.substr(0, good.size() - 1), "bytes long, not the");
    refused(good.substr(0, 50), "is not a policy file");
    // Each damaged file is a new copy of the good one with a single byte changed, so the reason
    // given can only come from that byte. The byte at offset 8 belongs to the format version.
    std::string future = good;
    future[8] = 2;
    refused(future, "has format version 2; this program reads version 1");
    std::string corrupt = good;
    corrupt[corrupt.size() - 1] = 3;  // starts an active position
    refused(corrupt, "holds a decision that is no option of its state");
    std::string magic = good;
    magic[0] = 'X';
    refused(magic, "is not a policy file");
}

// The cash range and final payment of one generated project, with a name for the failure messages.
struct Exactness {
    const char* name;
    int64_t cashLo, cashHi, finalPayment;
};

TEST(NpvpolicySimulate, MeansAreWithinFourStandardErrorsOfTheExactValues) {
    npvtest::TempDir dir;
    // The signs decide which checks apply below: no cost at all, no income at all, and both mixed.
    const std::vector<Exactness> cases{{"positive", 0, 50, 200}, {"negative", -50, 0, -100}, {"mixed", -100, 100, 500}};
    std::vector<npvtest::Network> nets;
    for (size_t i = 0; i < cases.size(); ++i) {
        netgen::NetworkParams params;
        params.realActivities = 10;
        params.orderStrength = 0.4;
        params.cashLo = cases[i].cashLo;
        params.cashHi = cases[i].cashHi;
        params.finalPayment = cases[i].finalPayment;
        nets.push_back(npvtest::fromGenerated(netgen::generateNetwork(11 + i, params)));
    }
    evaluate(dir.path, nets);
    for (size_t i = 0; i < cases.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        const auto [optimal, early] = exact(dir.path, at);
        const Tool policy = tool({"simulate", policyOf(dir.path, at), instanceOf(dir.path, at), "--runs", "20000",
                                  "--seed", "7", "--threads", "4"});
        ASSERT_EQ(policy.status, 0) << policy.err;
        // The tolerance is four times the standard error that the run itself reports, so it
        // follows the spread of each project. The seed is fixed, so the outcome does not vary from
        // run to run.
        EXPECT_NEAR(valueOf(policy.out, "mean"), optimal, 4 * valueOf(policy.out, "stderr")) << cases[i].name;
        // Early start needs no policy file, so only the instance is passed, and the mean is held
        // against the other exact value.
        const Tool es = tool({"simulate", instanceOf(dir.path, at), "--early-start", "--runs", "20000", "--seed", "7"});
        ASSERT_EQ(es.status, 0) << es.err;
        EXPECT_NEAR(valueOf(es.out, "mean"), early, 4 * valueOf(es.out, "stderr")) << cases[i].name;
        EXPECT_LE(valueOf(policy.out, "q05"), valueOf(policy.out, "q50"));
        EXPECT_LE(valueOf(policy.out, "q50"), valueOf(policy.out, "q95"));
        // Without costs no discounted sum can fall below zero, so the share of negative runs is
        // exactly 0.
        if (cases[i].cashLo >= 0) {
            EXPECT_EQ(valueOf(policy.out, "p_negative"), 0.0);
        }
        // The final payment of -100 is always paid, so every run is negative even if all other
        // cash flows were 0.
        if (cases[i].cashHi <= 0) {
            EXPECT_EQ(valueOf(es.out, "p_negative"), 1.0);
        }
    }
    // Deterministic for a seed; each run draws from its own stream, so the
    // thread count changes nothing either. --samples: one line a run.
    const fs::path samples = dir.path / "runs.csv";
    const Tool a = tool({"simulate", policyOf(dir.path, 3), instanceOf(dir.path, 3), "--runs", "500", "--seed", "3",
                         "--samples", samples.string()});
    const Tool b = tool({"simulate", policyOf(dir.path, 3), instanceOf(dir.path, 3), "--runs", "500", "--seed", "3",
                         "--threads", "8"});
    // Only a writes samples and only b asks for 8 threads, so equal output shows that neither
    // option affects the summary.
    EXPECT_EQ(a.out, b.out);
    const Tool c = tool({"simulate", policyOf(dir.path, 3), instanceOf(dir.path, 3), "--runs", "500", "--seed", "4"});
    EXPECT_NE(a.out, c.out);
    const std::string csv = npvtest::readFile(samples);
    EXPECT_EQ(csv.rfind("run,npv,makespan\n1,", 0), 0u);
    // 500 runs and the header, each with its line end.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 501);
    // Wrong usage gives status 2, apart from the 1 for a refused file. A policy file and
    // --early-start exclude each other.
    EXPECT_EQ(tool({"simulate", instanceOf(dir.path, 3), "--runs", "5"}).status, 2);
    EXPECT_EQ(tool({"simulate", policyOf(dir.path, 3), instanceOf(dir.path, 3), "--early-start", "--runs", "5", "--seed", "1"}).status, 2);
}

}  // namespace
