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
#include "combinations/combinations.h"
#include "driver/batch.h"
#include "driver/dialogue.h"
#include "network/network.h"
#include "reader/instance.h"
#include "report/report.h"
#include "report/results_file.h"

namespace npv {

namespace {

void printUsage(std::FILE* to, const char* programName) {
    std::fprintf(to,
                 "Usage: %s [--last N] [--threads N]\n"
                 "Asks for the memory limit (MB) and the first instance on standard input,\n"
                 "then processes NETSYN/Pat<N>.dat up to instance 1050 (or N with --last)\n"
                 "and appends one row per instance to Results.csv.\n"
                 "  --last N     end the batch after instance N (1..65535)\n"
                 "  --threads N  threads of the NPV evaluation (default: every CPU the\n"
                 "               process may use)\n"
                 "  --help       show this text\n",
                 programName);
}

// The value of a numeric option, 0 unless it is 1 to 5 digits alone:
// strtoul by itself would take " 5" and "+5".
unsigned long decimalOption(const std::string& value) {
    const bool digits =
        !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
    return digits ? std::strtoul(value.c_str(), nullptr, 10) : 0;
}

// Returns -1 when the batch may start, else the exit status.
int parseOptions(int argc, char** argv, const char* programName) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout, programName);
            return 0;
        }
        if (arg == "--last" && i + 1 < argc) {
            const std::string value = argv[++i];
            const unsigned long last = decimalOption(value);
            if (last < 1 || last > 65535) {
                std::fprintf(stderr, "%s: --last needs an instance number from 1 to 65535, not \"%s\"\n",
                             programName, value.c_str());
                return kExitUsage;
            }
            Batch.LastInstance = static_cast<uint16_t>(last);
            continue;
        }
        if (arg == "--threads" && i + 1 < argc) {
            const std::string value = argv[++i];
            const unsigned long threads = decimalOption(value);
            if (threads < 1 || threads > 1024) {
                std::fprintf(stderr, "%s: --threads needs a number from 1 to 1024, not \"%s\"\n", programName,
                             value.c_str());
                return kExitUsage;
            }
            Batch.Threads = static_cast<uint32_t>(threads);
            continue;
        }
        std::fprintf(stderr, "%s: unknown or incomplete option \"%s\"\n", programName, arg.c_str());
        printUsage(stderr, programName);
        return kExitUsage;
    }
    return -1;
}

int outOfMemory() {
    std::fflush(Console);
    std::fprintf(stderr, "Out of memory in the %s phase of instance %u\n", Batch.CurrentPhase,
                 static_cast<unsigned>(Batch.InstanceNumber));
    return kExitFatalStop;
}

// A batch that ran through but lost a row must not look like a clean one.
int statusAfterBatch(int status) {
    if (Batch.UnsavedRows == 0) return status;
    std::fprintf(stderr, "%s: %u row(s) of this batch could not be saved\n", kResultsFileName,
                 static_cast<unsigned>(Batch.UnsavedRows));
    return kExitRowsLost;
}

}  // namespace

int runBatch(int argc, char** argv, const char* programName) {
    if (const int status = parseOptions(argc, argv, programName); status >= 0) return status;
    // A file-size limit then fails the write, which the reporter sees and
    // cuts back, instead of ending the process in the middle of a row.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        // Before any question: a second run in this folder is refused at once.
        lockResultsFolder();
        Batch.QuietFlag = true;
        Batch.BatchStarted = false;
        buildBitPositionTable();
        Batch.MemoryLimitMB = static_cast<int32_t>(askQuestion(kMemoryQuestion, ConsoleInput));
        std::fprintf(Console, "\n");
        do {
            std::fprintf(Console, "\n");
            Batch.CurrentPhase = "reading";
            if (!Batch.BatchStarted) {
                Batch.InstanceNumber = openBatch();
                Batch.BatchStarted = true;
                DiscountRate = 0.04;
            } else {
                if (Batch.InstanceNumber >= Batch.LastInstance) raiseEndOfBatch();
                Batch.InstanceNumber = static_cast<uint16_t>(Batch.InstanceNumber + 1);
            }
            Instance = readInstanceFile(instanceFileName(Batch.InstanceNumber));
            Batch.RealActivityCount = static_cast<uint16_t>(Instance.ActivityCount - 2);
            if (!Batch.QuietFlag) writeInstanceTrace(Instance);
            std::fprintf(Console, "INP[OK]---ACT");
            const int32_t t1 = processClock();
            Batch.CurrentPhase = "action model";
            buildActions();
            std::fprintf(Console, "[OK]---PTG");
            Batch.CurrentPhase = "network";
            buildPtgNetwork();
            Batch.BuildTicks = processClock() - t1;
            std::fprintf(Console, "[OK]\n");
            std::fprintf(Console, "NPV");
            Batch.CurrentPhase = "evaluation";
            runEvaluationPhase();
            Batch.CurrentPhase = "reporting";
            reportResults();
            releaseInstance();
            std::fflush(Console);
        } while (Instance.ActivityCount != 0);
        BitPositionTable = BitPositionTables{};
        return statusAfterBatch(kExitLoopEnded);
    } catch (const RunStop& stop) {
        std::fflush(Console);
        const int status = stop.exitCode == kExitEndOfBatch ? statusAfterBatch(stop.exitCode) : stop.exitCode;
        std::fprintf(stderr, "%s\n", stop.message.c_str());
        return status;
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    } catch (const std::length_error&) {
        // A table asked for more than the allocator can ever give.
        return outOfMemory();
    }
}

}  // namespace npv
