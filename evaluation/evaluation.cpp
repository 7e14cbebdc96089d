#include "evaluation/evaluation.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/bits.h"
#include "base/console.h"
#include "base/stops.h"
#include "driver/batch.h"
#include "network/network.h"
#include "reader/instance.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace npv {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void stopZeroCombinations() {
    raiseStop("Error: zero combinations present at this ptg.");
}

[[noreturn, gnu::cold, gnu::noinline]] void stopCutProcedure() {
    std::fprintf(Console, "Error in cut procedure");
    raiseStop("Error in cut procedure");
}

[[noreturn, gnu::cold, gnu::noinline]] void stopWrongCount() {
    std::fprintf(Console, "Wrong number of combinations");
    raiseStop("Wrong number of combinations.");
}

[[noreturn, gnu::cold, gnu::noinline]] void stopUncodable(uint32_t r) {
    raiseStop("A PTG of " + std::to_string(r) + " activities cannot be evaluated");
}

// binomial[n][k] for n, k <= 32.
constexpr auto kBinomial = [] {
    std::array<std::array<uint64_t, 33>, 33> b{};
    for (uint32_t n = 0; n <= 32; ++n) {
        b[n][0] = 1;
        for (uint32_t k = 1; k <= n; ++k) b[n][k] = b[n - 1][k - 1] + (k <= n - 1 ? b[n - 1][k] : 0);
    }
    return b;
}();

// The rank-th l-subset of the bits 0 .. width-1 in increasing numeric order.
uint32_t nthPattern(uint64_t rank, uint32_t l, uint32_t width) {
    uint32_t pattern = 0;
    for (uint32_t j = l; j >= 1; --j) {
        uint32_t c = j - 1;
        while (c + 1 < width && kBinomial[c + 1][j] <= rank) ++c;
        pattern |= 1u << c;
        rank -= kBinomial[c][j];
        width = c;
    }
    return pattern;
}

void buildContext(uint32_t depth, uint32_t index, EvaluationTables& tables) {
    PtgContext& ptg = tables.context;
    PtgLayout& layout = tables.layout;
    buildPtgLayout(depth, index, layout);
    const uint16_t* list = layout.activityList.data();
    const uint32_t r = list[0];
    if (r > kMaxPositions) stopUncodable(r);
    const uint32_t links = Network.PtgLinkCounts[depth][index][0];
    const uint32_t firstLink = Network.PtgLinkStart[depth][index];
    const uint32_t words = Instance.WordsPerSet;
    const uint32_t n = Instance.ActivityCount;
    ptg.r = r;
    ptg.links = links;
    ptg.discountRate = DiscountRate;
    for (uint32_t p = 0; p < r; ++p) {
        ptg.rate[p] = Instance.Rate[list[p + 1]];
        ptg.cash[p] = Instance.CashFlow[list[p + 1]];
    }
    ptg.cashExact = exactlySummable(ptg.cash.data(), r);

    ptg.leave.assign(links, 0);
    for (uint32_t j = 0; j < links; ++j)
        for (uint32_t p = 0; p < r; ++p)
            if (layout.leaveFlags[j][p]) ptg.leave[j] |= 1u << p;

    auto targetWord = [&](uint32_t j, uint32_t w) {
        return Network.activityWord(w, Network.PtgLinkDepth[depth][firstLink + j], Network.PtgLinkIndex[depth][firstLink + j]);
    };
    ptg.replaces.assign(static_cast<size_t>(links) * links, 0);
    for (uint32_t c = 0; c < links; ++c) {
        for (uint32_t j = c + 1; j < links; ++j) {
            bool within = true;
            for (uint32_t w = 0; w < words && within; ++w) {
                const uint32_t fresh = targetWord(c, w) & ~Network.activityWord(w, depth, index);
                within = (fresh & ~targetWord(j, w)) == 0;
            }
            ptg.replaces[static_cast<size_t>(c) * links + j] = within ? 1 : 0;
        }
    }

    ptg.target.resize(links);
    for (uint32_t j = 0; j < links; ++j) {
        const uint32_t td = Network.PtgLinkDepth[depth][firstLink + j];
        const uint32_t tk = Network.PtgLinkIndex[depth][firstLink + j];
        LinkTarget& target = ptg.target[j];
        target.states = &tables.States[td][tk];
        if (target.states->values.empty()) stopCutProcedure();
        for (uint32_t p = 0; p < r; ++p) {
            const uint32_t a = list[p + 1];
            target.position[p] = -1;
            // The terminal PTG keeps no position: its one state is all Idle.
            if (td == n - 1 || !Network.hasActivity(a, td, tk)) continue;
            uint32_t below = 0;  // the target's activities before a
            for (uint32_t w = 0; w < a / 32u; ++w) below += static_cast<uint32_t>(std::popcount(Network.activityWord(w, td, tk)));
            below += static_cast<uint32_t>(std::popcount(Network.activityWord(a / 32u, td, tk) & (kBit[a % 32u] - 1u)));
            target.position[p] = static_cast<int8_t>(below);
        }
    }
    ptg.self = &tables.States[depth][index];
}

// Evaluates the blocks of `width`-bit patterns with l bits; returns false on
// a completion to a state that is not admissible.
bool evaluateLevel(EvaluationTables& tables, uint32_t l, uint32_t width, uint32_t threads, uint64_t itemStates) {
    const PtgContext& ptg = tables.context;
    PtgStates& self = *ptg.self;
    const uint32_t k = ptg.r - l;
    const uint64_t blocks = kBinomial[width][l];
    const uint64_t blockStates = uint64_t{1} << k;
    const uint64_t perItem = std::max<uint64_t>(1, itemStates / blockStates);
    const int64_t items = static_cast<int64_t>((blocks + perItem - 1) / perItem);
    if (items < static_cast<int64_t>(threads)) threads = static_cast<uint32_t>(std::max<int64_t>(1, items));
    // Scratch only for the threads that run, of the kind the level uses.
    for (uint32_t t = 0; t < tables.work.size(); ++t) {
        BlockWork& work = tables.work[t];
        const bool runs = t < threads && ptg.cashExact;
        if (!runs || work.ranked) work.reach = {};
        if (!runs || !work.ranked) work.reachedBy = {};
        if (runs && work.ranked && work.reachedBy.size() < blockStates) work.reachedBy.resize(blockStates);
        if (runs && !work.ranked && work.reach.size() < blockStates) work.reach.resize(blockStates);
    }
    std::atomic<bool> failed{false};
    auto runItem = [&](int64_t item, BlockWork& work) {
        const uint64_t first = static_cast<uint64_t>(item) * perItem;
        const uint64_t last = std::min(blocks, first + perItem);
        uint32_t pattern = nthPattern(first, l, width);
        for (uint64_t b = first; b < last; ++b, pattern = static_cast<uint32_t>(nextPattern(pattern))) {
            if (self.blockOffset[pattern] == kNoBlock) continue;
            if (!prepareBlock(ptg, expandBits(pattern, self.finishable), work)) {
                failed.store(true, std::memory_order_relaxed);
                continue;
            }
            evaluateBlock(ptg, work, self.values.data() + work.base);
        }
    };
    if (threads == 1) {
        for (int64_t item = 0; item < items; ++item) runItem(item, tables.work[0]);
    } else {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (int64_t item = 0; item < items; ++item) {
#ifdef _OPENMP
            runItem(item, tables.work[static_cast<size_t>(omp_get_thread_num())]);
#else
            runItem(item, tables.work[0]);
#endif
        }
    }
    return !failed.load();
}

// Threads a level of blocks of 2^k states may take within the memory the
// check allows the PTG (8 bytes a state): values and index take their part,
// each thread's scratch 8 bytes a block state, or 4 when `ranked` is set.
// The index and any one level together hold no more entries than the PTG
// has states (but for 4 bytes when no position can be Finished), so one
// thread with the ranked scratch fits.
uint32_t threadsWithin(const PtgStates& states, uint32_t k, uint32_t threads, bool& ranked) {
    const double budget = 8.0 * static_cast<double>(states.values.size());
    const double used = 4.0 * static_cast<double>(states.values.size()) + 4.0 * static_cast<double>(states.blockOffset.size());
    const double blockStates = static_cast<double>(uint64_t{1} << k);
    const double plain = (budget - used) / (8.0 * blockStates);
    ranked = plain < 1.0;
    const double fit = ranked ? (budget - used) / (4.0 * blockStates) : plain;
    if (fit < 2.0) return 1;
    return fit < threads ? static_cast<uint32_t>(fit) : threads;
}

struct StatusLine {
    bool on = false;
    uint64_t total = 0;
    uint64_t done = 0;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point shown;
    bool written = false;

    void update(uint32_t depth) {
        if (!on) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - shown < std::chrono::seconds(2)) return;
        shown = now;
        const double seconds = std::chrono::duration<double>(now - start).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
        const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0.0;
        std::fprintf(stderr, "\rinstance %u  depth %u  states %llu of %llu  %.2f M/s  about %.0f s left\033[K",
                     static_cast<unsigned>(Batch.InstanceNumber), static_cast<unsigned>(depth),
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), rate / 1e6, left);
        std::fflush(stderr);
        written = true;
    }
    void clear() {
        if (written) std::fprintf(stderr, "\r\033[K");
        written = false;
    }
    // Also when a stop ends the evaluation: its message starts a clean line.
    ~StatusLine() { clear(); }
};

}  // namespace

uint32_t availableThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<uint32_t>(count);
    }
    return 1;
}

void createEvaluationTables(EvaluationTables& tables) {
    const uint32_t n = Instance.ActivityCount;
    tables.States.assign(n, {});
    for (uint32_t d = n - 2; d >= 1 && d < n; --d) tables.States[d].resize(Network.PtgCountByDepth[d]);
    // The terminal PTG: the end dummy in progress, worth its cash flow, one
    // state without positions.
    tables.States[n - 1].resize(1);
    PtgStates& terminal = tables.States[n - 1][0];
    terminal.r = 0;
    terminal.finishable = 0;
    terminal.blockOffset = {0};
    terminal.values = {static_cast<float>(Instance.CashFlow[n - 1])};
}

void evaluatePtg(uint32_t depth, uint32_t index, EvaluationTables& tables, const EvaluationSettings& settings) {
    const uint64_t count = Combinations.CombinationCount[depth][index];
    if (count == 0) stopZeroCombinations();
    buildContext(depth, index, tables);
    PtgContext& ptg = tables.context;
    PtgStates& self = *ptg.self;
    // Checked before any value is written.
    if (layOutBlocks(ptg.r, ptg.leave, self) != count) {
        self = PtgStates{};
        stopWrongCount();
    }
    self.values.resize(count);

    const uint32_t threads = std::max<uint32_t>(1, settings.threads);
    if (tables.work.size() < threads) tables.work.resize(threads);
    const uint32_t width = static_cast<uint32_t>(std::popcount(self.finishable));
    for (uint32_t l = width + 1; l-- > 0;) {
        // A small level stays on one thread: waking the others costs more.
        const uint64_t levelStates = kBinomial[width][l] << (ptg.r - l);
        bool ranked = false;
        uint32_t within = threadsWithin(self, ptg.r - l, threads, ranked);
        if (levelStates < settings.parallelStates) within = 1;
        for (BlockWork& work : tables.work) work.ranked = ranked || settings.rankedScratch;
        if (!evaluateLevel(tables, l, width, within, settings.itemStates)) stopCutProcedure();
    }
    for (BlockWork& work : tables.work) {
        work.reach = {};
        work.reachedBy = {};
        tables.lookups += work.lookups;
        tables.walked += work.walked;
        work.lookups = 0;
        work.walked = 0;
    }

    tables.released.clear();
    countDownTargets(depth, index, Network.PtgLinkCounts, tables.released);
    if (!settings.keepTables)
        for (const PtgSlot& t : tables.released) tables.States[t.depth][t.index] = PtgStates{};
}

float storedValue(const EvaluationTables& tables, uint32_t depth, uint32_t index, uint32_t finished, uint32_t active) {
    const PtgStates& states = tables.States[depth][index];
    const uint32_t offset = blockOf(states, finished);
    if (offset == kNoBlock) stopCutProcedure();
    const uint32_t all = states.r == 0 ? 0 : (1u << states.r) - 1u;
    return states.values[offset + compressBits(active, all & ~finished)];
}

float evaluateExpectedNpv(EvaluationTables& tables, const EvaluationSettings& settings) {
    const uint32_t n = Instance.ActivityCount;
    if (n < 2) return 0.0f;
    createEvaluationTables(tables);
    StatusLine status;
    status.on = settings.statusLine;
    if (status.on) {
        for (uint32_t d = 1; d + 1 < n; ++d)
            for (uint32_t k = 0; k < Network.PtgCountByDepth[d]; ++k) status.total += Combinations.CombinationCount[d][k];
        status.start = status.shown = std::chrono::steady_clock::now();
    }
    std::fprintf(Console, "[%d,%d", static_cast<int>(n), static_cast<int>(n - 1));
    std::fflush(Console);
    for (uint32_t d = n - 2; d >= 1 && d < n; --d) {
        std::fprintf(Console, ",%d", static_cast<int>(d));
        std::fflush(Console);
        for (uint32_t k = 0; k < Network.PtgCountByDepth[d]; ++k) {
            evaluatePtg(d, k, tables, settings);
            status.done += Combinations.CombinationCount[d][k];
            status.update(d);
        }
    }
    status.clear();
    // The all-Idle state of the PTG at depth 1.
    const float npv = storedValue(tables, 1, 0, 0, 0);
    std::fprintf(Console, "]");
    if (!settings.keepTables) {
        tables.States = {};
        tables.work = {};
    }
    return npv;
}

float evaluateExpectedNpv() {
    EvaluationTables tables;
    EvaluationSettings settings;
    settings.threads = Batch.Threads != 0 ? Batch.Threads : availableThreads();
    // Not when the console is the same terminal: the line would overwrite
    // the depth progress.
    settings.statusLine = isatty(STDERR_FILENO) != 0 && isatty(STDOUT_FILENO) == 0;
    return evaluateExpectedNpv(tables, settings);
}

bool statesCodable() {
    if (Combinations.MaxParallelActivities <= kMaxPositions) return true;
    std::fprintf(stderr,
                 "Instance %u not evaluated: a PTG holds %u activities, more than the %u whose states can be coded\n",
                 static_cast<unsigned>(Batch.InstanceNumber), static_cast<unsigned>(Combinations.MaxParallelActivities),
                 static_cast<unsigned>(kMaxPositions));
    return false;
}

}  // namespace npv
