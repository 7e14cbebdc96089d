// The run record of a run that SIGINT or SIGTERM ends. A handler may only
// write what is ready, so the run prepares its record's line at every
// instance boundary; the handler appends it with the end time and the
// status a shell gives a process a signal ended (128 + the signal), then
// lets the signal end the process as it would have.
#pragma once

#include "report/run_record.h"

namespace npv {

// Installs the handlers; a signal the process ignores stays ignored.
void armSignalRecord();

// The line a signal appends from now on (its end time and exit status are
// the handler's).
void prepareSignalRecord(const RunRecord& record);

// The run writes its own record from here on.
void disarmSignalRecord();

}  // namespace npv
