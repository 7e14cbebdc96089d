// The early-start baseline against the optimal evaluation on instances of
// the default set (generated here): states, time and memory of each on
// instances of three sizes, and the state space of both summed over the
// first instances of the set.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "actions/actions.h"
#include "base/console.h"
#include "combinations/combinations.h"
#include "evaluation/early_start.h"
#include "evaluation/evaluation.h"
#include "netgen/netgen.h"
#include "network/network.h"
#include "reader/instance.h"

namespace {

struct Project {
    npv::ProjectInstance instance;
    npv::PtgNetwork network;
};

// The generated instance is written out as text and parsed back, so it comes through the reader's
// parser without a file on disk.
Project defaultSetInstance(int64_t number) {
    Project p;
    const netgen::Network generated = netgen::generateInstance(netgen::Options{}, number);
    p.instance = npv::parseInstanceText(netgen::instanceText(generated), "default set");
    p.network = npv::buildPtgNetwork(p.instance, npv::buildActions(p.instance));
    return p;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// range(0): the instance of the default set; both evaluations on one thread.
void earlyStartAgainstOptimal(benchmark::State& state) {
    // Generating, building and counting are done before the loop, so neither the benchmark's time
    // nor the two measured durations include them.
    const Project p = defaultSetInstance(state.range(0));
    const npv::StateCounts counts = npv::countStates(p.instance, p.network, uint64_t{1} << 40);
    // Left at its defaults; the baseline below takes its discount rate from here, so that npv and
    // npv_es are discounted alike.
    npv::EvaluationSettings settings;
    std::FILE* sink = std::fopen("/dev/null", "w");
    // Console is shared by the whole process: it must point back at stdout before the sink is
    // closed, or later output would go to a closed stream.
    npv::Console = sink;
    double optimalSeconds = 0.0, earlySeconds = 0.0;
    npv::EarlyStart es;
    npv::Evaluation optimal;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        optimal = npv::evaluateExpectedNpv(p.instance, p.network, counts, settings);
        optimalSeconds = secondsSince(t);
        t = std::chrono::steady_clock::now();
        es = npv::evaluateEarlyStart(p.instance, p.network, settings.discountRate, uint64_t{1} << 40);
        earlySeconds = secondsSince(t);
    }
    npv::Console = stdout;
    std::fclose(sink);
    // The count includes the two dummy activities, start and end: an ActivityCount of 32 is
    // labelled N 30.
    state.SetLabel("default set " + std::to_string(state.range(0)) + ", N " +
                   std::to_string(p.instance.ActivityCount - 2));
    state.counters["optimal_states"] = static_cast<double>(counts.CombinationTotal);
    state.counters["es_states"] = static_cast<double>(es.states);
    state.counters["state_ratio"] = static_cast<double>(counts.CombinationTotal) / static_cast<double>(es.states);
    state.counters["optimal_s"] = optimalSeconds;
    state.counters["es_s"] = earlySeconds;
    // PeakMemory counts states and needs converting to MB; the baseline's peak is already in
    // bytes, so a division is enough.
    state.counters["optimal_MB"] = npv::statesInMB(counts.PeakMemory);
    state.counters["es_MB"] = static_cast<double>(es.check.peakBytes) / npv::kBytesPerMB;
    state.counters["npv"] = optimal.npv;
    state.counters["npv_es"] = es.npv;
}

// The state spaces summed over instances 1 .. range(0) of the default set
// (counted, not evaluated, but for the baseline).
void stateSpaceOverTheSet(benchmark::State& state) {
    // The starting values lie outside any real ratio, so the first instance sets both smallest and
    // largest.
    double optimal = 0.0, early = 0.0, smallest = 1e300, largest = 0.0;
    for (auto _ : state) {
        for (int64_t i = 1; i <= state.range(0); ++i) {
            const Project p = defaultSetInstance(i);
            const npv::StateCounts counts = npv::countStates(p.instance, p.network, uint64_t{1} << 40);
            const npv::EarlyStart es = npv::evaluateEarlyStart(p.instance, p.network, 0.04, uint64_t{1} << 40);
            const double ratio = static_cast<double>(counts.CombinationTotal) / static_cast<double>(es.states);
            optimal += static_cast<double>(counts.CombinationTotal);
            early += static_cast<double>(es.states);
            smallest = ratio < smallest ? ratio : smallest;
            largest = ratio > largest ? ratio : largest;
        }
    }
    // The sums run on across iterations, so they are totals of the set only because the benchmark
    // is registered with one; the ratios would not change.
    state.counters["optimal_states"] = optimal;
    state.counters["es_states"] = early;
    // Large instances weigh most here: 100 states against 10 and 1000 against 20 give 1100 / 30,
    // about 36.7, while the single ratios are 10 and 50.
    state.counters["ratio_of_sums"] = optimal / early;
    state.counters["ratio_min"] = smallest;
    state.counters["ratio_max"] = largest;
}

}  // namespace

// The arguments are instance numbers here, but in the next registration 300 is how many instances
// are summed.
BENCHMARK(earlyStartAgainstOptimal)->Arg(100)->Arg(200)->Arg(300)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(stateSpaceOverTheSet)->Arg(300)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
