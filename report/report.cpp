#include "report/report.h"

#include <algorithm>
#include <cstdio>

#include "base/console.h"
#include "network/network.h"
#include "report/results_file.h"

namespace npv {

ResultRecord record(uint16_t instanceNumber, const ProjectInstance& instance, const PtgNetwork& network,
                    const StateCounts& counts, float npv, const PhaseTimes& times) {
    ResultRecord r;
    r.udcSeconds = static_cast<float>(times.buildTicks) / 1000.0f;
    r.npvSeconds = static_cast<float>(times.evaluationTicks) / 1000.0f;
    r.N = static_cast<uint16_t>(instance.ActivityCount - 2);
    r.instance = instanceNumber;
    r.ptgs = network.ptgCount();
    r.combos = counts.CombinationTotal;
    r.links = network.linkTotal();
    r.memAvgMB = statesInMB(counts.MemoryWeightedSum / static_cast<double>(r.combos));
    r.apa = counts.ParallelActivitySum / static_cast<double>(r.ptgs);
    r.aptg = counts.PtgsInMemoryWeightedSum / static_cast<double>(r.combos);
    r.memEffMB = static_cast<float>(statesInMB(counts.PeakMemory));
    r.memMB = static_cast<float>(statesInMB(static_cast<double>(r.combos)));
    // An average is never above the figure it is the average of, though the
    // peak is rounded to single precision as the format has it and the
    // average is not (a PTG of 40 activities holds 3^40 states: MEM(MB)
    // rounds by millions of MB there).
    r.memEffMB = std::min(r.memEffMB, r.memMB);
    r.memAvgMB = std::min(r.memAvgMB, static_cast<double>(r.memEffMB));
    r.doubles = network.DoubleLinkCount;
    r.mpa = counts.MaxParallelActivities;
    r.mptg = counts.MaxPtgsInMemory;
    r.memoryFits = counts.fits();
    r.npv = npv;
    // The format's enumeration fields: no enumeration is run, so they
    // hold 0 (r.enu, r.enuSeconds) where the format shows them.
    return r;
}

bool writeResults(const ResultRecord& r, ResultsFile& file) {
    std::fputs(formatConsoleBlock(r).c_str(), Console);
    return file.saveRow(r.instance, formatCsvRow(r));
}

}  // namespace npv
