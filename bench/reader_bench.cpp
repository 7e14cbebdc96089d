// The reader: text in memory and files read a block at a time, in activities
// and bytes a second, and building a chain's action model and network. A
// rate that falls as n grows shows the cost per activity growing with n.
//
// The files: a chain (one successor each), and a complete order written with
// every implied arc (each activity lists all activities above it, the
// transitive closure of a chain), the largest file a network of that many
// activities can have.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "actions/actions.h"
#include "base/bits.h"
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

std::string completeOrderInstance(uint32_t n) {
    std::ostringstream text;
    text << n << "\n";
    for (uint32_t a = 0; a < n; ++a) {
        const bool dummy = a == 0 || a == n - 1;
        text << (dummy ? 0 : 2) << " 1 " << n - 1 - a;
        for (uint32_t s = a + 2; s <= n; ++s) text << " " << s;
        text << "\n";
    }
    return text.str();
}

// A folder of the benchmark's files, removed at the end.
struct BenchFiles {
    std::filesystem::path dir;
    BenchFiles() {
        std::string name = (std::filesystem::temp_directory_path() / "reader-bench-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        dir = name;
    }
    ~BenchFiles() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string write(const std::string& name, const std::string& text) const {
        const std::filesystem::path file = dir / name;
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }
};

const BenchFiles& files() {
    static const BenchFiles f;
    return f;
}

void BM_ReadChainText(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    const std::string text = chainInstance(n);
    for (auto _ : state) {
        const npv::ProjectInstance instance = npv::parseInstanceText(text, "chain");
        benchmark::DoNotOptimize(instance.Transitive.bits.data());
    }
    state.counters["activitiesPerSecond"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

void readFile(benchmark::State& state, const std::string& text) {
    const auto n = static_cast<uint32_t>(state.range(0));
    const std::string path = files().write("Pat" + std::to_string(n) + ".dat", text);
    for (auto _ : state) {
        const npv::ProjectInstance instance = npv::readInstanceFile(path);
        benchmark::DoNotOptimize(instance.Transitive.bits.data());
    }
    std::filesystem::remove(path);
    state.counters["activitiesPerSecond"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ReadChainFile(benchmark::State& state) { readFile(state, chainInstance(static_cast<uint32_t>(state.range(0)))); }

void BM_ReadCompleteOrderFile(benchmark::State& state) {
    readFile(state, completeOrderInstance(static_cast<uint32_t>(state.range(0))));
}

void BM_BuildChainNetwork(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    const npv::ProjectInstance instance = npv::parseInstanceText(chainInstance(n), "chain");
    npv::ActionModel actions;
    npv::PtgNetwork network;
    for (auto _ : state) {
        actions = npv::buildActions(instance);
        network = npv::buildPtgNetwork(instance, actions);
        benchmark::DoNotOptimize(network.PtgIncoming.data());
    }
    state.counters["activitiesPerSecond"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ReadChainText)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadChainFile)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCompleteOrderFile)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildChainNetwork)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
