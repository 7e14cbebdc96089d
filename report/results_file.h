// Results.csv on disk: whole rows only, and one run at a time.
#pragma once

#include <string>

namespace npv {

// Beside Results.csv; its lock marks the folder as in use by a run.
inline constexpr const char* kResultsLockName = "Results.csv.lock";

// Appends `text` to Results.csv with one write, after emptying the file when
// `recreate`. A failed or short write is cut back to the length the file
// had before it, so no fragment stays for a later row to join. Returns ""
// when the text was saved, else the reason it was not.
std::string saveInResults(const std::string& text, bool recreate);

// Takes an exclusive lock on the lock file for the rest of the process. A
// lock held by another run raises a stop of status kExitUsage naming the
// folder; a file system that refuses locks gets a warning on stderr and
// the run goes on.
void lockResultsFolder();

}  // namespace npv
