// A chain of a few thousand activities through the whole pipeline, against
// the closed form of its expected NPV.
#include <gtest/gtest.h>

#include <cmath>

#include "support/pipeline.h"

namespace {

TEST(LongChain, WholePipelineAgreesWithTheClosedForm) {
    const int real = 3000;
    const int n = real + 2;
    npvtest::Network net;
    for (int i = 0; i < n; ++i) {
        const bool dummy = i == 0 || i == n - 1;
        net.duration.push_back(dummy ? 0.0 : 0.25 * (1 + i % 7));
        net.cashFlow.push_back(i == 0 ? 0.0 : i == n - 1 ? 500.0 : (i % 3 == 0 ? -20.0 : 15.0) + i % 5);
        net.successors.push_back(i + 1 < n ? std::vector<int>{i + 1} : std::vector<int>{});
    }
    // Activity k starts when k - 1 finishes: its cash flow is discounted by
    // E[exp(-r T)] = rate / (rate + r) for each exponential duration before it.
    double expected = 0.0;
    double discount = 1.0;
    for (int k = 1; k < n; ++k) {
        expected += net.cashFlow[k] * discount;
        if (k < n - 1) discount *= (1.0 / net.duration[k]) / (1.0 / net.duration[k] + 0.04);
    }
    const auto result = npvtest::runPipeline(net);
    EXPECT_EQ(result.ptgs, static_cast<uint64_t>(n));
    EXPECT_EQ(result.links, static_cast<uint64_t>(n - 1));
    // One combination at the root and the terminal PTG, two (the activity
    // idle or active) at every PTG between.
    EXPECT_EQ(result.combinations, static_cast<uint64_t>(2 * n - 3));
    ASSERT_EQ(result.memoryFits, 1);
    // Single precision along 3000 steps.
    EXPECT_NEAR(result.npv, expected, 1e-4 * (1.0 + std::fabs(expected)));
}

}  // namespace
