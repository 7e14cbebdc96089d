// Combinations counted per second (the count divided by the time): one PTG
// of 17 activities on its own, by the sweep and by the per-combination walk
// it replaced, side by side; PTGs of 20 to 30 activities; and the whole
// counter pass over a small network built around the 17. Beside the rate,
// the sweep's states (the walk's finished patterns) gone through per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/bits.h"
#include "combinations/counter.h"
#include "combinations/reference_counter.h"
#include "network/network.h"
#include "reader/instance.h"

namespace {

constexpr uint32_t kActivities = 17;

using LeaveSets = std::vector<std::vector<uint32_t>>;

// Leave sets as positions 0..16 of the PTG.
// Small, disjoint, spread over the list: 8 * 26 * 80 * 3^8 = 109,175,040.
const LeaveSets kSmallSets = {{1, 9}, {3, 10, 15}, {0, 5, 12, 16}};
// Three wide, overlapping ones: 128,545,352.
const LeaveSets kWideSets = {{0, 1, 2, 3, 4}, {3, 4, 5, 6, 7, 8, 9}, {8, 9, 10, 11, 12, 13, 14, 15, 16}};

npv::PtgLayout layoutOf(const LeaveSets& sets, uint32_t r = kActivities) {
    npv::PtgLayout layout;
    layout.activityList.assign(r + 1, 0);
    layout.activityList[0] = static_cast<uint16_t>(r);
    layout.leaveWords = (r + 63u) / 64u;
    for (const auto& set : sets) {
        const size_t at = layout.leaveFlags.size();
        layout.leaveFlags.resize(at + layout.leaveWords, 0);
        for (uint32_t p : set) layout.leaveFlags[at + p / 64u] |= uint64_t{1} << (p % 64u);
        layout.leaveCount.push_back(static_cast<uint16_t>(set.size()));
    }
    return layout;
}

// Overlapping neighbours, as where activity classes share predecessors:
// {0..3}, {2..5}, {4..7}, ... over r positions, and one set of all of them.
LeaveSets chainSets(uint32_t r) {
    LeaveSets sets;
    for (uint32_t first = 0; first + 3 < r; first += 2) sets.push_back({first, first + 1, first + 2, first + 3});
    sets.emplace_back();
    for (uint32_t p = 0; p < r; ++p) sets.back().push_back(p);
    return sets;
}

// Sets of 1 to 3 members and a few wide ones, spread over r positions.
LeaveSets mixedSets(uint32_t r) {
    LeaveSets sets;
    for (uint32_t p = 0; p + 2 < r; p += 3) sets.push_back({p, (p * 7 + 1) % r});
    for (uint32_t p = 1; p < r; p += 5) sets.push_back({p});
    sets.push_back({0, r / 3, r / 2, r - 1});
    sets.push_back({1, 2, r / 4, r - 2});
    return sets;
}

// Sums in double: 10^5 iterations of a count of 10^14 pass 2^64.
void report(benchmark::State& state, double combinations, uint64_t visited, const char* visitedName) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["combinations"] = combinations / iterations;
    state.counters["combinations/s"] = benchmark::Counter(combinations, benchmark::Counter::kIsRate);
    if (visitedName != nullptr)
        state.counters[visitedName] = benchmark::Counter(static_cast<double>(visited), benchmark::Counter::kIsRate);
}

void countOnePtg(benchmark::State& state, const LeaveSets& sets, uint32_t r = kActivities) {
    const npv::PtgLayout layout = layoutOf(sets, r);
    npv::CounterWork work;
    double combinations = 0;
    uint64_t visited = 0;
    for (auto _ : state) {
        const uint64_t count = npv::countPtgStates(layout, npv::kNoCountStop, work);
        benchmark::DoNotOptimize(count);
        combinations += static_cast<double>(count);
        visited += work.sweepStates;
    }
    report(state, combinations, visited, "sweep states/s");
}

void walkOnePtg(benchmark::State& state, const LeaveSets& sets, uint32_t r = kActivities) {
    const npv::PtgLayout layout = layoutOf(sets, r);
    npvwalk::WalkWork work;
    double combinations = 0;
    uint64_t visited = 0;
    for (auto _ : state) {
        const uint64_t count = npvwalk::walkPtgStates(layout, npv::kNoCountStop, work);
        benchmark::DoNotOptimize(count);
        combinations += static_cast<double>(count);
        visited += work.patterns;
    }
    report(state, combinations, visited, "patterns/s");
}

void BM_CountPtgSmallLeaveSets(benchmark::State& state) { countOnePtg(state, kSmallSets); }
void BM_WalkPtgSmallLeaveSets(benchmark::State& state) { walkOnePtg(state, kSmallSets); }
void BM_CountPtgWideLeaveSets(benchmark::State& state) { countOnePtg(state, kWideSets); }
void BM_WalkPtgWideLeaveSets(benchmark::State& state) { walkOnePtg(state, kWideSets); }

// Argument: r. The walk goes through 3^20 states at most at r = 20 only.
void BM_CountPtgChain(benchmark::State& state) {
    const uint32_t r = static_cast<uint32_t>(state.range(0));
    countOnePtg(state, chainSets(r), r);
}
void BM_WalkPtgChain(benchmark::State& state) {
    const uint32_t r = static_cast<uint32_t>(state.range(0));
    walkOnePtg(state, chainSets(r), r);
}
void BM_CountPtgMixed(benchmark::State& state) {
    const uint32_t r = static_cast<uint32_t>(state.range(0));
    countOnePtg(state, mixedSets(r), r);
}
void BM_WalkPtgMixed(benchmark::State& state) {
    const uint32_t r = static_cast<uint32_t>(state.range(0));
    walkOnePtg(state, mixedSets(r), r);
}

// Root {0} -> A {1..17} at depth 1 -> one PTG per leave set, A without that
// set, at depths 2, 3, 4 -> terminal {18} at depth 18. A also links to the
// terminal. The instance holds the count and words alone: all the counter reads.
struct CountedNetwork {
    npv::ProjectInstance instance;
    npv::PtgNetwork network;
};

CountedNetwork networkOf(const LeaveSets& sets) {
    const uint32_t n = kActivities + 2;
    CountedNetwork out;
    out.instance.ActivityCount = static_cast<uint16_t>(n);
    out.instance.WordsPerSet = 1;
    // A PTG's links are (depth, 0): every depth holds one PTG.
    std::vector<std::vector<npv::PtgOfLinks>> depths(n);
    auto addPtg = [&](uint32_t d, uint32_t word, std::vector<uint32_t> linkDepths) {
        npv::PtgOfLinks ptg;
        for (uint32_t a = 0; a < 32; ++a)
            if (word & npv::kBit[a]) ptg.activities.push_back(a);
        for (uint32_t td : linkDepths) ptg.links.emplace_back(td, 0);
        depths[d].push_back(ptg);
    };
    const uint32_t all = ((uint32_t{1} << kActivities) - 1u) << 1;  // activities 1..17
    std::vector<uint32_t> fromA;
    for (uint32_t i = 0; i < sets.size(); ++i) fromA.push_back(2 + i);
    fromA.push_back(n - 1);
    addPtg(0, 1u, {1});
    addPtg(1, all, fromA);
    for (uint32_t i = 0; i < sets.size(); ++i) {
        uint32_t word = all;
        for (uint32_t p : sets[i]) word &= ~npv::kBit[p + 1];
        addPtg(2 + i, word, {n - 1});
    }
    addPtg(n - 1, npv::kBit[n - 1], {});
    out.network = npv::networkFromLinks(n, depths);
    return out;
}

// The pass counts down a copy of its own: one network serves every iteration.
void countPass(benchmark::State& state, const LeaveSets& sets) {
    const CountedNetwork net = networkOf(sets);
    double combinations = 0;
    for (auto _ : state) {
        const npv::StateCounts counts = npv::countStatesProfiling(net.instance, net.network, npv::megabytesInBytes(100000));
        for (const auto& row : counts.CombinationCount)
            for (uint64_t count : row) combinations += static_cast<double>(count);
    }
    report(state, combinations, 0, nullptr);
}

void BM_CountPassSmallLeaveSets(benchmark::State& state) { countPass(state, kSmallSets); }

}  // namespace

BENCHMARK(BM_CountPtgSmallLeaveSets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkPtgSmallLeaveSets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountPtgWideLeaveSets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkPtgWideLeaveSets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountPtgChain)->Arg(17)->Arg(20)->Arg(25)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkPtgChain)->Arg(17)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountPtgMixed)->Arg(17)->Arg(20)->Arg(25)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkPtgMixed)->Arg(17)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountPassSmallLeaveSets)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
