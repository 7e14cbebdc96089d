// Exit statuses of the programs and the stop that carries one to the entry
// function.
#pragma once

#include <cstdint>
#include <string>

namespace npv {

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

// Stops whose message names the instance, or the phase and the instance,
// which only the batch loop knows: it writes the message to the console and
// stops the run with it.
struct InstanceStop {
    std::string before;  // the message up to the instance number
    std::string after;   // and after it
};
// "Out of memory in the <phase> phase of instance <n>: the <what> would
// outgrow the memory of the machine".
struct MemoryCeilingStop {
    std::string what;
};

// The detecting code writes its console text first, then raises the stop.
[[noreturn]] void raiseStop(const std::string& message);

// The stop that a phase's InstanceStop or MemoryCeilingStop becomes, its
// message naming `phase` and instance `instanceNumber`.
RunStop stopOfInstance(const InstanceStop& stop, uint16_t instanceNumber);
RunStop stopOfInstance(const MemoryCeilingStop& stop, const char* phase, uint16_t instanceNumber);

}  // namespace npv
