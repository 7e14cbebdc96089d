// Batch state, console, process clock and the fatal-stop rule.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace npv {

inline constexpr uint16_t kLastInstanceOfSet = 1050;

struct BatchState {
    int32_t MemoryLimitMB = 0;
    uint16_t RealActivityCount = 0;
    uint16_t InstanceNumber = 0;
    bool QuietFlag = true;
    bool BatchStarted = false;
    // Rows that could not be saved in Results.csv; the batch's exit status tells.
    uint32_t UnsavedRows = 0;
    int32_t BuildTicks = 0;
    int32_t EvaluationTicks = 0;
    // The batch ends after this instance (1050 unless --last is given).
    uint16_t LastInstance = kLastInstanceOfSet;
    // Threads of the NPV evaluation; 0 for every CPU the process may use.
    uint32_t Threads = 0;
    // Name of the phase running, for the allocation-failure stop.
    const char* CurrentPhase = "start-up";
};

extern BatchState Batch;

// All console text goes here; stdout unless a test redirects it.
extern std::FILE* Console;
// Answers to the prompts come from here; stdin unless a test redirects it.
extern std::FILE* ConsoleInput;

// Exit statuses of the programs.
inline constexpr int kExitLoopEnded = 0;   // the loop ended by itself
inline constexpr int kExitEndOfBatch = 1;  // "End of batch; exit application"
inline constexpr int kExitUsage = 2;       // bad option or answer, or the folder in use
inline constexpr int kExitFatalStop = 3;   // any other stop
inline constexpr int kExitRowsLost = 4;    // the batch is done, but some row was not saved

// A stop travels as this exception to the entry function, which flushes the
// console, writes `message` and a line end to stderr and exits with `exitCode`.
struct RunStop {
    std::string message;
    int exitCode;
};

// The detecting code writes its console text first, then raises the stop.
[[noreturn]] void raiseStop(const std::string& message);
[[noreturn]] void raiseEndOfBatch();

// Asks for the first instance of the batch (driver/dialogue.cpp).
uint16_t askFirstInstance();

// Milliseconds of process time (1000 ticks per second).
int32_t processClock();

}  // namespace npv
