// Fuzz target: the instance reader, then the action model and the network on
// whatever the reader accepts, with the network's invariants checked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "actions/actions.h"
#include "base/bits.h"
#include "base/stops.h"
#include "fuzz_input.h"
#include "network/network.h"
#include "reader/instance.h"

namespace {

// Networks beyond this size may hold exponentially many PTGs; they are real
// work, not faults, and would only slow the search down.
constexpr uint32_t kMaxFuzzedActivities = 18;

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "network invariant violated: %s\n", what);
    std::abort();
}

void checkNetwork(const npv::ProjectInstance& instance, const npv::PtgNetwork& network) {
    const uint32_t n = instance.ActivityCount;
    const auto& count = network.PtgCountByDepth;
    if (count.size() != n) violated("one count per depth");
    if (count[0] != 1 || count[1] != 1 || count[n - 1] != 1) violated("one PTG at depths 0, 1 and n-1");
    if (network.PtgFirst.size() != n + 1u) violated("one first number per depth and the end");
    uint32_t ptgs = 0;
    for (uint32_t d = 0; d < n; ++d) {
        if (network.PtgFirst[d] != ptgs) violated("numbers run depth after depth");
        for (uint32_t k = 0; k < count[d]; ++k)
            if (network.depthOf(ptgs + k) != d) violated("the depth of a number");
        ptgs += count[d];
    }
    if (network.PtgFirst[n] != ptgs || network.PtgIncoming.size() != ptgs) violated("one incoming count per PTG");
    std::vector<uint64_t> incoming(ptgs, 0);
    for (uint32_t d = 0; d < n; ++d) {
        if (network.PtgLinkStart[d].size() != count[d] + 1u || network.PtgLinkStart[d][0] != 0 ||
            network.PtgLinkTarget[d].size() != network.PtgLinkStart[d][count[d]])
            violated("link starts");
        for (uint32_t k = 0; k < count[d]; ++k) {
            const uint32_t first = network.PtgLinkStart[d][k];
            const uint32_t last = network.PtgLinkStart[d][k + 1];
            if (last < first) violated("link starts ascend");
            for (uint32_t i = first; i < last; ++i) {
                const uint32_t target = network.PtgLinkTarget[d][i];
                if (target >= ptgs || network.depthOf(target) <= d) violated("links lead to an existing deeper PTG");
                for (uint32_t j = first; j < i; ++j)
                    if (network.PtgLinkTarget[d][j] == target) violated("double link");
                ++incoming[target];
            }
        }
    }
    for (uint32_t g = 0; g < ptgs; ++g) {
        if (network.PtgIncoming[g] != incoming[g]) violated("incoming count");
        if (g > 0 && incoming[g] == 0) violated("every PTG but the root is reached");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = npvfuzz::fuzzInput(data, size);
    try {
        const npv::ProjectInstance instance = npv::parseInstanceText(text, "fuzz input");
        if (instance.ActivityCount <= kMaxFuzzedActivities)
            checkNetwork(instance, npv::buildPtgNetwork(instance, npv::buildActions(instance)));
    } catch (const npv::RunStop&) {
        // A refused file is the reader doing its job.
    } catch (const npv::InstanceStop&) {
        // So is an instance beyond the 16-bit counts.
    }
    return 0;
}
