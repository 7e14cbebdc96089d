#include "driver/batch_loop.h"

#include <csignal>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "actions/actions.h"
#include "base/console.h"
#include "base/stops.h"
#include "base/version.h"
#include "combinations/combinations.h"
#include "driver/dialogue.h"
#include "driver/run_messages.h"
#include "driver/signal_record.h"
#include "network/network.h"
#include "reader/instance.h"
#include "report/report.h"
#include "report/results_file.h"

namespace npv {

namespace {

int outOfMemory(const char* phase, uint16_t instanceNumber) {
    std::fflush(Console);
    std::fprintf(stderr, "Out of memory in the %s phase of instance %u\n", phase,
                 static_cast<unsigned>(instanceNumber));
    return kExitFatalStop;
}

NetworkSettings networkSettings(const Run& run) {
    NetworkSettings settings;
    settings.threads = runThreads(run.settings, run.program.evaluates);
    // npveval's build takes the evaluation's threads, started as the
    // evaluation starts them, when a network first needs them.
    if (run.program.evaluates) {
        settings.threadKind = "evaluation";
        settings.keepFreeBytes = run.settings.memoryLimitBytes;
    }
    settings.guard = run.guard;
    return settings;
}

// The baseline's console line and Baselines.csv row of the instance.
void writeBaseline(Run& run, const ProjectInstance& instance, const PtgNetwork& network, const EvaluationPhase& phase) {
    BaselineRecord r;
    r.instance = run.instanceNumber;
    r.N = static_cast<uint16_t>(instance.ActivityCount - 2);
    r.optimalShown = phase.counts.fits();
    r.npvOptimal = phase.evaluation.npv;
    run.phase = "early start";
    runBaselinePhase(instance, network, run, r);
    run.phase = "reporting";
    std::fputs(formatBaselineLine(r).c_str(), Console);
    run.baselines.saveRow(r.instance, formatBaselineRow(r));
}

// One instance through every phase. Its tables are locals, released when
// it returns.
void runInstance(Run& run) {
    prepareSignalRecord(recordOf(run, 0));
    run.phase = "reading";
    ProjectInstance instance = readInstanceFile(instanceFileName(run.instanceNumber), run.guard);
    run.tally.filesRead.add(run.instanceNumber, instance.FileDigest);
    std::fprintf(Console, "INP[OK]---ACT");
    PhaseTimes times;
    const int32_t t1 = processClock();
    run.phase = "action model";
    ActionModel actions = buildActions(instance, run.guard);
    std::fprintf(Console, "[OK]---PTG");
    run.phase = "network";
    const PtgNetwork network = buildPtgNetwork(instance, actions, networkSettings(run), &run.team);
    // The network holds what the later phases need of the action model and
    // of the precedence matrices (n^2 bits each, 512 MB at 65535 activities).
    actions = ActionModel{};
    instance.Precedence = ActivityMatrix{};
    instance.Transitive = ActivityMatrix{};
    times.buildTicks = processClock() - t1;
    std::fprintf(Console, "[OK]\n");
    std::fprintf(Console, "NPV");
    run.phase = "evaluation";
    const int32_t t2 = processClock();
    const EvaluationPhase phase = runEvaluationPhase(instance, network, run);
    times.evaluationTicks = processClock() - t2;
    run.phase = "reporting";
    if (writeResults(record(run.instanceNumber, instance, network, phase.counts, phase.evaluation.npv, times),
                     run.results)) {
        ++run.tally.rowsWritten;
        run.tally.savedRows.add(run.instanceNumber);
    } else {
        ++run.tally.rowsUnsaved;
    }
    if (run.settings.earlyStart) writeBaseline(run, instance, network, phase);
    ++run.tally.done;
    if (phase.counts.fits()) ++run.tally.evaluated;
    prepareSignalRecord(recordOf(run, 0));
}

// The dialogue and the loop over the instances, to the end of the batch.
void runInstances(Run& run) {
    // Before any question: a folder without instances, or a second run in
    // this folder, is refused at once.
    refuseMissingInstanceFolder(run.program.name);
    run.results.lock();
    run.guard = MemoryGuard::ofThisMachine();
    run.settings.memoryLimitBytes = megabytesInBytes(askQuestion(kMemoryQuestion, ConsoleInput));
    std::fprintf(Console, "\n");
    std::fprintf(Console, "\n");
    run.phase = "reading";
    run.settings.firstInstance = openBatch();
    run.results.warnOfRowsOutOfOrder(run.settings.firstInstance);
    run.instanceNumber = run.settings.firstInstance;
    run.tally.started = true;
    run.tally.firstInstance = run.settings.firstInstance;
    // From here on the run has a record, however it ends.
    prepareSignalRecord(recordOf(run, 0));
    armSignalRecord();
    for (;;) {
        runInstance(run);
        std::fflush(Console);
        std::fprintf(Console, "\n");
        if (run.instanceNumber >= run.settings.lastInstance) return;
        run.instanceNumber = static_cast<uint16_t>(run.instanceNumber + 1);
        run.phase = "reading";
    }
}

}  // namespace

bool admitted(const StateCounts& counts, const Run& run) {
    explainVerdict(counts, run.instanceNumber);
    if (counts.verdict == Verdict::OverLimit)
        explainOverLimit(counts, run.instanceNumber, run.settings.memoryLimitBytes,
                         run.instanceNumber == run.settings.firstInstance);
    if (counts.fits()) return true;
    std::fprintf(Console, "\n");
    std::fprintf(Console, "Error, no valid option.");
    return false;
}

int runBatch(int argc, char** argv, const Program& program) {
    Run run(program);
    try {
        run.settings = parseRun(argc, argv, program.name, program.evaluates);
    } catch (const RunStop& stop) {
        std::fprintf(stderr, "%s\n", stop.message.c_str());
        return stop.exitCode;
    }
    if (run.settings.help) {
        std::fputs(usageText(program.name, program.evaluates).c_str(), stdout);
        return kExitLoopEnded;
    }
    if (run.settings.version) {
        std::printf("%s %s\n", program.name, programVersion());
        return kExitLoopEnded;
    }
    if (run.settings.printHeader) {
        std::fputs(run.settings.earlyStart ? baselinesHeader().c_str() : csvHeader().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitLoopEnded : kExitFatalStop;
    }
    // A file-size limit then fails the write, which the reporter sees and
    // cuts back, instead of ending the process in the middle of a row.
    std::signal(SIGXFSZ, SIG_IGN);
    watchConsoleLine(run.consoleLine);
    run.tally = startTally();
    // The stop a phase raised, written to the console first as every stop's text is.
    auto stopped = [&](const RunStop& stop) {
        std::fputs(stop.message.c_str(), Console);
        std::fflush(Console);
        closeRun(run, stop.exitCode, false);
        std::fprintf(stderr, "%s\n", stop.message.c_str());
        return stop.exitCode;
    };
    try {
        runInstances(run);
    } catch (const RunStop& stop) {
        std::fflush(Console);
        closeRun(run, stop.exitCode, false);
        std::fprintf(stderr, "%s\n", stop.message.c_str());
        return stop.exitCode;
    } catch (const InstanceStop& stop) {
        return stopped(stopOfInstance(stop, run.instanceNumber));
    } catch (const MemoryCeilingStop& stop) {
        return stopped(stopOfInstance(stop, run.phase, run.instanceNumber));
    } catch (const std::bad_alloc&) {
        closeRun(run, kExitFatalStop, false);
        return outOfMemory(run.phase, run.instanceNumber);
    } catch (const std::length_error&) {
        // A table asked for more than the allocator can ever give.
        closeRun(run, kExitFatalStop, false);
        return outOfMemory(run.phase, run.instanceNumber);
    }
    // The batch ran to its end; one that lost a row must not look like a
    // clean one.
    std::fflush(Console);
    int status = kExitEndOfBatch;
    if (run.tally.rowsUnsaved != 0) {
        std::fprintf(stderr, "%s: %u row(s) of this batch could not be saved\n", kResultsFileName,
                     static_cast<unsigned>(run.tally.rowsUnsaved));
        status = kExitRowsLost;
    }
    closeRun(run, status, true);
    std::fprintf(stderr, "End of batch; exit application\n");
    return status;
}

}  // namespace npv
