// Expected-NPV evaluation (npveval only): the backward dynamic programme over
// the PTG network, depths from the deepest to 1.
//
// A PTG is evaluated once all its targets are, its blocks level by level
// from the most finished pattern down (a level's blocks read only the levels
// above and the targets, so they run in parallel); the values do not depend
// on the number of threads. A PTG's states are held from its evaluation
// until its last referrer is evaluated (countDownTargets, the rule the
// memory check replays).
#pragma once

#include <cstdint>
#include <vector>

#include "combinations/combinations.h"
#include "evaluation/block.h"
#include "evaluation/state_layout.h"

namespace npv {

struct EvaluationSettings {
    uint32_t threads = 1;
    // Keep every PTG's states after the run (the tests read them).
    bool keepTables = false;
    // One status line on stderr, rewritten every few seconds.
    bool statusLine = false;
    // A level of fewer states stays on one thread: below about a million
    // states, the spinning of the threads that wait after the level costs
    // more CPU time than the level gains. A parallel work item holds at least
    // itemStates states. Tests lower both to run small PTGs in parallel.
    uint64_t parallelStates = uint64_t{1} << 20;
    uint64_t itemStates = uint64_t{1} << 13;
    // The smaller scratch for every block, as when memory is short (tests).
    bool rankedScratch = false;
    // The lanes in the form for every x86-64 processor, also where AVX2 is (tests).
    bool portableKernel = false;
};

struct EvaluationTables {
    // [d][k]: the states of PTG (d, k) while they are held; depth n-1 holds
    // the terminal PTG alone.
    std::vector<std::vector<PtgStates>> States;
    std::vector<BlockWork> work;  // [thread]
    PtgContext context;           // of the PTG under evaluation
    PtgLayout layout;
    std::vector<PtgSlot> released;
    uint64_t lookups = 0;         // values read so far, for the benchmarks
    uint64_t walked = 0;          // states whose starts were walked subset by subset
};

// The NPV of the counted instance, with the threads of Batch.Threads (0: all
// the process may use) and a
// status line when standard error is a terminal. Writes the depth progress
// to the console.
float evaluateExpectedNpv();
float evaluateExpectedNpv(EvaluationTables& tables, const EvaluationSettings& settings);

// The phases of evaluateExpectedNpv, reachable one by one.
// Creates the per-depth slots and the terminal PTG's states.
void createEvaluationTables(EvaluationTables& tables);
// Lays out, checks the count of and evaluates PTG (depth, index), then
// releases the targets it was the last referrer of.
void evaluatePtg(uint32_t depth, uint32_t index, EvaluationTables& tables, const EvaluationSettings& settings);

// The stored value of state (finished, active) of PTG (depth, index), both
// position masks; the state must be admissible and the PTG held.
float storedValue(const EvaluationTables& tables, uint32_t depth, uint32_t index, uint32_t finished, uint32_t active);

// Whether the counted instance can be evaluated: its PTGs must have at most
// kMaxPositions activities (the memory check already refuses any PTG of
// 2^32 states or more, so this does not arise after it). Says why on stderr
// when it cannot.
bool statesCodable();

// Threads the process may run on (its CPU affinity), at least 1.
uint32_t availableThreads();

}  // namespace npv
