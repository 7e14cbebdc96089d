// Expected-NPV evaluation (npveval only): the backward dynamic programme over
// the PTG network, depths from the deepest to 1.
//
// Every link goes deeper, so a PTG reads only PTGs of greater depths: the
// PTGs of one depth are evaluated side by side, a PTG starts as soon as its
// targets are done (those of the next depth too), and a wide PTG's blocks
// are split level by level inside (a level's blocks read only the levels
// above and the targets). The values do not depend on the number of threads
// nor on the order in which PTGs finish; a stop is that of the first PTG in
// the memory check's order that fails, raised once every PTG before it is
// done, so its console text is that of one thread.
//
// Memory: a PTG's states are held from its evaluation until its last
// referrer is done (countDownTargets, the rule the memory check replays).
// PTGs start in the memory check's order (deepest depth first, by index)
// while the bytes held (values, index and scratch, as allocated) plus their
// own 8 bytes a state fit in the limit; one may pass another that cannot
// start yet only with that one's room left. So the first PTG not started
// always fits, and when nothing else runs it starts whatever it needs, as in
// the check's own order: the evaluation never waits forever.
#pragma once

#include <cstdint>
#include <vector>

#include "combinations/combinations.h"
#include "evaluation/block.h"
#include "evaluation/state_layout.h"
#include "network/network.h"
#include "reader/instance.h"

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

struct Evaluation {
    float npv = 0.0f;
    // The most bytes held at once (values, index and scratch as allocated),
    // and the limit in bytes they were admitted against.
    uint64_t peakBytes = 0;
    uint64_t limitBytes = 0;
    // The most PTGs under evaluation at once.
    uint32_t peakPtgsRunning = 0;
    uint64_t lookups = 0;  // values read, for the benchmarks
    uint64_t walked = 0;   // states whose starts were walked subset by subset
    // With keepTables: [d][k], the states of every PTG; depth n-1 holds the
    // terminal PTG alone.
    std::vector<std::vector<PtgStates>> states;
};

// The NPV of the counted instance. Writes the depth progress to `Console`.
// Stops the run (after the console text of the stop) when a PTG's blocks do
// not add up to its count, a completion meets a state that is not
// admissible, or a PTG has no states; a stop in one of several PTGs run side
// by side is that of the first of them in order, as on one thread.
Evaluation evaluateExpectedNpv(const InstanceTables& instance, const PtgNetworkTables& network,
                               const CombinationTables& counts, const EvaluationSettings& settings,
                               const EvaluationTuning& tuning = {});

// The stored value of state (finished, active) of PTG (depth, index) of an
// evaluation run with keepTables, both position masks; the state must be
// admissible.
float storedValue(const Evaluation& evaluation, uint32_t depth, uint32_t index, uint32_t finished, uint32_t active);

// The threads the evaluation runs on when asked for `threads`: as many as
// could be started, the caller's own among them. The first call for a count
// starts them (and says on stderr when fewer than asked could be); later
// calls reuse them. `keepFreeBytes` of address space are kept out of reach
// of the threads' stacks, for the tables.
uint32_t evaluationThreads(uint32_t threads, uint64_t keepFreeBytes);

}  // namespace npv
