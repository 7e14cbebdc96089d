// Deep networks: reading a chain (precedence bit sets and their closure)
// and building its action model and network, in activities per second. A
// rate that falls as n grows shows the cost per activity growing with n.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "actions/actions.h"
#include "base/bits.h"
#include "driver/batch.h"
#include "driver/batch_loop.h"
#include "network/network.h"
#include "reader/instance.h"

namespace {

std::string chainInstance(uint32_t n) {
    std::ostringstream text;
    text << n << "\n";
    for (uint32_t a = 0; a < n; ++a) {
        const bool dummy = a == 0 || a == n - 1;
        text << (dummy ? 0 : 2) << " 1 " << (a + 1 < n ? 1 : 0);
        if (a + 1 < n) text << " " << a + 2;
        text << "\n";
    }
    return text.str();
}

void BM_ReadChain(benchmark::State& state) {
    npv::Batch.QuietFlag = true;
    const auto n = static_cast<uint32_t>(state.range(0));
    const std::string text = chainInstance(n);
    for (auto _ : state) {
        npv::parseInstanceText(text, "chain");
        benchmark::DoNotOptimize(npv::Instance.Transitive.bits.data());
    }
    npv::releaseInstance();
    state.counters["activitiesPerSecond"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BuildChainNetwork(benchmark::State& state) {
    npv::buildBitPositionTable();
    npv::Batch.QuietFlag = true;
    const auto n = static_cast<uint32_t>(state.range(0));
    npv::parseInstanceText(chainInstance(n), "chain");
    for (auto _ : state) {
        npv::buildActions();
        npv::Network = npv::buildPtgNetwork(npv::Instance, npv::Actions);
        benchmark::DoNotOptimize(npv::Network.PtgLinkCounts.data());
    }
    npv::releaseInstance();
    state.counters["activitiesPerSecond"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ReadChain)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildChainNetwork)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
