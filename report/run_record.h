// The run record: one line per run appended to Results.runs beside
// Results.csv, for what the results format has no room for (program,
// version, memory limit, threads, discount rate, host, how the run ended,
// the instances whose rows it wrote and a digest of the files it read).
// Tab-separated, with a header line when the file is new or empty; a file
// of another header (an older layout) is moved aside first.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "base/sha256.h"

namespace npv {

inline constexpr const char* kRunRecordFileName = "Results.runs";

struct RunRecord {
    std::time_t start = 0;
    std::time_t end = 0;
    std::string program;
    std::string version;
    // The first instance of the run and the last one it started on.
    uint32_t firstInstance = 0;
    uint32_t lastInstance = 0;
    int64_t memoryLimitMB = 0;
    uint32_t threads = 1;
    double discountRate = 0.0;
    std::string host;
    int exitStatus = 0;
    uint64_t rowsWritten = 0;
    // The instances whose rows it saved, as ranges ("1-150", "3,5-7"; "-"
    // for none), and the SHA-256 of the files it read (see
    // InstanceFilesDigest; "-" for none).
    std::string instances = "-";
    std::string instanceFilesDigest = "-";
};

// Instance numbers, added in any order, written as ascending ranges.
class InstanceRanges {
  public:
    void add(uint32_t instance);
    std::string text() const;

  private:
    std::vector<std::pair<uint32_t, uint32_t>> ranges_;  // ascending, apart
};

// The digest of the instance files a run read: SHA-256 over one line
// "Pat<N>.dat <sha256 of the file>\n" a file, in the order read, so that
// `sha256sum` and `printf` can give it again from the files.
class InstanceFilesDigest {
  public:
    void add(uint32_t instance, const Sha256Digest& file);
    // "-" when no file was added.
    std::string text() const;

  private:
    Sha256 sha_;
    bool any_ = false;
};

// The header line and a record's line, each ending in a line end. Times are
// UTC, as 2026-12-18T23:05:09Z.
std::string runRecordHeader();
std::string formatRunRecord(const RunRecord& record);
std::string utcTime(std::time_t t);

// This machine's host name ("unknown" when it has none).
std::string hostName();

// Appends the record to `path` with one write, the header first when the
// file is absent or empty. On failure returns false and says why in `why`.
bool appendRunRecord(const std::string& path, const RunRecord& record, std::string& why);

}  // namespace npv
