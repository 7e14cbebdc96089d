// The first form of the expected-NPV evaluation, kept as the tests'
// reference: state codes in chunked tables, found by bisection, and every
// non-empty start subset walked. The fast evaluation must give its value
// tables bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/bits.h"
#include "combinations/combinations.h"
#include "evaluation/block.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv::reference {

// Entries per chunk of a state table.
inline constexpr uint32_t kChunkEntries = 65535;
inline constexpr double kNoOptionValue = -999999999.0;

// The largest PTG whose ternary state codes fit in 32 bits.
inline constexpr uint32_t kMaxCodableActivities = 20;

// Activity statuses within a PTG state.
inline constexpr uint8_t Idle = 0;
inline constexpr uint8_t Active = 1;
inline constexpr uint8_t Finished = 2;

// kStatusCode[s][p] = s * 3^p as a state-code term: the power-of-three entry
// truncated to an integer and taken modulo 2^32.
inline constexpr std::array<std::array<uint32_t, 32>, 3> kStatusCode = [] {
    std::array<std::array<uint32_t, 32>, 3> t{};
    for (uint32_t p = 0; p < 32; ++p) t[1][p] = static_cast<uint32_t>(static_cast<uint64_t>(kPow3[p]));
    for (uint32_t p = 0; p < 31; ++p) t[2][p] = static_cast<uint32_t>(static_cast<uint64_t>(kTwicePow3[p]));
    t[2][31] = t[1][31] + t[1][31];
    return t;
}();

// Codes of a PTG's admissible states, strictly decreasing, in chunks of
// kChunkEntries (the last chunk may be shorter). firstCodes holds the first
// (largest) code of every chunk so that a lookup finds its chunk by bisection.
struct StateCodeTable {
    std::vector<std::vector<uint32_t>> chunks;
    std::vector<uint32_t> firstCodes;
};

// Values of the same states, entry for entry.
struct StateValueTable {
    std::vector<std::vector<float>> chunks;
};

// A PTG's two tables with its number of states, resolved once per PTG so
// that the lookups of the hot loops need no table indexing by (depth, index).
struct StateTableRef {
    const StateCodeTable* codes = nullptr;
    const StateValueTable* values = nullptr;
    uint64_t count = 0;
};

// The PTG under evaluation and the state the enumeration stands at. Arrays are
// sized once and reused from PTG to PTG, so the hot loops never allocate.
struct PtgWorkspace {
    uint32_t depth = 0;
    uint32_t index = 0;
    PtgLayout layout;
    uint32_t r = 0;      // activities of the PTG
    uint32_t links = 0;  // outgoing links
    std::vector<double> positionRate;      // [p]: Rate of the activity at position p
    std::vector<double> positionCash;      // [p]: CashFlow of the activity at position p
    std::vector<uint8_t> inLeave;          // [p * links + j]: leave flag of link j at p
    std::vector<uint32_t> leaveLinkStart;  // [p]..[p+1]: links whose leave set holds p
    std::vector<uint32_t> leaveLinks;
    // [c * links + j]: 1 when every activity new in c's target is in j's target,
    // so a later matching link j takes over from c.
    std::vector<uint8_t> replaces;
    std::vector<StateTableRef> target;  // [j]: the tables of link j's target
    // Link j's target positions q that already are in this PTG, with their
    // positions here: keptTarget/keptSource [keptStart[j] .. keptStart[j+1]).
    std::vector<uint32_t> keptStart;
    std::vector<uint16_t> keptTarget;
    std::vector<uint16_t> keptSource;
    StateTableRef self;
    std::vector<uint32_t> targetWords;       // scratch: one target's activity set
    std::vector<uint16_t> targetActivities;  // scratch: its activities, ascending
    // The current state.
    std::vector<uint8_t> status;        // [p]
    std::vector<uint32_t> notFinished;  // [j]: leave-set members of link j not Finished
    uint32_t code = 0;
    // Scratch of stateValue.
    std::vector<uint16_t> idle;
    std::vector<uint16_t> subset;
};

// What the reference evaluates, set by load(); the caller keeps the three
// alive while it uses the reference.
struct Inputs {
    const ProjectInstance* instance = nullptr;
    const PtgNetwork* network = nullptr;
    const StateCounts* counts = nullptr;
    double discountRate = 0.04;
};

struct EvaluationTables {
    Inputs in;
    // The referrer counts the release rule counts down, a copy of the
    // network's taken by createEvaluationTables.
    std::vector<uint32_t> referrers;  // [PTG number]
    // [d][k]: the tables of PTG (d, k) while some PTG linking to it is still
    // to be evaluated; depth n-1 holds the terminal PTG alone.
    std::vector<std::vector<StateCodeTable>> StateCodeTables;
    std::vector<std::vector<StateValueTable>> StateValueTables;
    PtgWorkspace workspace;
};

extern EvaluationTables Evaluation;

// While set, no PTG's tables are released, so that a test can read the
// value of every state of every PTG after the run.
extern bool KeepTables;

// Sets the instance, network and counts the functions below read.
void load(const ProjectInstance& instance, const PtgNetwork& network, const StateCounts& counts,
          double discountRate = 0.04);

// The NPV by the backward dynamic programme.
float evaluateExpectedNpv();

// The phases of evaluateExpectedNpv, reachable one by one.
// Creates the per-depth slots, the terminal PTG's tables and the copy of the
// referrer counts.
void createEvaluationTables();
// Builds, enumerates and stores the values of PTG (depth, index), applies the
// release policy to its targets and checks its number of states.
void evaluatePtg(uint32_t depth, uint32_t index);
void releaseStateTables(uint32_t depth, uint32_t index);
void releaseEvaluationTables();

// Allocates both tables of PTG (depth, index) with `count` entries in chunks.
void createStateTables(uint32_t depth, uint32_t index, uint64_t count);

// Creates the PTG's tables from its CombinationCount and fills its state codes
// in enumeration order. Returns the number of states the enumeration visited;
// codes beyond the table are not written.
uint64_t buildStateCodes(uint32_t depth, uint32_t index);

// Lays out PTG (depth, index) in Evaluation.workspace: activities, leave sets,
// link targets (whose tables must exist) and the link-choice relation.
void preparePtgWorkspace(uint32_t depth, uint32_t index);

// The countdown over the admissible states of the prepared PTG, in strictly
// decreasing code. startEnumeration sets the first (highest) state; nextState
// moves to the next one and returns false after the last (all Idle).
void startEnumeration();
bool nextState();

// Value stored for `code` in the tables of PTG (depth, index).
float cutProcedure(uint32_t depth, uint32_t index, uint32_t code);
float lookupState(const StateTableRef& table, uint32_t code);

// Expected discounted value of waiting for the next completion from the
// workspace's current state (at least one Active activity).
double waitValue();

// Best of waiting and starting any non-empty subset of the Idle activities.
double stateValue();

// The subset walk is the evaluation's own.
using npv::kSubsetAdvanced;
using npv::kSubsetDone;
using npv::kSubsetPushed;
using npv::nextSubset;

// Whether the counted instance can be evaluated: a PTG of more than
// kMaxCodableActivities activities has state codes that wrap in 32 bits, so
// its lookups would be wrong. Says why on stderr when it cannot.
bool statesCodable();

}  // namespace npv::reference
