// What the caller decides about an evaluation: the program's settings, and
// the tuning that only the tests and benchmarks change.
#pragma once

#include <cstdint>

namespace npv {

// What the program decides for a run.
struct EvaluationSettings {
    uint32_t threads = 1;
    double discountRate = 0.04;
    // The operator's limit in bytes (MB * 2^20); 0 admits one PTG at a time.
    uint64_t memoryLimitBytes = uint64_t{1} << 50;
    // Named by the status line.
    uint32_t instanceNumber = 0;
    // One status line on standard error, rewritten every few seconds and
    // cleared at the end, at a stop and when SIGINT or SIGTERM ends the run.
    bool statusLine = false;
    // Keep the decision of every state (Evaluation::decisions).
    bool recordDecisions = false;
};

// How the evaluation splits and keeps its work: the defaults are the
// program's, which never sets them; the tests and benchmarks change them to
// reach every path on small networks. None changes a value.
struct EvaluationTuning {
    double statusSeconds = 2.0;  // between two updates of the status line
    // Keep every PTG's states after the run (the tests read them).
    bool keepTables = false;
    // A level of fewer states stays on one thread: waking others costs more
    // than it gains; so does an instance whose PTGs of 4096 states or more
    // hold fewer in all. A parallel work item holds at least itemStates
    // states. Tests lower both to run small PTGs in parallel.
    uint64_t parallelStates = uint64_t{1} << 18;
    uint64_t itemStates = uint64_t{1} << 13;
    // The smaller scratch for every block, as when memory is short.
    bool rankedScratch = false;
    // The block kernel in its form for every x86-64 processor, also where
    // AVX2 is.
    bool portableKernel = false;
    // PTGs under evaluation at once at most; 0: twice the threads.
    uint32_t ptgsInFlight = 0;
};

}  // namespace npv
