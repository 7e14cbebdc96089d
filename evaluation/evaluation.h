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

#include "base/threads.h"
#include "combinations/combinations.h"
#include "evaluation/block.h"
#include "evaluation/decisions.h"
#include "evaluation/evaluation_settings.h"
#include "evaluation/state_layout.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv {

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
    // With settings.recordDecisions: [d][k][i], the decision of the i-th
    // state of PTG (d, k) in the order of its values (decideBlock in
    // block.h: the idle rank bits to start, 0 to wait), each in
    // decisionWidth(counts.MaxParallelActivities) bytes; depths 1 to n-2.
    std::vector<std::vector<PtgDecisions>> decisions;
};

// The NPV of the counted instance. Writes the depth progress to `Console`.
// Stops the run (after the console text of the stop) when a PTG's blocks do
// not add up to its count, a completion meets a state that is not
// admissible, or a PTG has no states; a stop in one of several PTGs run side
// by side is that of the first of them in order, as on one thread. Its
// threads come from `team` (without one, from a team of its own), as many
// as `settings.threads` asks for, with the limit's bytes of address space
// kept for the tables. The program passes no tuning; the values never
// depend on it.
Evaluation evaluateExpectedNpv(const ProjectInstance& instance, const PtgNetwork& network,
                               const StateCounts& counts, const EvaluationSettings& settings,
                               ThreadTeam* team = nullptr, const EvaluationTuning& tuning = {});

// The stored value of state (finished, active) of PTG (depth, index) of an
// evaluation run with keepTables, both position masks; the state must be
// admissible.
float storedValue(const Evaluation& evaluation, uint32_t depth, uint32_t index, uint32_t finished, uint32_t active);


}  // namespace npv
