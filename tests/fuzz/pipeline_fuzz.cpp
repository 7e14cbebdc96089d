// Fuzz target: the whole pipeline on whatever small network the reader
// accepts. The combination count must equal the brute-force state count and
// the expected NPV the brute-force programme's within single precision.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/bits.h"
#include "base/stops.h"
#include "evaluation/evaluation.h"
#include "fuzz_input.h"
#include "reader/instance.h"
#include "reference/reference.h"
#include "support/pipeline.h"

namespace {

// The brute-force programme's states grow as 3^n; beyond this size a case
// is slow work, not a fault.
constexpr uint32_t kMaxEvaluatedActivities = 14;

// The network the reader accepted, in the form the test helpers take.
npvtest::Network acceptedNetwork(const npv::ProjectInstance& in) {
    npvtest::Network net;
    net.duration = in.Duration;
    net.cashFlow = in.CashFlow;
    net.successors.assign(in.ActivityCount, {});
    for (uint32_t i = 0; i < in.ActivityCount; ++i)
        for (uint32_t j = i + 1; j < in.ActivityCount; ++j)
            if (in.Precedence.has(i, j)) net.successors[i].push_back(static_cast<int>(j));
    return net;
}

[[noreturn]] void disagree(const char* what, double got, double expected, const npvtest::Network& net) {
    std::fprintf(stderr, "pipeline disagrees with the brute-force programme on the %s: %.9g, expected %.9g\n%s", what,
                 got, expected, npvtest::instanceText(net).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = npvfuzz::fuzzInput(data, size);
    npvtest::Network net;
    try {
        const npv::ProjectInstance instance = npv::parseInstanceText(text, "fuzz input");
        if (instance.ActivityCount > kMaxEvaluatedActivities) return 0;
        net = acceptedNetwork(instance);
    } catch (const npv::RunStop&) {
        return 0;  // a refused file is the reader doing its job
    }
    const npvtest::PipelineResult result = npvtest::runPipeline(net);
    const uint64_t states = npvref::bruteForceStateCount(net);
    if (result.combinations != states)
        disagree("combination count", static_cast<double>(result.combinations), static_cast<double>(states), net);
    if (result.memoryFits != 1) disagree("memory check", result.memoryFits, 1, net);
    // Every value is stored in single precision along the programme's
    // paths: allow for that relative to the sizes of the cash flows.
    const double expected = npvref::bruteForceEvaluate(net).npv;
    double scale = 1.0;
    for (const double c : net.cashFlow) scale += std::fabs(c);
    if (!(std::fabs(result.npv - expected) <= 2e-6 * scale * static_cast<double>(net.duration.size())))
        disagree("expected NPV", result.npv, expected, net);
    return 0;
}
