// What a run did so far, for its summary line and its record.
#pragma once

#include <cstdint>
#include <ctime>

#include "report/run_record.h"

namespace npv {

struct RunTally {
    std::time_t startTime = 0;
    int64_t startMilliseconds = 0;  // of the steady clock
    // The first instance has been chosen: from here on the run counts.
    bool started = false;
    uint16_t firstInstance = 0;
    uint32_t done = 0;         // instances reported
    uint32_t evaluated = 0;    // of them within the memory limit
    uint32_t rowsWritten = 0;  // saved in Results.csv
    uint32_t rowsUnsaved = 0;  // that could not be
    InstanceRanges savedRows;  // the instances of the rows saved
    InstanceFilesDigest filesRead;
};

// A tally that starts now.
RunTally startTally();

// Milliseconds of the steady clock, for the run's wall time.
int64_t steadyMilliseconds();

}  // namespace npv
