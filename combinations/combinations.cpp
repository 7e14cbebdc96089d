#include "combinations/combinations.h"

#include <cstdio>
#include <string>

#include "base/bits.h"
#include "base/console.h"
#include "base/stops.h"
#include "combinations/counter.h"
#include "driver/batch.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv {

CombinationTables Combinations;

namespace {

[[noreturn]] void stopEmptyPtg(uint32_t depth, uint32_t index) {
    std::fprintf(Console, "Error: PTG without activities");
    raiseStop("Error: PTG without activities at depth " + std::to_string(depth) + ", index " +
              std::to_string(index) + "; the network is not valid.");
}

}  // namespace

void countDownTargets(uint32_t depth, uint32_t index, std::vector<std::vector<std::array<uint32_t, 2>>>& linkCounts,
                      std::vector<PtgSlot>& released) {
    countDownTargets(Network, depth, index, linkCounts, released);
}

void countDownTargets(const PtgNetworkTables& network, uint32_t depth, uint32_t index,
                      std::vector<std::vector<std::array<uint32_t, 2>>>& linkCounts, std::vector<PtgSlot>& released) {
    const uint32_t first = network.PtgLinkStart[depth][index];
    const uint32_t links = linkCounts[depth][index][0];
    for (uint32_t i = 0; i < links; ++i) {
        const uint32_t td = network.PtgLinkDepth[depth][first + i];
        const uint32_t tk = network.PtgLinkIndex[depth][first + i];
        uint32_t& referrers = linkCounts[td][tk][1];
        if (referrers == 0) continue;
        if (--referrers == 0) released.push_back({td, tk});
    }
}

bool peakFitsMemoryLimit(double peakMemory) {
    const float peakMB = static_cast<float>(peakMemory * 8.0 / static_cast<double>(kBit[20]));
    // The limit is compared as a float, as the peak is.
    return !(static_cast<float>(Batch.MemoryLimitMB) < peakMB);
}

uint16_t countCombinationsWithin(uint64_t stopAt, uint64_t unfitAt) {
    const uint32_t n = Instance.ActivityCount;
    CombinationTables& c = Combinations;
    c.CombinationCount.assign(n, std::vector<uint64_t>{});
    if (n > 0) {
        c.CombinationCount[n - 1] = {1};
        c.CombinationCount[0] = {0};
    }
    c.MemoryWeightedSum = 0.0;
    c.ParallelActivitySum = 0.0;
    c.PtgsInMemoryWeightedSum = 0.0;
    c.PeakMemory = 0.0;
    c.MaxParallelActivities = 0;
    c.PtgsInMemory = 0;
    c.MaxPtgsInMemory = 0;
    double held = 0.0;
    bool wide = false;

    // Depths the network has no row for hold no PTGs.
    auto ptgsAt = [](uint32_t d) { return d < Network.PtgCountByDepth.size() ? Network.PtgCountByDepth[d] : 0u; };
    for (uint32_t d = n >= 2 ? n - 2 : 0; d >= 1; --d) c.CombinationCount[d].assign(ptgsAt(d), 0);

    PtgLayout layout;
    CounterWork work;
    std::vector<PtgSlot> released;
    auto& pending = Network.PtgLinkCountsWork;
    // Deepest first, in the order in which the evaluation visits the PTGs.
    for (uint32_t d = n >= 2 ? n - 2 : 0; d >= 1; --d) {
        for (uint32_t k = 0; k < ptgsAt(d); ++k) {
            buildPtgLayout(d, k, layout);
            const uint16_t r = layout.activityList[0];
            if (r == 0) stopEmptyPtg(d, k);
            const uint64_t count = countPtgStates(layout, stopAt, work);
            c.CombinationCount[d][k] = count;
            if (count >= unfitAt && !wide) {
                wide = true;
                std::fprintf(stderr,
                             "Instance %u does not fit: the PTG at depth %u, index %u has %llu states, "
                             "2^32 or more\n",
                             static_cast<unsigned>(Batch.InstanceNumber), static_cast<unsigned>(d),
                             static_cast<unsigned>(k), static_cast<unsigned long long>(count));
            }

            if (r > c.MaxParallelActivities) c.MaxParallelActivities = r;
            c.ParallelActivitySum += r;

            held += static_cast<double>(count);
            ++c.PtgsInMemory;
            released.clear();
            countDownTargets(d, k, pending, released);
            for (const PtgSlot& t : released) {
                held -= static_cast<double>(c.CombinationCount[t.depth][t.index]);
                --c.PtgsInMemory;
            }

            c.MemoryWeightedSum += held * static_cast<double>(count);
            c.PtgsInMemoryWeightedSum += static_cast<double>(c.PtgsInMemory) * static_cast<double>(count);
            if (c.PtgsInMemory > c.MaxPtgsInMemory) c.MaxPtgsInMemory = c.PtgsInMemory;
            if (held > c.PeakMemory) c.PeakMemory = held;
        }
    }
    pending = {};

    c.MemoryFits = (!wide && peakFitsMemoryLimit(c.PeakMemory)) ? 1 : 0;
    return static_cast<uint16_t>(c.MemoryFits);
}

uint16_t countCombinations() { return countCombinationsWithin(kNoCountStop, kWideCount); }

uint16_t countCombinationsWithLimit() { return countCombinationsWithin(kCombinationLimit, kWideCount); }

}  // namespace npv
