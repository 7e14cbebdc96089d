// Results.csv on disk: whole rows only, an earlier file never destroyed, and
// one run at a time.
#pragma once

#include <cstdint>
#include <string>

namespace npv {

// Beside Results.csv; its lock marks the file as in use by a run (or by a
// merge of scripts/batch, which takes the same lock).
inline constexpr const char* kResultsLockName = "Results.csv.lock";

// How a lock that could not be taken is taken: another holder, a file
// system that refuses locks (the run may go on unlocked), or anything else.
enum class LockFailure { Busy, Unsupported, Refused };
LockFailure classifyLockFailure(int error);

// Results.csv as a run writes it: the lock on its folder and whether the
// next row starts a fresh file. A run owns one; the lock is held until it
// is destroyed. A file beside it with other columns (Baselines.csv) is
// kept by the same rules under Results.csv's lock, which it does not take
// itself.
class ResultsFile {
  public:
    // Results.csv and its header.
    ResultsFile();
    // The file `name` (a literal), whose header line (with its line end)
    // is `header`.
    ResultsFile(const char* name, std::string header);
    ~ResultsFile();
    ResultsFile(const ResultsFile&) = delete;
    ResultsFile& operator=(const ResultsFile&) = delete;

    // Takes an exclusive lock on the lock file (never through a symbolic
    // link). A lock held by another run, or a lock file that cannot be
    // opened or locked, raises a stop of status kExitUsage naming it; only
    // a file system that refuses locks gets a warning on stderr and the run
    // goes on unlocked.
    void lock();

    // Saves the row of `instance`. A run whose first saved row is of
    // instance 0 or 1 starts a fresh Results.csv: header and row go into a
    // new file beside it, the earlier file (a symbolic link as the link) is
    // moved aside to the first free Results.csv.N, said on stderr with its
    // row count, and the new file is renamed into place; until that has
    // worked, each row tries again. Every other row is appended with one
    // write; a failed or short write is cut back to the length the file had
    // before it. A row that could not be saved is named on stderr with the
    // reason, and false is returned.
    bool saveRow(uint16_t instance, const std::string& row);

    // When a run whose first instance is `first` will append to a
    // Results.csv whose last row is of `first` or a later instance, says so
    // on stderr: the rows land out of instance order. Nothing otherwise.
    void warnOfRowsOutOfOrder(uint16_t first) const;

  private:
    const char* name_;
    std::string header_;
    int lockFd_ = -1;
    // Decided by the first row of the run, and kept until a fresh file is
    // in place, so that the rows of this run never join an earlier run's file.
    enum class NextRow { Undecided, StartsFresh, Appends };
    NextRow next_ = NextRow::Undecided;
};

}  // namespace npv
