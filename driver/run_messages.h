// What a run says about itself around the instances' results: the refusal
// of a folder without instance files, the line on an instance over the
// memory limit, and at the end the summary line on stderr and the run
// record (report/run_record.h). Console text and Results.csv are untouched.
#pragma once

#include <cstdint>

#include "combinations/combinations.h"
#include "driver/run.h"
#include "report/run_record.h"

namespace npv {

// Refuses a working directory without a NETSYN/ folder before anything of
// the run happens: a stop of status kExitUsage with a hint.
void refuseMissingInstanceFolder(const char* programName);

// One line on stderr for an instance over the memory limit: what it needs
// and the limit given, saying so when even the run's first instance does
// not fit (a limit typed in GB, say).
void explainOverLimit(const StateCounts& counts, uint16_t instance, uint64_t memoryLimitBytes, bool firstOfRun);

// When the console and stderr are the same terminal, the console's stream
// is watched (in `line`, which must outlive the console's use) so that a
// stop message never lands on the end of an open console line. Call once
// before the console is written.
void watchConsoleLine(ConsoleLine& line);

// Before the run's last message: ends an open console line on a shared
// terminal, and once the run has started appends the run record, after
// the summary line when the batch ran to its end.
// `run.instanceNumber` is the last instance the run started on.
void closeRun(const Run& run, int exitStatus, bool ranToItsEnd);

// The run record of the run as it stands, ending now with `exitStatus`.
RunRecord recordOf(const Run& run, int exitStatus);

}  // namespace npv
