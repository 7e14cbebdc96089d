// Results reporting: an instance's record from the phases' figures, its console block and its row.
#pragma once

#include <cstdint>

#include "combinations/combinations.h"
#include "network/network.h"
#include "reader/instance.h"
#include "report/result_columns.h"
#include "report/result_record.h"
#include "report/results_file.h"

namespace npv {

// Process-clock ticks (milliseconds) of an instance's phases.
struct PhaseTimes {
    int32_t buildTicks = 0;        // the action model and the network
    int32_t evaluationTicks = 0;   // counting and the evaluation
};

// The record of instance `instanceNumber` from the phases' values; `npv` is
// read only when the instance fits.
ResultRecord record(uint16_t instanceNumber, const ProjectInstance& instance, const PtgNetwork& network,
                    const StateCounts& counts, float npv, const PhaseTimes& times);

// Writes the console block and saves the row in the run's Results.csv.
// Returns false when the row could not be saved (said on stderr).
bool writeResults(const ResultRecord& r, ResultsFile& file);

}  // namespace npv
