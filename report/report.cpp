#include "report/report.h"

#include <cstdio>

#include "base/bits.h"
#include "base/console.h"
#include "network/network.h"
#include "report/results_file.h"

namespace npv {

ResultRecord record(uint16_t instanceNumber, const InstanceTables& instance, const PtgNetworkTables& network,
                    const StateCounts& counts, float npv, const PhaseTimes& times) {
    ResultRecord r;
    r.udcSeconds = static_cast<float>(times.buildTicks) / 1000.0f;
    r.npvSeconds = static_cast<float>(times.evaluationTicks) / 1000.0f;
    r.N = static_cast<uint16_t>(instance.ActivityCount - 2);
    r.instance = instanceNumber;
    for (size_t d = 0; d < network.PtgCountByDepth.size(); ++d) {
        r.ptgs += network.PtgCountByDepth[d];
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) {
            if (d < counts.CombinationCount.size() && k < counts.CombinationCount[d].size())
                r.combos = saturatingAdd(r.combos, counts.CombinationCount[d][k]);
        }
        if (d < network.PtgLinkStart.size()) r.links += network.PtgLinkStart[d].back();
    }
    r.memAvgMB = statesInMB(counts.MemoryWeightedSum / static_cast<double>(r.combos));
    r.apa = counts.ParallelActivitySum / static_cast<double>(r.ptgs);
    r.aptg = counts.PtgsInMemoryWeightedSum / static_cast<double>(r.combos);
    r.memEffMB = static_cast<float>(statesInMB(counts.PeakMemory));
    r.memMB = static_cast<float>(statesInMB(static_cast<double>(r.combos)));
    r.doubles = network.DoubleLinkCount;
    r.mpa = counts.MaxParallelActivities;
    r.mptg = counts.MaxPtgsInMemory;
    r.memoryFits = counts.fits();
    r.npv = npv;
    if (r.enumerated()) {
        r.enuSeconds = static_cast<float>(times.enumerationTicks) / 1000.0f;
        r.enu = 0.0f;
    }
    return r;
}

bool writeResults(const ResultRecord& r) {
    std::fputs(formatConsoleBlock(r).c_str(), Console);
    return saveResultsRow(r.instance, formatCsvRow(r));
}

}  // namespace npv
