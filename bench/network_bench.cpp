// Build rate of the PTG network: on an instance file (a large default-set
// instance) and on a long chain, beside the builder it replaced, in PTGs a
// second and peak bytes a PTG; and of the action model and network on
// random networks of the size of the large instances.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "base/bits.h"
#include "bench/resident.h"
#include "network/network.h"
#include "network/reference_network.h"
#include "reader/instance.h"

namespace {

using benchmem::resetPeakResident;
using benchmem::statusKb;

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
    const auto real = static_cast<uint32_t>(state.range(0));
    const auto window = static_cast<uint32_t>(state.range(1));
    const auto maxPreds = static_cast<uint32_t>(state.range(2));
    const npv::ProjectInstance instance =
        npv::parseInstanceText(randomInstance(real, window, maxPreds, 1000 + real + window), "random network");
    npv::ActionModel actions;
    npv::PtgNetwork network;
    uint64_t ptgs = 0, links = 0, widest = 0;
    for (auto _ : state) {
        actions = npv::buildActions(instance);
        network = npv::buildPtgNetwork(instance, actions);
        ptgs = links = widest = 0;
        for (size_t d = 0; d < network.PtgCountByDepth.size(); ++d) {
            ptgs += network.PtgCountByDepth[d];
            widest = std::max<uint64_t>(widest, network.PtgCountByDepth[d]);
            links += network.PtgLinkTarget[d].size();
        }
        benchmark::DoNotOptimize(network.PtgIncoming.data());
    }
    state.counters["PTGs"] = static_cast<double>(ptgs);
    state.counters["widestDepth"] = static_cast<double>(widest);
    state.counters["links"] = static_cast<double>(links);
    state.counters["mergeActions"] = actions.MergeActionCount;
    state.counters["PTGsPerSecond"] =
        benchmark::Counter(static_cast<double>(ptgs), benchmark::Counter::kIsIterationInvariantRate);
}

// Builds the network of `instance` and its action model with the
// production builder (range 0) on range(1) threads or the one it replaced
// (range 0 = 1, kept in the tests as the reference): PTGs a second, the
// build's peak resident bytes a PTG, and its CPU time over its wall time.
void measureBuild(benchmark::State& state, const npv::ProjectInstance& instance, const npv::ActionModel& actions,
                  uint32_t threads) {
    const bool reference = state.range(0) == 1;
    uint64_t ptgs = 0, links = 0;
    long peakKb = 0;
    npv::PtgNetwork network;
    for (auto _ : state) {
        state.PauseTiming();
        network = npv::PtgNetwork{};
        malloc_trim(0);
        const long baseKb = statusKb("VmRSS:");
        resetPeakResident();
        state.ResumeTiming();
        ptgs = links = 0;
        if (reference) {
            const reftest::ReferenceNetwork built = reftest::buildReferenceNetwork(instance, actions);
            state.PauseTiming();
            for (size_t d = 0; d < built.PtgCountByDepth.size(); ++d) {
                ptgs += built.PtgCountByDepth[d];
                links += built.PtgLinkIndex[d].size();
            }
        } else {
            network = npv::buildPtgNetwork(instance, actions, npv::NetworkSettings{threads});
            state.PauseTiming();
            for (size_t d = 0; d < network.PtgCountByDepth.size(); ++d) {
                ptgs += network.PtgCountByDepth[d];
                links += network.PtgLinkTarget[d].size();
            }
        }
        peakKb = std::max(peakKb, statusKb("VmHWM:") - baseKb);
        state.ResumeTiming();
    }
    state.counters["PTGs"] = static_cast<double>(ptgs);
    state.counters["links"] = static_cast<double>(links);
    state.counters["PTGsPerSecond"] =
        benchmark::Counter(static_cast<double>(ptgs), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakBytesPerPTG"] = 1024.0 * static_cast<double>(peakKb) / static_cast<double>(ptgs);
}

// The network of the instance file named by NPV_NETWORK_BENCH_FILE (a
// large default-set instance, say).
void BM_BuildNetworkOfFile(benchmark::State& state) {
    const char* file = std::getenv("NPV_NETWORK_BENCH_FILE");
    if (file == nullptr) {
        state.SkipWithError("set NPV_NETWORK_BENCH_FILE to an instance file");
        return;
    }
    const npv::ProjectInstance instance = npv::readInstanceFile(file);
    const npv::ActionModel actions = npv::buildActions(instance);
    measureBuild(state, instance, actions, static_cast<uint32_t>(state.range(1)));
    state.counters["mergeActions"] = actions.MergeActionCount;
}

// A chain of range(1) activities: one PTG a depth, n levels of expansion.
void BM_BuildLongChain(benchmark::State& state) {
    const auto real = static_cast<uint32_t>(state.range(1));
    const npv::ProjectInstance instance = npv::parseInstanceText(randomInstance(real, 1, 1, 7), "chain");
    measureBuild(state, instance, npv::buildActions(instance), 1);
}

// Production on 1, 8 and 15 threads, then the reference.
BENCHMARK(BM_BuildNetworkOfFile)
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({0, 15})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_BuildLongChain)->Args({0, 20000})->Args({1, 20000})->Unit(benchmark::kMillisecond);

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
