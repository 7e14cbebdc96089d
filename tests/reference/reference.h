// Brute-force state enumeration and expected-NPV programme over the project's
// states (F, A): F the finished activities, A the active ones. Written apart
// from the programs' code so that the tests have an independent answer.
#pragma once

#include <cstdint>

#include "support/support.h"

namespace npvref {

// Largest network (dummies included) the bitmask keys can take.
constexpr int kMaxActivities = 24;

// 1 + sum over the predecessor-closed finished sets F (start dummy in, not
// every real activity in) of 2^|eligible(F)|.
uint64_t bruteForceStateCount(const npvtest::Network& net);

// Optimal expected NPV at discount rate 0.04, computed in double precision.
double bruteForceExpectedNpv(const npvtest::Network& net);

struct BruteForceResult {
    double npv = 0.0;
    uint64_t statesVisited = 0;  // distinct (F, A) the programme reached, terminal included
};
BruteForceResult bruteForceEvaluate(const npvtest::Network& net);

}  // namespace npvref
