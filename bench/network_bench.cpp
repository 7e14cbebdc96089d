// Build rate of the action model and the PTG network on random project
// networks of the size of the large instances.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "base/bits.h"
#include "driver/batch.h"
#include "network/network.h"
#include "reader/instance.h"

namespace {

// `real` activities between the dummies; each draws one to `maxPreds`
// predecessors among the `window` activities before it, so the window
// sets how wide the network runs.
std::string randomInstance(uint32_t real, uint32_t window, uint32_t maxPreds, uint32_t seed) {
    std::mt19937 rng(seed);
    const uint32_t n = real + 2;
    std::vector<std::set<uint32_t>> successors(n);
    std::vector<uint8_t> hasPredecessor(n, 0);
    for (uint32_t a = 1; a <= real; ++a) {
        const uint32_t lowest = a > window ? a - window : 0;
        const uint32_t k = 1 + rng() % maxPreds;
        for (uint32_t t = 0; t < k; ++t) {
            const uint32_t p = lowest + rng() % (a - lowest);
            successors[p].insert(a);
        }
    }
    for (uint32_t a = 1; a <= real; ++a)
        if (successors[a].empty()) successors[a].insert(n - 1);
    std::ostringstream text;
    text << n << "\n";
    for (uint32_t a = 0; a < n; ++a) {
        const bool dummy = a == 0 || a == n - 1;
        text << (dummy ? 0 : 1 + rng() % 10) << " 0 " << successors[a].size();
        for (uint32_t s : successors[a]) text << " " << s + 1;
        text << "\n";
    }
    return text.str();
}

void BM_BuildActionsAndNetwork(benchmark::State& state) {
    npv::buildBitPositionTable();
    npv::Batch.QuietFlag = true;
    const auto real = static_cast<uint32_t>(state.range(0));
    const auto window = static_cast<uint32_t>(state.range(1));
    const auto maxPreds = static_cast<uint32_t>(state.range(2));
    npv::Instance = npv::parseInstanceText(randomInstance(real, window, maxPreds, 1000 + real + window), "random network");
    uint64_t ptgs = 0, links = 0, widest = 0;
    for (auto _ : state) {
        npv::Actions = npv::buildActions(npv::Instance);
        npv::buildPtgNetwork();
        ptgs = links = widest = 0;
        for (size_t d = 0; d < npv::Network.PtgCountByDepth.size(); ++d) {
            ptgs += npv::Network.PtgCountByDepth[d];
            widest = std::max<uint64_t>(widest, npv::Network.PtgCountByDepth[d]);
            links += npv::Network.PtgLinkIndex[d].size();
        }
        benchmark::DoNotOptimize(npv::Network.PtgLinkCounts.data());
    }
    state.counters["PTGs"] = static_cast<double>(ptgs);
    state.counters["widestDepth"] = static_cast<double>(widest);
    state.counters["links"] = static_cast<double>(links);
    state.counters["mergeActions"] = npv::Actions.MergeActionCount;
    state.counters["PTGsPerSecond"] =
        benchmark::Counter(static_cast<double>(ptgs), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_BuildActionsAndNetwork)
    ->Args({60, 10, 3})
    ->Args({90, 8, 3})
    ->Args({120, 6, 3})
    ->Args({120, 13, 3})
    ->Args({120, 16, 3})
    ->Args({120, 20, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
