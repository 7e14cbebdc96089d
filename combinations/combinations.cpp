#include "combinations/combinations.h"

#include <cstdio>
#include <string>

#include "base/console.h"
#include "base/stops.h"
#include "combinations/counter.h"

namespace npv {

// A PTG of r activities has at least 2^r states: one the evaluation cannot
// code is always too wide, and the verdict needs no rule of its own for it.
static_assert((uint64_t{1} << (kMaxCodableActivities + 1)) >= kWideCount);

namespace {

[[noreturn]] void stopEmptyPtg(uint32_t depth, uint32_t index) {
    std::fprintf(Console, "Error: PTG without activities");
    raiseStop("Error: PTG without activities at depth " + std::to_string(depth) + ", index " +
              std::to_string(index) + "; the network is not valid.");
}

}  // namespace

void countDownTargets(const PtgNetwork& network, uint32_t depth, uint32_t index,
                      std::vector<uint32_t>& referrers, std::vector<PtgSlot>& released) {
    const LinkTargets& target = network.PtgLinkTarget[depth];
    const uint32_t last = network.PtgLinkStart[depth][index + 1];
    for (uint32_t i = network.PtgLinkStart[depth][index]; i < last; ++i) {
        uint32_t& left = referrers[target[i]];
        if (left == 0) continue;
        if (--left == 0) {
            const PtgSlot at = network.place(target[i]);
            released.push_back({at.depth, at.index});
        }
    }
}

bool peakFitsMemoryLimit(double peakStates, uint64_t memoryLimitBytes) {
    const float peakMB = static_cast<float>(statesInMB(peakStates));
    // The limit is compared as a float, as the peak is.
    return !(static_cast<float>(static_cast<double>(memoryLimitBytes) / kBytesPerMB) < peakMB);
}

void countStatesInto(const ProjectInstance& instance, const PtgNetwork& network, uint64_t memoryLimitBytes,
                     uint64_t stopAt, uint64_t unfitAt, StateCounts& c, bool portableCode) {
    const uint32_t n = instance.ActivityCount;
    c = StateCounts{};
    c.CombinationCount.assign(n, std::vector<uint64_t>{});
    if (n > 0) {
        c.CombinationCount[n - 1] = {1};
        c.CombinationCount[0] = {0};
    }
    double held = 0.0;
    bool wide = false;

    // Depths the network has no row for hold no PTGs.
    auto ptgsAt = [&network](uint32_t d) {
        return d < network.PtgCountByDepth.size() ? network.PtgCountByDepth[d] : 0u;
    };
    for (uint32_t d = n >= 2 ? n - 2 : 0; d >= 1; --d) c.CombinationCount[d].assign(ptgsAt(d), 0);

    PtgLayout layout;
    CounterWork work;
    work.portableCode = portableCode;
    std::vector<PtgSlot> released;
    // The referrer counts this replay drains; the network's stay whole.
    std::vector<uint32_t> pending = network.PtgIncoming;
    // Deepest first, in the order in which the evaluation visits the PTGs.
    for (uint32_t d = n >= 2 ? n - 2 : 0; d >= 1; --d) {
        for (uint32_t k = 0; k < ptgsAt(d); ++k) {
            buildPtgLayout(instance, network, d, k, layout, portableCode);
            const uint16_t r = layout.activityList[0];
            if (r == 0) stopEmptyPtg(d, k);
            const uint64_t count = countPtgStates(layout, stopAt, work);
            c.CombinationCount[d][k] = count;
            if (count >= unfitAt && !wide) {
                wide = true;
                c.wide = {d, k};
            }

            if (r > c.MaxParallelActivities) c.MaxParallelActivities = r;
            c.ParallelActivitySum += r;

            held += static_cast<double>(count);
            ++c.PtgsInMemory;
            released.clear();
            countDownTargets(network, d, k, pending, released);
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

    for (uint32_t d = 0; d < c.CombinationCount.size(); ++d)
        for (uint32_t k = 0; k < ptgsAt(d) && k < c.CombinationCount[d].size(); ++k)
            c.CombinationTotal = saturatingAdd(c.CombinationTotal, c.CombinationCount[d][k]);

    if (wide) {
        c.verdict = Verdict::TooWide;
    } else {
        c.verdict = peakFitsMemoryLimit(c.PeakMemory, memoryLimitBytes) ? Verdict::Fits : Verdict::OverLimit;
    }
}

StateCounts countStates(const ProjectInstance& instance, const PtgNetwork& network, uint64_t memoryLimitBytes) {
    StateCounts counts;
    countStatesInto(instance, network, memoryLimitBytes, kNoCountStop, kWideCount, counts);
    return counts;
}

StateCounts countStatesProfiling(const ProjectInstance& instance, const PtgNetwork& network,
                                 uint64_t memoryLimitBytes) {
    StateCounts counts;
    countStatesInto(instance, network, memoryLimitBytes, kCombinationLimit, kWideCount, counts);
    return counts;
}

void explainVerdict(const StateCounts& counts, uint16_t instanceNumber) {
    if (counts.verdict == Verdict::TooWide) {
        const PtgSlot& w = counts.wide;
        std::fprintf(stderr,
                     "Instance %u does not fit: the PTG at depth %u, index %u has %llu states, 2^32 or more\n",
                     static_cast<unsigned>(instanceNumber), static_cast<unsigned>(w.depth),
                     static_cast<unsigned>(w.index),
                     static_cast<unsigned long long>(counts.CombinationCount[w.depth][w.index]));
    }
}

}  // namespace npv
