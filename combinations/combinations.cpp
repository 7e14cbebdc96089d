#include "combinations/combinations.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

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

namespace {

// What a PTG's count leaves in the pass, in the order the evaluation visits
// the PTGs: its states held, those of the targets it was the last to refer
// to released, and the figures of what is held.
struct Replay {
    const PtgNetwork& network;
    uint64_t unfitAt;
    StateCounts& c;
    double held = 0.0;
    bool wide = false;
    std::vector<PtgSlot> released;
    // The referrer counts this replay drains; the network's stay whole.
    std::vector<uint32_t> pending;

    Replay(const PtgNetwork& net, uint64_t unfit, StateCounts& counts)
        : network(net), unfitAt(unfit), c(counts), pending(net.PtgIncoming) {}

    void account(uint32_t d, uint32_t k, uint16_t r, uint64_t count) {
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
};

uint32_t ptgsOfDepth(const PtgNetwork& network, uint32_t d) {
    // Depths the network has no row for hold no PTGs.
    return d < network.PtgCountByDepth.size() ? network.PtgCountByDepth[d] : 0u;
}

// What a thread counts in: a PTG's layout and the counter's tables.
struct CountLane {
    PtgLayout layout;
    CounterWork work;
};

// The PTGs of a depth counted side by side, then accounted for in order,
// a stop made at the PTG that would have made it counted one after
// another. A depth's counts take 11 bytes a PTG, little beside its network.
constexpr uint32_t kCountGrain = 64;

void countSideBySide(const ProjectInstance& instance, const PtgNetwork& network, uint64_t stopAt,
                     bool portableCode, tbb::task_arena& arena, Replay& replay) {
    const uint32_t n = instance.ActivityCount;
    std::vector<CountLane> lanes(static_cast<size_t>(arena.max_concurrency()));
    for (CountLane& lane : lanes) {
        lane.work.portableCode = portableCode;
        lane.work.holdStop = true;
    }
    std::vector<uint64_t> counts;
    std::vector<uint16_t> width;
    std::vector<uint8_t> stopped;
    for (uint32_t d = n >= 2 ? n - 2 : 0; d >= 1; --d) {
        const uint32_t ptgs = ptgsOfDepth(network, d);
        counts.resize(ptgs);
        width.resize(ptgs);
        stopped.resize(ptgs);
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<uint32_t>(0, ptgs, kCountGrain),
                              [&](const tbb::blocked_range<uint32_t>& range) {
                CountLane& lane = lanes[static_cast<size_t>(tbb::this_task_arena::current_thread_index())];
                for (uint32_t k = range.begin(); k < range.end(); ++k) {
                    buildPtgLayout(instance, network, d, k, lane.layout, portableCode);
                    const uint16_t r = lane.layout.activityList[0];
                    width[k] = r;
                    counts[k] = r == 0 ? 0 : countPtgStates(lane.layout, stopAt, lane.work);
                    stopped[k] = r != 0 && lane.work.stopReached;
                }
            });
        });
        for (uint32_t k = 0; k < ptgs; ++k) {
            if (width[k] == 0) stopEmptyPtg(d, k);
            if (stopped[k] != 0) stopTooManyCombinations();
            replay.account(d, k, width[k], counts[k]);
        }
    }
}

}  // namespace

void countStatesInto(const ProjectInstance& instance, const PtgNetwork& network, uint64_t memoryLimitBytes,
                     uint64_t stopAt, uint64_t unfitAt, StateCounts& c, bool portableCode, ThreadTeam* team,
                     uint32_t threads) {
    const uint32_t n = instance.ActivityCount;
    c = StateCounts{};
    c.CombinationCount.assign(n, std::vector<uint64_t>{});
    if (n > 0) {
        c.CombinationCount[n - 1] = {1};
        c.CombinationCount[0] = {0};
    }
    for (uint32_t d = n >= 2 ? n - 2 : 0; d >= 1; --d) c.CombinationCount[d].assign(ptgsOfDepth(network, d), 0);

    Replay replay(network, unfitAt, c);
    // Deepest first, in the order in which the evaluation visits the PTGs.
    if (team != nullptr && team->runningFor(threads) > 1) {
        countSideBySide(instance, network, stopAt, portableCode, team->arena(), replay);
    } else {
        CountLane lane;
        lane.work.portableCode = portableCode;
        for (uint32_t d = n >= 2 ? n - 2 : 0; d >= 1; --d) {
            for (uint32_t k = 0; k < ptgsOfDepth(network, d); ++k) {
                buildPtgLayout(instance, network, d, k, lane.layout, portableCode);
                const uint16_t r = lane.layout.activityList[0];
                if (r == 0) stopEmptyPtg(d, k);
                replay.account(d, k, r, countPtgStates(lane.layout, stopAt, lane.work));
            }
        }
    }

    for (uint32_t d = 0; d < c.CombinationCount.size(); ++d)
        for (uint32_t k = 0; k < ptgsOfDepth(network, d) && k < c.CombinationCount[d].size(); ++k)
            c.CombinationTotal = saturatingAdd(c.CombinationTotal, c.CombinationCount[d][k]);

    if (replay.wide) {
        c.verdict = Verdict::TooWide;
    } else {
        c.verdict = peakFitsMemoryLimit(c.PeakMemory, memoryLimitBytes) ? Verdict::Fits : Verdict::OverLimit;
    }
}

StateCounts countStates(const ProjectInstance& instance, const PtgNetwork& network, uint64_t memoryLimitBytes,
                        ThreadTeam* team, uint32_t threads) {
    StateCounts counts;
    countStatesInto(instance, network, memoryLimitBytes, kNoCountStop, kWideCount, counts, false, team, threads);
    return counts;
}

StateCounts countStatesProfiling(const ProjectInstance& instance, const PtgNetwork& network,
                                 uint64_t memoryLimitBytes, ThreadTeam* team, uint32_t threads) {
    StateCounts counts;
    countStatesInto(instance, network, memoryLimitBytes, kCombinationLimit, kWideCount, counts, false, team,
                    threads);
    return counts;
}

void explainVerdict(const StateCounts& counts, uint16_t instanceNumber) {
    if (counts.verdict == Verdict::TooWide) {
        // Set whenever the verdict is TooWide, so the lookup below is valid; a saturated count
        // prints as 2^64 - 1.
        const PtgSlot& w = counts.wide;
        std::fprintf(stderr,
                     "Instance %u does not fit: the PTG at depth %u, index %u has %llu states, 2^32 or more\n",
                     static_cast<unsigned>(instanceNumber), static_cast<unsigned>(w.depth),
                     static_cast<unsigned>(w.index),
                     static_cast<unsigned long long>(counts.CombinationCount[w.depth][w.index]));
    }
}

}  // namespace npv
