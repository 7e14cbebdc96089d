// Rates of the expected-NPV evaluation: states evaluated and lookups per
// second on a network of about 10^7 combinations, lookups on tables of many
// chunks, and the evaluation's peak resident memory against the model's
// 8 bytes per held combination.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "combinations/combinations.h"
#include "driver/batch.h"
#include "driver/bits.h"
#include "driver/instance.h"
#include "evaluation/evaluation.h"
#include "network/network.h"
#include "report/report.h"

namespace {

// Parallel chains between the dummies: `chains` chains of `length`
// activities. A PTG holds one activity of every chain; it moves on when a
// chain's current activity finishes, and to the end when every chain's last
// one has. Every PTG has `chains` activities.
void installChains(uint32_t chains, uint32_t length) {
    const uint32_t n = 2 + chains * length;
    const uint32_t words = (n + 31) / 32;
    npv::buildBitPositionTable();
    npv::DiscountRate = 0.04;
    npv::Instance = npv::InstanceTables{};
    npv::Instance.ActivityCount = static_cast<uint16_t>(n);
    npv::Instance.WordsPerSet = static_cast<uint16_t>(words);
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> days(1, 10);
    std::uniform_real_distribution<double> money(-40.0, 100.0);
    npv::Instance.Duration.assign(n, 0.0);
    npv::Instance.Rate.assign(n, 0.0);
    npv::Instance.CashFlow.assign(n, 0.0);
    for (uint32_t a = 0; a < n; ++a) {
        if (a > 0 && a + 1 < n) {
            npv::Instance.Duration[a] = days(rng);
            npv::Instance.Rate[a] = 1.0 / npv::Instance.Duration[a];
        }
        npv::Instance.CashFlow[a] = money(rng);
    }

    struct Ptg {
        std::vector<uint32_t> activities;
        std::vector<std::pair<uint32_t, uint32_t>> links;
    };
    std::vector<std::vector<Ptg>> depths(n);
    std::map<std::vector<uint32_t>, std::pair<uint32_t, uint32_t>> where;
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
        Ptg& ptg = depths[slot.first][slot.second];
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

    auto& nw = npv::Network;
    nw = npv::PtgNetworkTables{};
    nw.PtgCountByDepth.assign(n, 0);
    nw.PtgActivities.assign(words, std::vector<std::vector<uint32_t>>(n));
    nw.PtgLinkStart.assign(n, {0});
    nw.PtgLinkIndex.assign(n, {});
    nw.PtgLinkDepth.assign(n, {});
    nw.PtgLinkCounts.assign(n, {});
    for (uint32_t d = 0; d < n; ++d) {
        nw.PtgCountByDepth[d] = static_cast<uint32_t>(depths[d].size());
        nw.PtgLinkCounts[d].assign(depths[d].size(), {0, 0});
        for (const Ptg& ptg : depths[d]) {
            for (uint32_t w = 0; w < words; ++w) nw.PtgActivities[w][d].push_back(0);
            for (uint32_t a : ptg.activities) nw.PtgActivities[a / 32][d].back() |= npv::kBit[a % 32];
            for (const auto& [td, tk] : ptg.links) {
                nw.PtgLinkDepth[d].push_back(td);
                nw.PtgLinkIndex[d].push_back(tk);
            }
            nw.PtgLinkStart[d].push_back(static_cast<uint32_t>(nw.PtgLinkIndex[d].size()));
        }
    }
    for (uint32_t d = 0; d < n; ++d) {
        for (uint32_t k = 0; k < depths[d].size(); ++k) {
            nw.PtgLinkCounts[d][k][0] = static_cast<uint32_t>(depths[d][k].links.size());
            for (const auto& [td, tk] : depths[d][k].links) ++nw.PtgLinkCounts[td][tk][1];
        }
    }
    nw.PtgLinkCountsWork = nw.PtgLinkCounts;
}

struct Workload {
    double combinations = 0.0;
    double lookups = 0.0;    // one per completion and per start subset
    double peakHeld = 0.0;   // combinations held at once under the release rule
};

// Counts every PTG's states through the enumeration, the lookups their
// evaluation makes, and the peak of combinations held.
Workload measureWorkload() {
    const uint32_t n = npv::Instance.ActivityCount;
    auto& counts = npv::Combinations.CombinationCount;
    counts.assign(n, {});
    counts[0] = {0};
    counts[n - 1] = {1};
    for (uint32_t d = 1; d + 1 < n; ++d) counts[d].assign(npv::Network.PtgCountByDepth[d], 0);
    npv::createEvaluationTables();
    Workload work;
    auto referrers = npv::Network.PtgLinkCounts;
    double held = 0.0;
    for (uint32_t d = n - 2; d >= 1 && d < n; --d) {
        for (uint32_t k = 0; k < npv::Network.PtgCountByDepth[d]; ++k) {
            npv::preparePtgWorkspace(d, k);
            const auto& ws = npv::Evaluation.workspace;
            uint64_t states = 0;
            npv::startEnumeration();
            do {
                ++states;
                uint32_t active = 0, idle = 0;
                for (uint8_t s : ws.status) {
                    active += s == npv::Active;
                    idle += s == npv::Idle;
                }
                work.lookups += active + static_cast<double>((uint64_t{1} << idle) - 1);
            } while (npv::nextState());
            counts[d][k] = states;
            work.combinations += static_cast<double>(states);
            held += static_cast<double>(states);
            const uint32_t first = npv::Network.PtgLinkStart[d][k];
            for (uint32_t j = 0; j < ws.links; ++j) {
                auto& r = referrers[npv::Network.PtgLinkDepth[d][first + j]][npv::Network.PtgLinkIndex[d][first + j]][1];
                if (r == 1) {
                    held -= static_cast<double>(counts[npv::Network.PtgLinkDepth[d][first + j]]
                                                      [npv::Network.PtgLinkIndex[d][first + j]]);
                } else {
                    --r;
                }
            }
            if (held > work.peakHeld) work.peakHeld = held;
        }
    }
    npv::releaseEvaluationTables();
    return work;
}

long statusKb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, len) == 0) kb = std::strtol(line + len + 1, nullptr, 10);
    }
    std::fclose(f);
    return kb;
}

// Resets the peak resident size so that VmHWM covers what follows.
void resetPeakResident() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

void evaluateChains(benchmark::State& state) {
    const uint32_t chains = static_cast<uint32_t>(state.range(0));
    const uint32_t length = static_cast<uint32_t>(state.range(1));
    installChains(chains, length);
    const Workload work = measureWorkload();
    const auto incoming = npv::Network.PtgLinkCounts;
    std::FILE* sink = std::fopen("/dev/null", "w");
    npv::Console = sink;
    long peakKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        npv::Network.PtgLinkCounts = incoming;
        // Freed memory the allocator still holds would hide the evaluation's own.
        malloc_trim(0);
        const long baseKb = statusKb("VmRSS:");
        resetPeakResident();
        state.ResumeTiming();
        npv::evaluateExpectedNpv();
        state.PauseTiming();
        peakKb = statusKb("VmHWM:") - baseKb;
        state.ResumeTiming();
    }
    npv::Console = stdout;
    std::fclose(sink);
    const double modelMB = work.peakHeld * 8.0 / 1048576.0;
    state.counters["combinations"] = work.combinations;
    state.counters["states/s"] = benchmark::Counter(work.combinations, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["lookups/s"] = benchmark::Counter(work.lookups, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakRSS_MB"] = static_cast<double>(peakKb) / 1024.0;
    state.counters["memEff_MB"] = modelMB;
    state.counters["npv"] = npv::ExpectedNpv;
}

// 10 chains of 2: 1024 PTGs of 10 activities, 5^10 - 1 = 9,765,624 combinations.
BENCHMARK(evaluateChains)->Args({10, 2})->Unit(benchmark::kSecond)->Iterations(1);
// 14 single activities: one PTG of 3^14 - 1 = 4,782,968 combinations in 73 chunks.
BENCHMARK(evaluateChains)->Args({14, 1})->Unit(benchmark::kSecond)->Iterations(1);

// Random lookups in one table of `chunks` full chunks.
void lookupInChunks(benchmark::State& state) {
    const uint64_t count = static_cast<uint64_t>(state.range(0)) * npv::kChunkEntries;
    npv::Evaluation.StateCodeTables.assign(1, std::vector<npv::StateCodeTable>(1));
    npv::Evaluation.StateValueTables.assign(1, std::vector<npv::StateValueTable>(1));
    npv::Combinations.CombinationCount = {{count}};
    npv::createStateTables(0, 0, count);
    auto& codes = npv::Evaluation.StateCodeTables[0][0];
    for (uint64_t k = 0; k < count; ++k) {
        codes.chunks[k / npv::kChunkEntries][k % npv::kChunkEntries] = static_cast<uint32_t>(2 * (count - 1 - k));
    }
    for (size_t c = 0; c < codes.chunks.size(); ++c) codes.firstCodes[c] = codes.chunks[c][0];
    std::mt19937 rng(1);
    std::uniform_int_distribution<uint64_t> pick(0, count - 1);
    std::vector<uint32_t> queries(1 << 16);
    for (auto& q : queries) q = static_cast<uint32_t>(2 * pick(rng));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(npv::cutProcedure(0, 0, queries[i]));
        i = (i + 1) & (queries.size() - 1);
    }
    state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    npv::releaseEvaluationTables();
}

BENCHMARK(lookupInChunks)->Arg(1)->Arg(73)->Arg(300);

}  // namespace

BENCHMARK_MAIN();
