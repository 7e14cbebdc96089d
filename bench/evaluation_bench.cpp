// Rates of the expected-NPV evaluation: states evaluated and values read per
// second, on one thread and on all, on a wide PTG of 4.3 * 10^7 states, on
// networks of many PTGs (one an instance within the smallest limit it passes)
// and on a long chain; the cores kept busy; the bytes the evaluation held
// against the limit, and its peak resident memory against the memory
// check's 8 bytes per held state.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/bits.h"
#include "bench/resident.h"
#include "base/console.h"
#include "actions/actions.h"
#include "base/cpus.h"
#include "combinations/combinations.h"
#include "evaluation/evaluation.h"
#include "netgen/netgen.h"
#include "network/network.h"
#include "reader/instance.h"
#include "report/report.h"

namespace {

// Parallel chains between the dummies: `chains` chains of `length`
// activities. A PTG holds one activity of every chain; it moves on when a
// chain's current activity finishes, and to the end when every chain's last
// one has. Every PTG has `chains` activities.
struct Project {
    npv::ProjectInstance instance;
    npv::PtgNetwork network;
};

Project chainsProject(uint32_t chains, uint32_t length) {
    const uint32_t n = 2 + chains * length;
    const uint32_t words = (n + 31) / 32;
    Project out;
    npv::ProjectInstance& instance = out.instance;
    instance.ActivityCount = static_cast<uint16_t>(n);
    instance.WordsPerSet = static_cast<uint16_t>(words);
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> days(1, 10);
    std::uniform_int_distribution<int> money(-40, 100);  // whole amounts, as in the instance files
    instance.Duration.assign(n, 0.0);
    instance.Rate.assign(n, 0.0);
    instance.CashFlow.assign(n, 0.0);
    for (uint32_t a = 0; a < n; ++a) {
        if (a > 0 && a + 1 < n) {
            instance.Duration[a] = days(rng);
            instance.Rate[a] = 1.0 / instance.Duration[a];
        }
        instance.CashFlow[a] = money(rng);
    }

    using Ptg = npv::PtgOfLinks;
    std::vector<std::vector<Ptg>> depths(n);
    std::map<std::vector<uint32_t>, npv::PtgSlot> where;
    std::vector<uint32_t> at(chains, 0);
    for (;;) {
        uint32_t depth = 1;
        Ptg ptg;
        for (uint32_t i = 0; i < chains; ++i) {
            depth += at[i];
            ptg.activities.push_back(1 + i * length + at[i]);
        }
        where[at] = {depth, static_cast<uint32_t>(depths[depth].size())};
        depths[depth].push_back(ptg);
        uint32_t i = chains;
        while (i > 0 && at[i - 1] + 1 == length) at[--i] = 0;
        if (i == 0) break;
        ++at[i - 1];
    }
    depths[0].push_back({{0}, {{1, 0}}});
    depths[n - 1].push_back({{n - 1}, {}});
    for (const auto& [position, slot] : where) {
        Ptg& ptg = depths[slot.depth][slot.index];
        bool allLast = true;
        for (uint32_t i = 0; i < chains; ++i) {
            if (position[i] + 1 == length) continue;
            allLast = false;
            std::vector<uint32_t> next = position;
            ++next[i];
            ptg.links.push_back(where.at(next));
        }
        if (allLast) ptg.links.push_back({n - 1, 0});
    }

    out.network = npv::networkFromLinks(n, depths);
    return out;
}

using benchmem::resetPeakResident;
using benchmem::statusKb;

// Process CPU seconds so far (every thread's).
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Evaluates the loaded and counted instance on `threads` threads (0: every
// CPU the process may use) within `limitMB` (0: the smallest whole limit
// that passes the memory check), and reports the rates, the CPU time against
// the wall time, and the bytes held against the limit.
void measure(benchmark::State& state, const Project& project, const npv::StateCounts& counts, uint32_t threads,
             int64_t limitMB) {
    double combinations = 0.0;
    for (const auto& depth : counts.CombinationCount)
        for (const uint64_t count : depth) combinations += static_cast<double>(count);
    combinations -= 1.0;  // the terminal PTG's state is not evaluated
    const double memEffMB = npv::statesInMB(counts.PeakMemory);
    if (limitMB == 0) limitMB = static_cast<int64_t>(std::ceil(memEffMB));
    npv::EvaluationSettings settings;
    settings.threads = threads > 0 ? threads : npv::availableThreads();
    settings.memoryLimitBytes = static_cast<uint64_t>(limitMB) << 20;
    // The threads start before the clock does.
    npv::ThreadTeam team;
    team.start(settings.threads, settings.memoryLimitBytes, "evaluation");
    std::FILE* sink = std::fopen("/dev/null", "w");
    npv::Console = sink;
    long peakKb = 0;
    double lookups = 0.0, cpu = 0.0, wall = 0.0, peakHeld = 0.0;
    float npvValue = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        // Freed memory the allocator still holds would hide the evaluation's own.
        malloc_trim(0);
        const long baseKb = statusKb("VmRSS:");
        resetPeakResident();
        const double cpuBefore = processSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        state.ResumeTiming();
        const npv::Evaluation run = npv::evaluateExpectedNpv(project.instance, project.network, counts, settings, &team);
        state.PauseTiming();
        cpu += processSeconds() - cpuBefore;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        npvValue = run.npv;
        peakKb = statusKb("VmHWM:") - baseKb;
        lookups = static_cast<double>(run.lookups);
        peakHeld = static_cast<double>(run.peakBytes) / 1048576.0;
        state.ResumeTiming();
    }
    npv::Console = stdout;
    std::fclose(sink);
    state.counters["threads"] = settings.threads;
    state.counters["combinations"] = combinations;
    state.counters["states/s"] = benchmark::Counter(combinations, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["lookups/s"] = benchmark::Counter(lookups, benchmark::Counter::kIsIterationInvariantRate);
    // CPU time over wall time: the cores kept busy, spinning included.
    state.counters["busy"] = wall > 0 ? cpu / wall : 0.0;
    state.counters["peakHeld_MB"] = peakHeld;
    state.counters["limit_MB"] = static_cast<double>(limitMB);
    state.counters["memEff_MB"] = memEffMB;
    state.counters["peakRSS_MB"] = static_cast<double>(peakKb) / 1024.0;
    state.counters["npv"] = npvValue;
}

// Chains (range 0 chains of range 1 activities) on range(2) threads.
void evaluateChains(benchmark::State& state) {
    const Project project = chainsProject(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    measure(state, project, npv::countStates(project.instance, project.network, npv::megabytesInBytes(1 << 30)),
            static_cast<uint32_t>(state.range(2)), 1 << 30);
}

// An instance of many moderate PTGs, at the smallest whole limit that passes:
// the file NPV_BENCH_INSTANCE names (default set 1041, say), else instance
// 475 of the default set (2,106 PTGs of 1.9 * 10^5 states on average, up to
// 110 at one depth, 3.9 * 10^8 states), generated here. range(0): threads.
void evaluateInstance(benchmark::State& state) {
    const char* file = std::getenv("NPV_BENCH_INSTANCE");
    Project project;
    if (file != nullptr && *file != '\0') {
        project.instance = npv::readInstanceFile(file);
        state.SetLabel(file);
    } else {
        const netgen::Network generated = netgen::generateInstance(netgen::Options{}, 475);
        project.instance = npv::parseInstanceText(netgen::instanceText(generated), "default set 475");
        state.SetLabel("default set 475");
    }
    project.network = npv::buildPtgNetwork(project.instance, npv::buildActions(project.instance));
    measure(state, project, npv::countStates(project.instance, project.network, npv::megabytesInBytes(1 << 30)),
            static_cast<uint32_t>(state.range(0)), 0);
}

// The last argument: threads (0 for every CPU the process may use). Timed
// by the wall clock, since the CPU time sums over threads.
// 16 single activities: one PTG of 16 activities, 3^16 - 1 = 43,046,720 states.
BENCHMARK(evaluateChains)->Args({16, 1, 1})->Args({16, 1, 4})->Args({16, 1, 0})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
// 10 chains of 2: 1024 PTGs of 10 activities, 5^10 - 1 = 9,765,624 states,
// most of them in PTGs whose positions are their own leave sets.
BENCHMARK(evaluateChains)->Args({10, 2, 1})->Args({10, 2, 0})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
// Many moderate PTGs, within a tight limit.
BENCHMARK(evaluateInstance)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
// A long chain of small PTGs: 3 chains of 60, 216,000 PTGs of 3 activities.
BENCHMARK(evaluateChains)->Args({3, 60, 1})->Args({3, 60, 0})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
