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
#include "driver/dialogue.h"
#include "driver/run_messages.h"
#include "network/network.h"
#include "reader/instance.h"
#include "report/report.h"
#include "report/results_file.h"

namespace npv {

namespace {

// Trace output (the matrices, the action listing, the network listing) is
// off in both programs.
constexpr bool kQuiet = true;

int outOfMemory(const char* phase, uint16_t instanceNumber) {
    std::fflush(Console);
    std::fprintf(stderr, "Out of memory in the %s phase of instance %u\n", phase,
                 static_cast<unsigned>(instanceNumber));
    return kExitFatalStop;
}

// A batch that ran through but lost a row must not look like a clean one.
int statusAfterBatch(int status, uint32_t unsavedRows) {
    if (unsavedRows == 0) return status;
    std::fprintf(stderr, "%s: %u row(s) of this batch could not be saved\n", kResultsFileName,
                 static_cast<unsigned>(unsavedRows));
    return kExitRowsLost;
}

// Where the batch is: the phase under way and the instance, for the stops.
struct Progress {
    const char* phase = "start-up";
    uint16_t instanceNumber = 0;
    uint32_t unsavedRows = 0;
    // What the run did, for its summary line and its record.
    RunTally tally;
};

// One instance through every phase. Its tables are locals, released when
// it returns.
void runInstance(const Program& program, const RunSettings& settings, Progress& at) {
    at.phase = "reading";
    ProjectInstance instance = readInstanceFile(instanceFileName(at.instanceNumber));
    if (!kQuiet) writeInstanceTrace(instance);
    std::fprintf(Console, "INP[OK]---ACT");
    PhaseTimes times;
    const int32_t t1 = processClock();
    at.phase = "action model";
    ActionModel actions = buildActions(instance);
    if (!kQuiet) writeActionTrace(actions);
    std::fprintf(Console, "[OK]---PTG");
    at.phase = "network";
    PtgNetwork network = buildPtgNetwork(instance, actions, program.networkSettings(settings));
    if (!kQuiet) traceNetwork(network);
    // The network holds what the later phases need of the action model and
    // of the precedence matrices (n^2 bits each, 512 MB at 65535 activities).
    actions = ActionModel{};
    instance.Precedence = ActivityMatrix{};
    instance.Transitive = ActivityMatrix{};
    times.buildTicks = processClock() - t1;
    std::fprintf(Console, "[OK]\n");
    std::fprintf(Console, "NPV");
    at.phase = "evaluation";
    const int32_t t2 = processClock();
    const StateCounts counts = program.count(instance, network, settings.memoryLimitMB);
    explainVerdict(counts, at.instanceNumber);
    if (counts.verdict == Verdict::OverLimit)
        explainOverLimit(counts, at.instanceNumber, settings.memoryLimitMB,
                         at.instanceNumber == settings.firstInstance);
    float npv = 0.0f;
    if (!counts.fits()) {
        std::fprintf(Console, "\n");
        std::fprintf(Console, "Error, no valid option.");
    } else if (program.evaluate != nullptr) {
        npv = program.evaluate(instance, network, counts, settings, at.instanceNumber);
    }
    times.evaluationTicks = processClock() - t2;
    at.phase = "reporting";
    if (instance.ActivityCount - 2 <= 10) {
        // Small instances have an enumeration field; no enumeration is run.
        const int32_t first = processClock();
        times.enumerationTicks = processClock() - first;
    }
    if (writeResults(record(at.instanceNumber, instance, network, counts, npv, times))) {
        ++at.tally.rowsWritten;
    } else {
        ++at.unsavedRows;
    }
    ++at.tally.done;
    if (counts.fits()) ++at.tally.evaluated;
}

}  // namespace

RunStop stopOfInstance(const InstanceStop& stop, uint16_t instanceNumber) {
    return RunStop{stop.before + std::to_string(instanceNumber) + stop.after, kExitFatalStop};
}

RunStop stopOfInstance(const MemoryCeilingStop& stop, const char* phase, uint16_t instanceNumber) {
    return RunStop{std::string("Out of memory in the ") + phase + " phase of instance " +
                       std::to_string(instanceNumber) + ": the " + stop.what +
                       " would outgrow the memory of the machine",
                   kExitFatalStop};
}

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
    // A file-size limit then fails the write, which the reporter sees and
    // cuts back, instead of ending the process in the middle of a row.
    std::signal(SIGXFSZ, SIG_IGN);
    watchConsoleLine();
    Progress at;
    at.tally = startTally();
    // Before the last message: the console line ended, the summary of a
    // batch that ran to its end, the run record.
    const auto close = [&](int status, bool ranToItsEnd) {
        closeRun(at.tally, program.name, evaluates, settings, at.instanceNumber, status, ranToItsEnd);
        return status;
    };
    // The stop a phase raised, written to the console first as every stop's text is.
    auto stopped = [&](const RunStop& stop) {
        std::fputs(stop.message.c_str(), Console);
        std::fflush(Console);
        close(stop.exitCode, false);
        std::fprintf(stderr, "%s\n", stop.message.c_str());
        return stop.exitCode;
    };
    try {
        // Before any question: a folder without instances, or a second run
        // in this folder, is refused at once.
        refuseMissingInstanceFolder(program.name);
        lockResultsFolder();
        settings.memoryLimitMB = static_cast<int32_t>(askQuestion(kMemoryQuestion, ConsoleInput));
        std::fprintf(Console, "\n");
        for (bool first = true;; first = false) {
            std::fprintf(Console, "\n");
            at.phase = "reading";
            if (first) {
                settings.firstInstance = openBatch();
                at.instanceNumber = settings.firstInstance;
                at.tally.started = true;
                at.tally.firstInstance = settings.firstInstance;
            } else {
                if (at.instanceNumber >= settings.lastInstance) raiseEndOfBatch();
                at.instanceNumber = static_cast<uint16_t>(at.instanceNumber + 1);
            }
            runInstance(program, settings, at);
            std::fflush(Console);
        }
    } catch (const RunStop& stop) {
        std::fflush(Console);
        const bool end = stop.exitCode == kExitEndOfBatch;
        const int status = close(end ? statusAfterBatch(stop.exitCode, at.unsavedRows) : stop.exitCode, end);
        std::fprintf(stderr, "%s\n", stop.message.c_str());
        return status;
    } catch (const InstanceStop& stop) {
        return stopped(stopOfInstance(stop, at.instanceNumber));
    } catch (const MemoryCeilingStop& stop) {
        return stopped(stopOfInstance(stop, at.phase, at.instanceNumber));
    } catch (const std::bad_alloc&) {
        close(kExitFatalStop, false);
        return outOfMemory(at.phase, at.instanceNumber);
    } catch (const std::length_error&) {
        // A table asked for more than the allocator can ever give.
        close(kExitFatalStop, false);
        return outOfMemory(at.phase, at.instanceNumber);
    }
}

}  // namespace npv
