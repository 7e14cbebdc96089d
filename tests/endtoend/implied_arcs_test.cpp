// A project and the same project written with implied arcs (arcs that other
// arcs imply) give the same console block and the same row, run as the
// programs run: the reader drops the implied arcs, so nothing after it sees
// them. Among the cases, the complete order of 32 activities with every arc
// listed and a chain whose dummies are linked to every activity, which
// used to take gigabytes or stop with "Too many merge actions".
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "actions/test_networks.h"
#include "base/stops.h"
#include "netgen/netgen.h"
#include "support/generated.h"
#include "support/implied_arcs.h"
#include "support/support.h"

namespace {

using npvtest::Network;

Network chain(int real) {
    Network net;
    const int n = real + 2;
    for (int i = 0; i < n; ++i) {
        net.duration.push_back(i == 0 || i == n - 1 ? 0 : 1 + i % 4);
        net.cashFlow.push_back(i + 1 < n ? 10 - 3 * (i % 5) : 400);
        net.successors.push_back(i + 1 < n ? std::vector<int>{i + 1} : std::vector<int>{});
    }
    return net;
}

std::vector<Network> projects() {
    std::vector<Network> nets = {chain(1), chain(18), chain(32)};
    // Six activities side by side.
    nets.push_back(npvtest::networkFromPreds({{}, {0}, {0}, {0}, {0}, {0}, {0}, {1, 2, 3, 4, 5, 6}}));
    // Nested merges.
    nets.push_back(npvtest::networkFromPreds({{}, {0}, {0}, {0}, {1, 2}, {2, 3}, {4}, {4, 5}, {6, 7}}));
    for (int k = 0; k < 4; ++k) {
        netgen::NetworkParams params;
        params.realActivities = 9 + 2 * k;
        params.orderStrength = 0.3 + 0.15 * k;
        nets.push_back(npvtest::fromGenerated(netgen::generateNetwork(100 + static_cast<uint64_t>(k), params)));
    }
    std::mt19937 rng(2026);
    for (int k = 0; k < 3; ++k) nets.push_back(npvtest::networkFromPreds(npvtest::randomPreds(rng, 10 + 2 * k, 3)));
    for (Network& net : nets) {
        if (net.cashFlow.back() != 0.0) continue;
        for (size_t i = 0; i < net.cashFlow.size(); ++i) net.cashFlow[i] = static_cast<double>(i % 7) * 5.0 - 10.0;
        net.cashFlow.back() = 300.0;
    }
    return nets;
}

// The console with every time shown as "t".
std::string withoutTimes(const std::string& text) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t next = std::string::npos, length = 0;
        for (const std::string label : {"T_UDC(sec)[", "T_NPV(sec)[", "TIME(sec)["}) {
            const size_t at = text.find(label, pos);
            if (at < next) {
                next = at;
                length = label.size();
            }
        }
        if (next == std::string::npos) return out + text.substr(pos);
        out += text.substr(pos, next + length - pos);
        out += 't';
        pos = text.find(']', next + length);
    }
}

// The rows of Results.csv with the three time fields (16, 17, 19) blanked.
std::string rowsWithoutTimes(const std::string& csv) {
    std::string out;
    size_t start = 0;
    while (start < csv.size()) {
        const size_t end = csv.find('\n', start);
        std::string line = csv.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? csv.size() : end + 1;
        size_t field = 1, pos = 0;
        std::string masked;
        while (pos <= line.size()) {
            const size_t comma = line.find(',', pos);
            const std::string value = line.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            masked += field == 16 || field == 17 || field == 19 ? std::string("t") : value;
            if (comma == std::string::npos) break;
            masked += ',';
            pos = comma + 1;
            ++field;
        }
        out += masked + "\n";
    }
    return out;
}

struct Outcome {
    std::string console;
    std::string rows;
};

Outcome runAll(const std::vector<Network>& nets, const char* program) {
    npvtest::TempDir dir;
    for (size_t i = 0; i < nets.size(); ++i) npvtest::writeInstance(dir.path, static_cast<int>(i) + 1, nets[i]);
    const auto run =
        npvtest::runProgram(program, {"--last", std::to_string(nets.size())}, dir.path, "4096\n1\n");
    EXPECT_EQ(run.exitCode, npv::kExitEndOfBatch) << run.err;
    return {withoutTimes(run.out), rowsWithoutTimes(npvtest::readFile(dir.path / "Results.csv"))};
}

TEST(ImpliedArcs, SameConsoleBlockAndRowAsTheProjectWithout) {
    const std::vector<Network> base = projects();
    std::mt19937 rng(7);
    std::vector<Network> closure, some, dummies;
    for (const Network& net : base) {
        closure.push_back(npvtest::withClosure(net));
        some.push_back(npvtest::withSomeImpliedArcs(net, rng, 0.3));
        dummies.push_back(npvtest::withDummiesLinkedToAll(net));
    }
    ASSERT_EQ(closure[2].successors[0].size(), 33u);  // the complete order of 32
    for (const char* program : {NPVEVAL_PATH, NETPROFILE_PATH}) {
        const Outcome expected = runAll(base, program);
        ASSERT_NE(expected.rows.find("\n32, 3,"), std::string::npos) << expected.rows;
        for (const auto& [name, form] :
             std::vector<std::pair<const char*, const std::vector<Network>*>>{
                 {"closure", &closure}, {"some implied arcs", &some}, {"dummies linked to all", &dummies}}) {
            const Outcome got = runAll(*form, program);
            EXPECT_EQ(got.console, expected.console) << program << ", " << name;
            EXPECT_EQ(got.rows, expected.rows) << program << ", " << name;
        }
    }
}

}  // namespace
