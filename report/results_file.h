// Results.csv on disk: whole rows only, an earlier file never destroyed, and
// one run at a time.
#pragma once

#include <cstdint>
#include <string>

namespace npv {

// Beside Results.csv; its lock marks the file as in use by a run (or by a
// merge of scripts/batch, which takes the same lock).
inline constexpr const char* kResultsLockName = "Results.csv.lock";

// Saves the row of `instance`. A run whose first saved row is of instance 0
// or 1 starts a fresh Results.csv: header and row go into a new file beside
// it, the earlier file (a symbolic link as the link) is moved aside to the
// first free Results.csv.N, said on stderr with its row count, and the new
// file is renamed into place; until that has worked, each row tries again.
// Every other row is appended with one write; a failed or short write is
// cut back to the length the file had before it. A row that could not be
// saved is named on stderr with the reason, and false is returned.
bool saveResultsRow(uint16_t instance, const std::string& row);

// How a lock that could not be taken is taken: another holder, a file
// system that refuses locks (the run may go on unlocked), or anything else.
enum class LockFailure { Busy, Unsupported, Refused };
LockFailure classifyLockFailure(int error);

// Takes an exclusive lock on the lock file (never through a symbolic link)
// for the rest of the process. A lock held by another run, or a lock file
// that cannot be opened or locked, raises a stop of status kExitUsage naming
// it; only a file system that refuses locks gets a warning on stderr and
// the run goes on.
void lockResultsFolder();

}  // namespace npv
