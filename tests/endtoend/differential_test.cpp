// Whole pipeline against the brute-force programme on many small random
// networks. NPV_DIFFERENTIAL_NETWORKS sets how many (default 300).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "netgen/netgen.h"
#include "reference/reference.h"
#include "support/generated.h"
#include "support/pipeline.h"

namespace {

using npvtest::Network;

int networkCount() {
    const char* v = std::getenv("NPV_DIFFERENTIAL_NETWORKS");
    return v != nullptr ? std::max(1, std::atoi(v)) : 300;
}

// A random DAG that keeps its redundant (transitively implied) arcs, which
// the generator never writes but the reader accepts.
Network rawNetwork(netgen::Random& rng, int real) {
    const int n = real + 2;
    const double density = netgen::randomUnit(rng);
    Network net;
    net.successors.assign(n, {});
    std::vector<int> preds(n, 0);
    for (int i = 1; i <= real; ++i)
        for (int j = i + 1; j <= real; ++j)
            if (netgen::randomUnit(rng) < density * 0.6) {
                net.successors[i].push_back(j);
                ++preds[j];
            }
    for (int i = 1; i <= real; ++i) {
        if (preds[i] == 0) net.successors[0].push_back(i);
        if (net.successors[i].empty()) net.successors[i].push_back(n - 1);
    }
    for (int i = 1; i <= real; ++i) {
        // Now and then an arc from the start dummy that another path implies.
        if (preds[i] > 0 && netgen::randomInRange(rng, 0, 5) == 0) net.successors[0].push_back(i);
    }
    std::sort(net.successors[0].begin(), net.successors[0].end());
    for (int i = 0; i < n; ++i) {
        const bool dummy = i == 0 || i == n - 1;
        // Dummies may carry a duration; it is never used as a rate.
        net.duration.push_back(dummy ? static_cast<double>(netgen::randomInRange(rng, 0, 1) * 3)
                                     : static_cast<double>(netgen::randomInRange(rng, 1, 12)) / 2.0);
        net.cashFlow.push_back(static_cast<double>(netgen::randomInRange(rng, -80, 60)));
        if (!net.successors[i].empty() && netgen::randomInRange(rng, 0, 7) == 0)
            net.successors[i].push_back(net.successors[i].front());  // listed twice
    }
    net.cashFlow[n - 1] = static_cast<double>(netgen::randomInRange(rng, 0, 400));
    return net;
}

Network randomCase(uint64_t seed, std::string& label) {
    netgen::Random rng{seed * 0x9E3779B97F4A7C15ull + 17};
    const int real = static_cast<int>(netgen::randomInRange(rng, 1, 10));
    if (seed % 3 == 2) {
        label = "raw dag of " + std::to_string(real);
        return rawNetwork(rng, real);
    }
    netgen::NetworkParams params;
    params.realActivities = real;
    params.orderStrength = 0.1 + 0.8 * netgen::randomUnit(rng);
    params.cashLo = -100;
    params.cashHi = 100;
    params.finalPayment = netgen::randomInRange(rng, 0, 600);
    params.duplicateSuccessors = seed % 4 == 1;
    label = "generated network of " + std::to_string(real) + " at order strength " + std::to_string(params.orderStrength);
    return npvtest::fromGenerated(netgen::generateNetwork(rng, params));
}

TEST(Differential, CountsAndExpectedNpvAgreeWithBruteForce) {
    const int count = networkCount();
    int evaluated = 0;
    for (int i = 0; i < count; ++i) {
        std::string label;
        const Network net = randomCase(static_cast<uint64_t>(i), label);
        const auto result = npvtest::runPipeline(net);
        const auto reference = npvref::bruteForceEvaluate(net);
        ASSERT_EQ(result.combinations, npvref::bruteForceStateCount(net)) << "case " << i << ": " << label << "\n"
                                                                          << npvtest::instanceText(net);
        ASSERT_EQ(result.memoryFits, 1) << "case " << i;
        // Values are stored in single precision along every path of the
        // programme; allow for that relative to the sizes of the cash flows.
        double scale = 1.0;
        for (double c : net.cashFlow) scale += std::fabs(c);
        EXPECT_NEAR(result.npv, reference.npv, 2e-6 * scale * static_cast<double>(net.duration.size()))
            << "case " << i << ": " << label << "\n"
            << npvtest::instanceText(net);
        ++evaluated;
    }
    EXPECT_EQ(evaluated, count);
}

}  // namespace
