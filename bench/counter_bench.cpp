// Combinations counted per second: one PTG of 17 activities on its own, and
// the whole counter pass over a small network built around it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "combinations/counter.h"
#include "driver/batch.h"
#include "driver/bits.h"
#include "driver/instance.h"
#include "network/network.h"

namespace {

constexpr uint32_t kActivities = 17;

using LeaveSets = std::vector<std::vector<uint32_t>>;

// Leave sets as positions 0..16 of the PTG.
// Small, disjoint, spread over the list: 8 * 26 * 80 * 3^8 = 109,175,040.
const LeaveSets kSmallSets = {{1, 9}, {3, 10, 15}, {0, 5, 12, 16}};
// Three wide, overlapping ones: 128,545,352.
const LeaveSets kWideSets = {{0, 1, 2, 3, 4}, {3, 4, 5, 6, 7, 8, 9}, {8, 9, 10, 11, 12, 13, 14, 15, 16}};

npv::PtgLayout layoutOf(const LeaveSets& sets) {
    npv::PtgLayout layout;
    layout.activityList.assign(kActivities + 1, 0);
    layout.activityList[0] = kActivities;
    for (const auto& set : sets) {
        layout.leaveFlags.emplace_back(kActivities, 0);
        for (uint32_t p : set) layout.leaveFlags.back()[p] = 1;
        layout.leaveCount.push_back(static_cast<uint16_t>(set.size()));
    }
    return layout;
}

void countOnePtg(benchmark::State& state, const LeaveSets& sets) {
    const npv::PtgLayout layout = layoutOf(sets);
    npv::CounterWork work;
    uint64_t combinations = 0;
    for (auto _ : state) {
        const uint64_t count = npv::countPtgStates(layout, npv::kCombinationLimit, work);
        benchmark::DoNotOptimize(count);
        combinations += count;
    }
    state.counters["combinations"] = static_cast<double>(combinations / state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(combinations));
}

void BM_CountPtgSmallLeaveSets(benchmark::State& state) { countOnePtg(state, kSmallSets); }
void BM_CountPtgWideLeaveSets(benchmark::State& state) { countOnePtg(state, kWideSets); }

// Root {0} -> A {1..17} at depth 1 -> one PTG per leave set, A without that
// set, at depths 2, 3, 4 -> terminal {18} at depth 18. A also links to the
// terminal.
void installNetwork(const LeaveSets& sets) {
    if (npv::BitPositionTable.entryStart.empty()) npv::buildBitPositionTable();
    const uint32_t n = kActivities + 2;
    npv::Instance.ActivityCount = static_cast<uint16_t>(n);
    npv::Instance.WordsPerSet = 1;
    auto& t = npv::Network;
    t = npv::PtgNetworkTables{};
    t.PtgCountByDepth.assign(n, 0);
    t.PtgActivities.assign(1, std::vector<std::vector<uint32_t>>(n));
    t.PtgLinkStart.assign(n, {0});
    t.PtgLinkIndex.assign(n, {});
    t.PtgLinkDepth.assign(n, {});
    t.PtgLinkCounts.assign(n, {});
    auto addPtg = [&](uint32_t d, uint32_t word, std::vector<uint32_t> linkDepths, uint32_t incoming) {
        ++t.PtgCountByDepth[d];
        t.PtgActivities[0][d].push_back(word);
        for (uint32_t td : linkDepths) {
            t.PtgLinkDepth[d].push_back(td);
            t.PtgLinkIndex[d].push_back(0);
        }
        t.PtgLinkStart[d].push_back(static_cast<uint32_t>(t.PtgLinkIndex[d].size()));
        t.PtgLinkCounts[d].push_back({static_cast<uint32_t>(linkDepths.size()), incoming});
    };
    const uint32_t all = ((uint32_t{1} << kActivities) - 1u) << 1;  // activities 1..17
    std::vector<uint32_t> fromA;
    for (uint32_t i = 0; i < sets.size(); ++i) fromA.push_back(2 + i);
    fromA.push_back(n - 1);
    addPtg(0, 1u, {1}, 0);
    addPtg(1, all, fromA, 1);
    for (uint32_t i = 0; i < sets.size(); ++i) {
        uint32_t word = all;
        for (uint32_t p : sets[i]) word &= ~npv::kBit[p + 1];
        addPtg(2 + i, word, {n - 1}, 1);
    }
    addPtg(n - 1, npv::kBit[n - 1], {}, static_cast<uint32_t>(sets.size() + 1));
    t.PtgLinkCountsWork = t.PtgLinkCounts;
}

void countPass(benchmark::State& state, const LeaveSets& sets) {
    npv::Batch.MemoryLimitMB = 100000;
    uint64_t combinations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        installNetwork(sets);
        state.ResumeTiming();
        benchmark::DoNotOptimize(npv::countCombinationsWithLimit());
        for (const auto& row : npv::Combinations.CombinationCount)
            for (uint64_t count : row) combinations += count;
    }
    state.counters["combinations"] = static_cast<double>(combinations / state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(combinations));
}

void BM_CountPassSmallLeaveSets(benchmark::State& state) { countPass(state, kSmallSets); }

}  // namespace

BENCHMARK(BM_CountPtgSmallLeaveSets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountPtgWideLeaveSets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountPassSmallLeaveSets)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
