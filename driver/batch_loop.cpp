#include "driver/batch_loop.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "actions/actions.h"
#include "base/bits.h"
#include "base/console.h"
#include "base/stops.h"
#include "base/version.h"
#include "combinations/combinations.h"
#include "driver/batch.h"
#include "driver/dialogue.h"
#include "driver/run_messages.h"
#include "network/network.h"
#include "reader/instance.h"
#include "report/report.h"
#include "report/results_file.h"

namespace npv {

namespace {

int outOfMemory() {
    std::fflush(Console);
    std::fprintf(stderr, "Out of memory in the %s phase of instance %u\n", Batch.CurrentPhase,
                 static_cast<unsigned>(Batch.InstanceNumber));
    return kExitFatalStop;
}

// A batch that ran through but lost a row must not look like a clean one.
int statusAfterBatch(int status, uint32_t unsavedRows) {
    if (unsavedRows == 0) return status;
    std::fprintf(stderr, "%s: %u row(s) of this batch could not be saved\n", kResultsFileName,
                 static_cast<unsigned>(unsavedRows));
    return kExitRowsLost;
}

}  // namespace

int runBatch(int argc, char** argv, const Program& program) {
    const bool evaluates = program.evaluate != nullptr;
    RunSettings settings;
    try {
        settings = parseRun(argc, argv, program.name, evaluates);
    } catch (const RunStop& stop) {
        std::fprintf(stderr, "%s\n", stop.message.c_str());
        return stop.exitCode;
    }
    if (settings.help) {
        std::fputs(usageText(program.name, evaluates).c_str(), stdout);
        return kExitLoopEnded;
    }
    if (settings.version) {
        std::printf("%s %s\n", program.name, programVersion());
        return kExitLoopEnded;
    }
    if (settings.printHeader) {
        std::fputs(csvHeader().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitLoopEnded : kExitFatalStop;
    }
    // Until the phases take them as arguments.
    Batch.LastInstance = settings.lastInstance;
    Batch.Threads = settings.threads;
    // A file-size limit then fails the write, which the reporter sees and
    // cuts back, instead of ending the process in the middle of a row.
    std::signal(SIGXFSZ, SIG_IGN);
    uint32_t unsavedRows = 0;
    watchConsoleLine();
    RunTally tally = startTally();
    const auto close = [&](int status, bool ranToItsEnd) {
        closeRun(tally, program.name, evaluates, settings, Batch.InstanceNumber, status, ranToItsEnd);
        return status;
    };
    try {
        // Before any question: a folder without instances, or a second run
        // in this folder, is refused at once.
        refuseMissingInstanceFolder(program.name);
        lockResultsFolder();
        Batch.QuietFlag = true;
        Batch.BatchStarted = false;
        buildBitPositionTable();
        settings.memoryLimitMB = static_cast<int32_t>(askQuestion(kMemoryQuestion, ConsoleInput));
        Batch.MemoryLimitMB = settings.memoryLimitMB;
        std::fprintf(Console, "\n");
        do {
            std::fprintf(Console, "\n");
            Batch.CurrentPhase = "reading";
            if (!Batch.BatchStarted) {
                Batch.InstanceNumber = openBatch();
                Batch.BatchStarted = true;
                tally.started = true;
                tally.firstInstance = Batch.InstanceNumber;
            } else {
                if (Batch.InstanceNumber >= Batch.LastInstance) raiseEndOfBatch();
                Batch.InstanceNumber = static_cast<uint16_t>(Batch.InstanceNumber + 1);
            }
            Instance = readInstanceFile(instanceFileName(Batch.InstanceNumber));
            Batch.RealActivityCount = static_cast<uint16_t>(Instance.ActivityCount - 2);
            if (!Batch.QuietFlag) writeInstanceTrace(Instance);
            DiscountRate = settings.discountRate;
            std::fprintf(Console, "INP[OK]---ACT");
            PhaseTimes times;
            const int32_t t1 = processClock();
            Batch.CurrentPhase = "action model";
            Actions = buildActions(Instance);
            if (!Batch.QuietFlag) writeActionTrace(Actions);
            std::fprintf(Console, "[OK]---PTG");
            Batch.CurrentPhase = "network";
            Network = buildPtgNetwork(Instance, Actions);
            if (!Batch.QuietFlag) traceNetwork(Network);
            times.buildTicks = processClock() - t1;
            std::fprintf(Console, "[OK]\n");
            std::fprintf(Console, "NPV");
            Batch.CurrentPhase = "evaluation";
            const int32_t t2 = processClock();
            Combinations = program.count(Instance, Network, settings.memoryLimitMB);
            explainVerdict(Combinations, Batch.InstanceNumber);
            if (Combinations.verdict == Verdict::OverLimit)
                explainOverLimit(Combinations, Batch.InstanceNumber, settings.memoryLimitMB,
                                 Batch.InstanceNumber == tally.firstInstance);
            float npv = 0.0f;
            if (!Combinations.fits()) {
                std::fprintf(Console, "\n");
                std::fprintf(Console, "Error, no valid option.");
            } else if (evaluates) {
                npv = program.evaluate(settings);
            }
            times.evaluationTicks = processClock() - t2;
            Batch.CurrentPhase = "reporting";
            if (Instance.ActivityCount - 2 <= 10) {
                // Small instances have an enumeration field; no enumeration is run.
                const int32_t first = processClock();
                times.enumerationTicks = processClock() - first;
            }
            const ResultRecord row = record(Batch.InstanceNumber, Instance, Network, Combinations, npv, times);
            if (writeResults(row)) {
                ++tally.rowsWritten;
            } else {
                ++unsavedRows;
            }
            ++tally.done;
            if (Combinations.fits()) ++tally.evaluated;
            releaseInstance();
            std::fflush(Console);
        } while (Instance.ActivityCount != 0);
        BitPositionTable = BitPositionTables{};
        return close(statusAfterBatch(kExitLoopEnded, unsavedRows), true);
    } catch (const RunStop& stop) {
        std::fflush(Console);
        const bool end = stop.exitCode == kExitEndOfBatch;
        const int status = close(end ? statusAfterBatch(stop.exitCode, unsavedRows) : stop.exitCode, end);
        std::fprintf(stderr, "%s\n", stop.message.c_str());
        return status;
    } catch (const std::bad_alloc&) {
        close(kExitFatalStop, false);
        return outOfMemory();
    } catch (const std::length_error&) {
        // A table asked for more than the allocator can ever give.
        close(kExitFatalStop, false);
        return outOfMemory();
    }
}

}  // namespace npv
