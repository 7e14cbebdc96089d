// The run record: one line per run appended to Results.runs beside
// Results.csv, for what the results format has no room for (program,
// version, memory limit, threads, discount rate, host, how the run ended).
// Tab-separated, with a header line when the file is new or empty.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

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
