/*
 * Turns one instance's tables, counts and phase times into a ResultRecord, and that into a console
 * block and a CSV row. record works out the totals and averages; the two formatters only read the
 * finished record, so both outputs show the same figures. writeResults prints the block and hands
 * the row to saveResultsRow. Two tests shape the output: memoryFits decides whether NPV and its
 * time appear, and N <= 10 whether the enumeration fields do.
 */
#include "report/report.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "base/bits.h"
#include "base/console.h"
#include "network/network.h"
#include "report/results_file.h"

namespace npv {

namespace {

// Measures first, then prints: the first vsnprintf stores nothing and returns the length, so no
// fixed buffer can cut a line short.
__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the printing pass needs its own copy, taken before it.
    std::va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One byte more than the text, for the terminator vsnprintf writes; the resize below drops it
    // again.
    std::string out(static_cast<size_t>(size) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, again);
    va_end(again);
    out.resize(static_cast<size_t>(size));
    return out;
}

// The standard stream's default notation: six significant digits, %g style.
template <typename T>
std::string streamed(T value) {
    // For example, 1234567.0 comes out as 1.23457e+06.
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

std::string formatConsoleBlock(const ResultRecord& r) {
    std::string out = "\n";
    out += formatted("[%d][%d]---PTGs[%" PRIu64 "]---COMBOs[%" PRIu64 "]---LINKS[%" PRIu64
                     "]---DOUBLES[%u]---MPA[%u]---APA[%.2f]\n",
                     r.N, r.instance, r.ptgs, r.combos, r.links, static_cast<unsigned>(r.doubles),
                     static_cast<unsigned>(r.mpa), r.apa);
    if (!r.memoryFits) {
        out += formatted("[%d][%d]---MEM(MB)[%.2f]---MEM(MB)(EFF)[%.2f]---MEM(MB)(AVG)[%.2f]---MPTG[%u]---APTG[%.2f]\n",
                         r.N, r.instance, static_cast<double>(r.memMB), static_cast<double>(r.memEffMB), r.memAvgMB,
                         static_cast<unsigned>(r.mptg), r.aptg);
    } else {
        out += formatted(
            "[%d][%d]---NPV[%.2f]---MEM(MB)[%.2f]---MEM(MB)(EFF)[%.2f]---MEM(MB)(AVG)[%.2f]---T_UDC(sec)[%.2f]---"
            "T_NPV(sec)[%.2f]---MPTG[%u]---APTG[%.2f]\n",
            r.N, r.instance, static_cast<double>(r.npv), static_cast<double>(r.memMB),
            static_cast<double>(r.memEffMB), r.memAvgMB, static_cast<double>(r.udcSeconds),
            static_cast<double>(r.npvSeconds), static_cast<unsigned>(r.mptg), r.aptg);
    }
    if (r.N <= 10) {
        out += formatted("[%d][%d]---ENU[%.2f]---TIME(sec)[%.2f]", r.N, r.instance, static_cast<double>(r.enu),
                         static_cast<double>(r.enuSeconds));
    }
    // Ends the enumeration line when N <= 10; for a larger N the line before has already ended, so
    // this leaves a blank line.
    out += "\n";
    return out;
}

// The column order must match formatCsvRow, and the number of columns kResultsFieldCount. rowsOf
// compares a file's first line with this exact text, spaces included, so after a change here an
// older header would count as a row.
std::string csvHeader() {
    return "N , INSTANCE , # UDC , # COMBINATIONS , # OUTGOING LINKS , MAX # PARALLEL ACTIVITIES , "
           "AVG # PARALLEL ACTIVITIES , # DOUBLE LINKS , NPV , MAX MEMORY (ABSOLUTE) , MAX MEMORY (1) , "
           "MAX MEMORY (2) , AVG MEMORY , MAX # UDC IN MEMORY , AVG # UDC IN MEMORY , UDC CPU TIME , "
           "NPV CPU TIME , NPV (ENU) , CPU TIME (ENU) \n";
}

std::string formatCsvRow(const ResultRecord& r) {
    const std::string na = "NA";
    const bool enumerated = r.N <= 10;
    std::string row;
    row += std::to_string(r.N) + ", ";
    row += std::to_string(r.instance) + ", ";
    row += std::to_string(r.ptgs) + ", ";
    row += std::to_string(r.combos) + ", ";
    row += std::to_string(r.links) + ", ";
    row += std::to_string(r.mpa) + ", ";
    row += streamed(r.apa) + ", ";
    row += std::to_string(r.doubles) + ", ";
    row += (r.memoryFits ? streamed(r.npv) : na) + ", ";
    row += streamed(r.memMB) + ", ";
    row += streamed(static_cast<double>(r.memEffMB)) + ", ";
    row += streamed(r.memEffMB) + " , ";
    row += streamed(r.memAvgMB) + ", ";
    row += std::to_string(r.mptg) + ", ";
    row += streamed(r.aptg) + ", ";
    row += streamed(r.udcSeconds) + ", ";
    row += (r.memoryFits ? streamed(r.npvSeconds) : na) + ", ";
    row += (enumerated ? streamed(r.enu) : na) + ", ";
    row += (enumerated ? streamed(r.enuSeconds) : na) + "\n";
    return row;
}

ResultRecord record(uint16_t instanceNumber, const InstanceTables& instance, const PtgNetworkTables& network,
                    const StateCounts& counts, float npv, const PhaseTimes& times) {
    ResultRecord r;
    // Ticks are milliseconds: 2500 becomes 2.5 seconds.
    r.udcSeconds = static_cast<float>(times.buildTicks) / 1000.0f;
    r.npvSeconds = static_cast<float>(times.evaluationTicks) / 1000.0f;
    // The dummy start and end are left out, so 12 activities give N = 10, the largest N that gets
    // enumeration fields.
    r.N = static_cast<uint16_t>(instance.ActivityCount - 2);
    r.instance = instanceNumber;
    for (size_t d = 0; d < network.PtgCountByDepth.size(); ++d) {
        r.ptgs += network.PtgCountByDepth[d];
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) {
            // Where the counts cover fewer depths or entries than the network, the uncovered ones
            // add nothing to combos.
            if (d < counts.CombinationCount.size() && k < counts.CombinationCount[d].size())
                r.combos = saturatingAdd(r.combos, counts.CombinationCount[d][k]);
        }
        if (d < network.PtgLinkStart.size()) r.links += network.PtgLinkStart[d].back();
    }
    // The averages divide by the totals summed above, so they have to follow the loop.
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
    if (r.N <= 10) {
        r.enuSeconds = static_cast<float>(times.enumerationTicks) / 1000.0f;
        r.enu = 0.0f;
    }
    return r;
}

// The block is printed before the save, so a failed save does not keep the figures from the
// console; the result reports the save alone.
bool writeResults(const ResultRecord& r) {
    std::fputs(formatConsoleBlock(r).c_str(), Console);
    return saveResultsRow(r.instance, formatCsvRow(r));
}

}  // namespace npv
