// Results reporting: the console block and the Results.csv row.
#pragma once

#include <cstdint>
#include <string>

#include "combinations/combinations.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv {

inline constexpr const char* kResultsFileName = "Results.csv";

// Fields of the header and of every row; the scripts take the header from
// the programs (--print-header).
inline constexpr uint32_t kResultsFieldCount = 19;

// The result record of one instance.
struct ResultRecord {
    uint16_t N = 0;
    uint16_t instance = 0;
    uint64_t ptgs = 0;
    uint64_t combos = 0;
    uint64_t links = 0;
    uint16_t doubles = 0;
    uint16_t mpa = 0;
    double apa = 0.0;
    float memMB = 0.0f;
    float memEffMB = 0.0f;
    double memAvgMB = 0.0;
    uint32_t mptg = 0;
    double aptg = 0.0;
    float udcSeconds = 0.0f;
    float npvSeconds = 0.0f;
    bool memoryFits = false;
    float npv = 0.0f;
    float enu = 0.0f;
    float enuSeconds = 0.0f;
};

std::string formatConsoleBlock(const ResultRecord& r);
std::string formatCsvRow(const ResultRecord& r);
// The header line of Results.csv, with its line end.
std::string csvHeader();

// Process-clock ticks (milliseconds) of an instance's phases.
struct PhaseTimes {
    int32_t buildTicks = 0;        // the action model and the network
    int32_t evaluationTicks = 0;   // counting and the evaluation
    int32_t enumerationTicks = 0;  // the enumeration of a small instance (none is run)
};

// The record of instance `instanceNumber` from the phases' values; `npv` is
// read only when the instance fits.
ResultRecord record(uint16_t instanceNumber, const InstanceTables& instance, const PtgNetworkTables& network,
                    const StateCounts& counts, float npv, const PhaseTimes& times);

// Writes the console block and saves the row in Results.csv. Returns false
// when the row could not be saved (said on stderr).
bool writeResults(const ResultRecord& r);


}  // namespace npv
