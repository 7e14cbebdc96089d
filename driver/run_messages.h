// What a run says about itself around the instances' results: the refusal
// of a folder without instance files, the line on an instance over the
// memory limit, and at the end the summary line on stderr and the run
// record (report/run_record.h). Console text and Results.csv are untouched.
#pragma once

#include <cstdint>
#include <ctime>

#include "combinations/combinations.h"
#include "driver/run_settings.h"

namespace npv {

// What the run did so far.
struct RunTally {
    std::time_t startTime = 0;
    int64_t startMilliseconds = 0;  // of the steady clock
    // The first instance has been chosen: from here on the run counts.
    bool started = false;
    uint16_t firstInstance = 0;
    uint32_t done = 0;       // instances reported
    uint32_t evaluated = 0;  // of them within the memory limit
    uint32_t rowsWritten = 0;  // saved in Results.csv
};

RunTally startTally();

// Refuses a working directory without a NETSYN/ folder before anything of
// the run happens: a stop of status kExitUsage with a hint.
void refuseMissingInstanceFolder(const char* programName);

// One line on stderr for an instance over the memory limit: what it needs
// and the limit given, saying so when even the run's first instance does
// not fit (a limit typed in GB, say).
void explainOverLimit(const StateCounts& counts, uint16_t instance, int32_t memoryLimitMB, bool firstOfRun);

// When the console and stderr are the same terminal, the console's stream
// is watched so that a stop message never lands on the end of an open
// console line. Call once before the console is written.
void watchConsoleLine();

// Before the run's last message: ends an open console line on a shared
// terminal, and once the run has started appends the run record, after
// the summary line when the batch ran to its end. `evaluates`: npveval
// rather than netprofile.
void closeRun(const RunTally& tally, const char* programName, bool evaluates, const RunSettings& settings,
              uint16_t lastInstance, int exitStatus, bool ranToItsEnd);

}  // namespace npv
