/*
 * Produces what a run says about itself outside the results: refusals, the over-limit line, the
 * closing summary and the run record. watchConsoleLine replaces Console with a stream whose
 * writer, writeWatched, stores the last byte written in the run's ConsoleLine. closeRun later
 * reads that byte to decide whether a newline is due, so the watch must be set up before console
 * output starts. recordOf turns the current Run into a record, both for closeRun and for the batch
 * loop's signal record.
 */
#include "driver/run_messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/console.h"
#include "base/stops.h"
#include "base/version.h"
#include "driver/signal_record.h"
#include "report/result_columns.h"
#include "report/run_record.h"

namespace npv {

namespace {

// Rounds to the nearest second, and hours do not wrap into days: 3725500 ms becomes 3726 s, shown
// as 1:02:06.
std::string hoursMinutesSeconds(int64_t milliseconds) {
    const int64_t s = (milliseconds + 500) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}

ssize_t writeWatched(void* cookie, const char* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        // A write may take only part of the bytes, so each pass resumes at `done`; one interrupted
        // by a signal is retried from the same offset.
        const ssize_t n = ::write(STDOUT_FILENO, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    if (size > 0) static_cast<ConsoleLine*>(cookie)->last = bytes[size - 1];
    return static_cast<ssize_t>(size);
}

// Two descriptors match when both are terminals and st_rdev, the device number, is equal; the &&
// order means sa and sb are compared only once both fstat calls have filled them.
bool sameTerminal(int a, int b) {
    struct stat sa {}, sb {};
    return ::isatty(a) == 1 && ::isatty(b) == 1 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

}  // namespace

void refuseMissingInstanceFolder(const char* programName) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory passes, while a plain file named
    // NETSYN is refused.
    if (::stat("NETSYN", &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw RunStop{std::string(programName) +
                      ": there is no NETSYN/ folder here, so no instance file to read. Generate instances "
                      "with netgen (it writes NETSYN/Pat<N>.dat in the folder it runs in), or change to the "
                      "folder that holds NETSYN/",
                  kExitUsage};
}

void explainOverLimit(const StateCounts& counts, uint16_t instance, uint64_t memoryLimitBytes, bool firstOfRun) {
    const double needed = static_cast<float>(statesInMB(counts.PeakMemory));
    std::fprintf(stderr, "Instance %u is over the memory limit: MEM(MB)(EFF) %.2f needed, limit %ld MB%s\n",
                 static_cast<unsigned>(instance), needed, static_cast<long>(bytesInWholeMegabytes(memoryLimitBytes)),
                 firstOfRun ? " (below what the first instance of the run needs: the limit is in MB, "
                              "so 4 GB is 4096)"
                            : "");
}

void watchConsoleLine(ConsoleLine& line) {
    if (Console != stdout || !sameTerminal(STDOUT_FILENO, STDERR_FILENO)) return;
    // The new stream writes straight to the descriptor, so text still buffered in stdout would
    // otherwise appear after later output.
    std::fflush(stdout);
    std::FILE* watched = ::fopencookie(&line, "w", cookie_io_functions_t{nullptr, writeWatched, nullptr, nullptr});
    // On failure Console stays stdout and `watched` stays false, so closeRun adds no newline.
    if (watched == nullptr) return;
    std::setvbuf(watched, nullptr, _IOLBF, BUFSIZ);
    Console = watched;
    line.watched = true;
}

RunRecord recordOf(const Run& run, int exitStatus) {
    const RunTally& tally = run.tally;
    RunRecord record;
    record.start = tally.startTime;
    record.end = std::time(nullptr);
    record.program = run.program.name;
    record.version = programVersion();
    record.firstInstance = tally.firstInstance;
    record.lastInstance = run.instanceNumber;
    record.memoryLimitMB = static_cast<int64_t>(bytesInWholeMegabytes(run.settings.memoryLimitBytes));
    record.threads = runThreads(run.settings, run.program.evaluates);
    record.discountRate = run.settings.discountRate;
    record.host = hostName();
    record.exitStatus = exitStatus;
    record.rowsWritten = tally.rowsWritten;
    record.instances = tally.savedRows.text();
    record.instanceFilesDigest = tally.filesRead.text();
    return record;
}

void closeRun(const Run& run, int exitStatus, bool ranToItsEnd) {
    disarmSignalRecord();
    const RunTally& tally = run.tally;
    const char* programName = run.program.name;
    const bool evaluates = run.program.evaluates;
    // The watched stream is line buffered, so an unfinished line such as "NPV" may still be in its
    // buffer; flushing passes it through writeWatched and brings `last` up to date before the
    // test.
    std::fflush(Console);
    if (run.consoleLine.watched && run.consoleLine.last != '\n') {
        std::fputc('\n', Console);
        std::fflush(Console);
    }
    // A stop during the opening questions gets no summary and no record.
    if (!tally.started) return;
    const int64_t wall = steadyMilliseconds() - tally.startMilliseconds;
    // Cannot go below zero: runInstance raises `done` before `evaluated`, and an instance stopped
    // midway is in neither. With 5 done and 3 evaluated, 2 are over.
    const uint32_t over = tally.done - tally.evaluated;
    // A batch that ran to its end says what it did; a fatal stop says why.
    if (ranToItsEnd) std::fprintf(stderr, "%s: %u instance%s done: %u %s, %u over %s; %u row%s written to %s; wall time %s\n",
                 programName, tally.done, tally.done == 1 ? "" : "s", tally.evaluated,
                 evaluates ? "evaluated" : "within the memory limit", over,
                 evaluates ? "the memory limit" : "it", tally.rowsWritten, tally.rowsWritten == 1 ? "" : "s",
                 kResultsFileName, hoursMinutesSeconds(wall).c_str());

    const RunRecord record = recordOf(run, exitStatus);
    std::string why;
    // A failed append is only reported; the exit status stays as the caller chose it.
    if (!appendRunRecord(kRunRecordFileName, record, why))
        std::fprintf(stderr, "%s: the record of this run could not be saved: %s\n", kRunRecordFileName, why.c_str());
}

}  // namespace npv
