/*
 * Computes the maximum expected net present value of a project by backward recursion over the
 * states of its PTGs. A state gives each activity of a PTG a status, coded as one integer, and
 * each PTG has a table of codes in decreasing order with a parallel table of values.
 * evaluateExpectedNpv goes from the deepest PTGs to depth 1; for each PTG the states are
 * enumerated twice, first to store the codes and then, in the same order, to store the values. A
 * value is the better of waiting for a completion and starting idle activities, and both options
 * look up values stored earlier. The functions share the global Evaluation, whose workspace holds
 * the current PTG and state, so load, createEvaluationTables and buildStateCodes must run in that
 * order before a state can be valued.
 */
#include "reference_evaluation.h"

#include <cstdio>

#include "base/console.h"
#include "base/stops.h"
#include "network/network.h"
#include "reader/instance.h"
#include "report/report.h"

namespace npv::reference {

EvaluationTables Evaluation;
// While true, releaseStateTables does nothing and evaluateExpectedNpv leaves the tables and the
// workspace in place, so values can still be read after a run.
bool KeepTables = false;

// Only the addresses are stored, so the instance, network and counts must outlive every later call
// here.
void load(const ProjectInstance& instance, const PtgNetwork& network, const StateCounts& counts, double discountRate) {
    Evaluation.in = Inputs{&instance, &network, &counts, discountRate};
}

namespace {

const ProjectInstance& instance() { return *Evaluation.in.instance; }
const PtgNetwork& network() { return *Evaluation.in.network; }
const StateCounts& counts() { return *Evaluation.in.counts; }

[[noreturn, gnu::cold, gnu::noinline]] void stopZeroCombinations() {
    raiseStop("Error: zero combinations present at this ptg.");
}

// Must not return: lookupState ends in this call without a return value.
[[noreturn, gnu::cold, gnu::noinline]] void stopCutProcedure() {
    std::fprintf(Console, "Error in cut procedure");
    raiseStop("Error in cut procedure");
}

[[noreturn, gnu::cold, gnu::noinline]] void stopWrongCount() {
    std::fprintf(Console, "Wrong number of combinations");
    raiseStop("Wrong number of combinations.");
}

// The result points at elements of the per-depth vectors, so those vectors must not be resized
// while a reference is in use. Filling or clearing a table in place keeps it valid.
StateTableRef tablesOf(uint32_t depth, uint32_t index) {
    return {&Evaluation.StateCodeTables[depth][index], &Evaluation.StateValueTables[depth][index],
            counts().CombinationCount[depth][index]};
}

// Highest-status rule: Finished unless that would finish the whole leave set
// of a link, then Active.
inline void assignHighest(PtgWorkspace& ws, uint32_t p) {
    // The links whose leave set holds p are stored back to back; p's run ends where that of p + 1
    // starts.
    const uint32_t* link = ws.leaveLinks.data() + ws.leaveLinkStart[p];
    const uint32_t* end = ws.leaveLinks.data() + ws.leaveLinkStart[p + 1];
    for (const uint32_t* j = link; j != end; ++j) {
        // One unfinished member is left in this leave set and p, not yet given a status, is that
        // member. Finishing it would complete the link, which means the PTG has been left, so such
        // a state does not belong to this table.
        if (ws.notFinished[*j] == 1) {
            ws.status[p] = Active;
            ws.code += kStatusCode[Active][p];
            return;
        }
    }
    ws.status[p] = Finished;
    ws.code += kStatusCode[Finished][p];
    for (const uint32_t* j = link; j != end; ++j) --ws.notFinished[*j];
}

// Takes p down one step, Finished to Active or Active to Idle; p must not be Idle already. Only
// the first step changes the unfinished counts, since an Active activity is as unfinished as an
// Idle one. The code of Finished is twice that of Active, so both steps subtract the same weight.
inline void lowerPosition(PtgWorkspace& ws, uint32_t p) {
    if (ws.status[p] == Finished) {
        ws.status[p] = Active;
        const uint32_t* end = ws.leaveLinks.data() + ws.leaveLinkStart[p + 1];
        for (const uint32_t* j = ws.leaveLinks.data() + ws.leaveLinkStart[p]; j != end; ++j) ++ws.notFinished[*j];
    } else {
        ws.status[p] = Idle;
    }
    ws.code -= kStatusCode[Active][p];
}

}  // namespace

// Sizes the tables of one PTG and zeroes them. The per-depth vectors must already have a slot for
// it, which createEvaluationTables provides.
void createStateTables(uint32_t depth, uint32_t index, uint64_t count) {
    const uint64_t chunkCount = (count + kChunkEntries - 1) / kChunkEntries;
    StateCodeTable& codes = Evaluation.StateCodeTables[depth][index];
    StateValueTable& values = Evaluation.StateValueTables[depth][index];
    codes.chunks.resize(chunkCount);
    values.chunks.resize(chunkCount);
    codes.firstCodes.assign(chunkCount, 0);
    for (uint64_t c = 0; c < chunkCount; ++c) {
        // All chunks but the last are full. A count of 2 * kChunkEntries + 3 gives three chunks,
        // the last with 3 entries.
        const uint64_t entries = c + 1 < chunkCount ? kChunkEntries : count - kChunkEntries * (chunkCount - 1);
        codes.chunks[c].assign(entries, 0);
        values.chunks[c].assign(entries, 0.0f);
    }
}

// Assigns fresh tables and so gives the chunks' memory back. A later lookup in this PTG would find
// no first codes and stop.
void releaseStateTables(uint32_t depth, uint32_t index) {
    if (KeepTables) return;
    Evaluation.StateCodeTables[depth][index] = StateCodeTable{};
    Evaluation.StateValueTables[depth][index] = StateValueTable{};
}

// Derives from the network all that the enumeration and the recursion need for one PTG, so that
// valuing a state touches only flat arrays. The status, unfinished counts and code are not set
// here; startEnumeration does that.
void preparePtgWorkspace(uint32_t depth, uint32_t index) {
    PtgWorkspace& ws = Evaluation.workspace;
    const uint32_t words = instance().WordsPerSet;
    ws.depth = depth;
    ws.index = index;
    buildPtgLayout(instance(), network(), depth, index, ws.layout);
    const uint16_t* list = ws.layout.activityList.data();
    // The list starts with its own length, so the activity at position p is list[p + 1].
    const uint32_t r = list[0];
    const uint32_t links = network().linkCount(depth, index);
    const uint32_t firstLink = network().PtgLinkStart[depth][index];
    const LinkTargets& targets = network().PtgLinkTarget[depth];
    auto linked = [&](uint32_t j) { return targets[firstLink + j]; };
    ws.r = r;
    ws.links = links;

    ws.positionRate.resize(r);
    ws.positionCash.resize(r);
    for (uint32_t p = 0; p < r; ++p) {
        ws.positionRate[p] = instance().Rate[list[p + 1]];
        ws.positionCash[p] = instance().CashFlow[list[p + 1]];
    }

    // Leave-set membership is kept in two forms: a full row of flags per position, which waitValue
    // compares with the counts of all links, and a compact list of links per position, which
    // assignHighest and lowerPosition walk.
    ws.inLeave.resize(static_cast<size_t>(r) * links);
    ws.leaveLinkStart.resize(r + 1u);
    ws.leaveLinks.clear();
    for (uint32_t p = 0; p < r; ++p) {
        ws.leaveLinkStart[p] = static_cast<uint32_t>(ws.leaveLinks.size());
        for (uint32_t j = 0; j < links; ++j) {
            const uint8_t flag = ws.layout.leaveFlag(j, p) ? 1 : 0;
            ws.inLeave[static_cast<size_t>(p) * links + j] = flag;
            if (flag) ws.leaveLinks.push_back(j);
        }
    }
    ws.leaveLinkStart[r] = static_cast<uint32_t>(ws.leaveLinks.size());

    auto targetWord = [&](uint32_t j, uint32_t w) {
        return network().activitiesOf(linked(j))[w];
    };
    // Entry (c, j) says whether link j takes over from an already chosen link c. Only j > c is
    // filled, because waitValue scans the links upwards. If c brings in {2} and j leads to {2, 3},
    // the entry is 1; with the two swapped it is 0.
    ws.replaces.assign(static_cast<size_t>(links) * links, 0);
    for (uint32_t c = 0; c < links; ++c) {
        for (uint32_t j = c + 1; j < links; ++j) {
            bool within = true;
            for (uint32_t w = 0; w < words && within; ++w) {
                // Activities of c's target that are not in this PTG. If there are none, the test
                // holds for every later link.
                const uint32_t fresh = targetWord(c, w) & ~network().activityWord(w, depth, index);
                within = (fresh & ~targetWord(j, w)) == 0;
            }
            ws.replaces[static_cast<size_t>(c) * links + j] = within ? 1 : 0;
        }
    }

    // For each link, pairs the positions of activities present in both PTGs, as position in the
    // target and position here. An activity new in the target gets no pair: it arrives Idle, which
    // adds nothing to a code.
    ws.target.resize(links);
    ws.keptStart.resize(links + 1u);
    ws.keptTarget.clear();
    ws.keptSource.clear();
    ws.targetWords.resize(words);
    ws.targetActivities.resize(instance().ActivityCount);
    for (uint32_t j = 0; j < links; ++j) {
        const auto [td, tk] = network().place(linked(j));
        ws.target[j] = tablesOf(td, tk);
        ws.keptStart[j] = static_cast<uint32_t>(ws.keptTarget.size());
        for (uint32_t w = 0; w < words; ++w) ws.targetWords[w] = network().activityWord(w, td, tk);
        const uint32_t count = listMembers(ws.targetWords.data(), words, ws.targetActivities.data());
        for (uint32_t q = 0; q < count; ++q) {
            const uint16_t b = ws.targetActivities[q];
            if (network().activityWord(b / 32u, depth, index) & kBit[b % 32u]) {
                ws.keptTarget.push_back(static_cast<uint16_t>(q));
                ws.keptSource.push_back(ws.layout.positionOf[b]);
            }
        }
    }
    ws.keptStart[links] = static_cast<uint32_t>(ws.keptTarget.size());
    ws.self = tablesOf(depth, index);

    ws.status.resize(r);
    ws.notFinished.resize(links);
    ws.idle.resize(r);
    ws.subset.resize(r);
}

// Moves to the state with the largest code. Positions are set from the highest down, so the one
// with the greatest weight gets first call on Finished. With two activities and one link whose
// leave set is both, position 1 becomes Finished (6) and position 0 can only be Active (1), giving
// code 7.
void startEnumeration() {
    PtgWorkspace& ws = Evaluation.workspace;
    for (uint32_t p = 0; p < ws.r; ++p) ws.status[p] = Idle;
    for (uint32_t j = 0; j < ws.links; ++j) ws.notFinished[j] = ws.layout.leaveCount[j];
    ws.code = 0;
    for (uint32_t p = ws.r; p-- > 0;) assignHighest(ws, p);
}

// Steps to the next lower admissible code, or returns false at the all-Idle state, code 0. It
// works like counting down with a borrow: the lowest position that is not Idle drops one step and
// those below it go back to their highest status. In the two-activity example, code 6 (Idle,
// Finished) lowers position 1 to Active (3) and raises position 0 to Finished (2), giving 5.
bool nextState() {
    PtgWorkspace& ws = Evaluation.workspace;
    if (ws.r == 0) return false;
    if (ws.status[0] != Idle) {
        lowerPosition(ws, 0);
        return true;
    }
    uint32_t p = 1;
    while (p < ws.r && ws.status[p] == Idle) ++p;
    if (p == ws.r) return false;
    lowerPosition(ws, p);
    while (p-- > 0) assignHighest(ws, p);
    return true;
}

// Creates the tables, prepares the workspace and writes all codes in decreasing order, as
// lookupState requires. Returns the number of states met, which the caller compares with the
// expected count. Afterwards the workspace stands at the all-Idle state.
uint64_t buildStateCodes(uint32_t depth, uint32_t index) {
    const uint64_t count = counts().CombinationCount[depth][index];
    if (count == 0) stopZeroCombinations();
    createStateTables(depth, index, count);
    preparePtgWorkspace(depth, index);
    const PtgWorkspace& ws = Evaluation.workspace;
    StateCodeTable& table = Evaluation.StateCodeTables[depth][index];
    uint64_t visited = 0;
    startEnumeration();
    do {
        // Surplus states are counted but not stored, so the returned number is right even when it
        // exceeds the table.
        if (visited < count) table.chunks[visited / kChunkEntries][visited % kChunkEntries] = ws.code;
        ++visited;
    } while (nextState());
    for (size_t c = 0; c < table.chunks.size(); ++c) table.firstCodes[c] = table.chunks[c][0];
    return visited;
}

// Finds the value stored for a code: one bisection picks the chunk, a second the entry. A code
// that is not in the table stops the run instead of yielding a neighbour's value.
float lookupState(const StateTableRef& table, uint32_t code) {
    if (table.count == 0) stopZeroCombinations();
    // The chunks' first codes decrease, so those of at least `code` form a
    // prefix; the entry lies in the last chunk of that prefix.
    const uint32_t* first = table.codes->firstCodes.data();
    uint32_t below = 0;
    uint32_t above = static_cast<uint32_t>(table.codes->firstCodes.size());
    while (below < above) {
        const uint32_t mid = below + (above - below) / 2;
        if (first[mid] >= code) {
            below = mid + 1;
        } else {
            above = mid;
        }
    }
    // No chunk starts at or above the code, so it is larger than every code in the table, or the
    // table has been released.
    if (below == 0) stopCutProcedure();
    // Within the chunk: the first entry whose code is not above `code`, by a
    // bisection without branches on the data (codes are unique, so this is
    // the entry holding `code` when there is one).
    const std::vector<uint32_t>& chunk = table.codes->chunks[below - 1];
    const uint32_t* codes = chunk.data();
    const uint32_t* base = codes;
    uint32_t length = static_cast<uint32_t>(chunk.size());
    while (length > 1) {
        const uint32_t half = length / 2;
        // Both candidates for the next probe load while this one resolves.
        __builtin_prefetch(base + half / 2);
        __builtin_prefetch(base + half + half / 2);
        base = base[half] > code ? base + half : base;
        length -= half;
    }
    // The bisection ends on the last entry above the code, or on the chunk's first entry. With
    // codes 8, 7, 0 and code 7 it ends on 8, which is above 7, so the entry is the next one, index
    // 1.
    const uint32_t at = static_cast<uint32_t>(base - codes) + (*base > code ? 1u : 0u);
    if (at < chunk.size() && codes[at] == code) return table.values->chunks[below - 1][at];
    stopCutProcedure();
}

float cutProcedure(uint32_t depth, uint32_t index, uint32_t code) {
    return lookupState(tablesOf(depth, index), code);
}

// Expected discounted value of starting nothing until the next completion. Needs at least one
// Active activity, which stateValue checks, since lambda is a divisor. Leaves the workspace as it
// found it.
double waitValue() {
    PtgWorkspace& ws = Evaluation.workspace;
    const uint32_t r = ws.r;
    const uint32_t links = ws.links;
    uint8_t* status = ws.status.data();
    const double* rate = ws.positionRate.data();

    double lambda = 0.0;
    for (uint32_t p = 0; p < r; ++p) {
        if (status[p] == Active) lambda += rate[p];
    }
    // Times share, this makes the weight of a completion rate / (lambda + discountRate). With
    // rates 0.25 and 0.4 and a discount rate of 0.04, the first activity weighs 0.25 / 0.69.
    const double h = lambda / (lambda + Evaluation.in.discountRate);

    double sum = 0.0;
    for (uint32_t p = 0; p < r; ++p) {
        if (status[p] != Active) continue;
        // Only the status changes, so that the code for a target sees p as Finished. The
        // unfinished counts and ws.code still describe the state before the completion, and the
        // tests below rely on that.
        status[p] = Finished;
        const double share = rate[p] / lambda;
        // A link is taken when this completion leaves none of its leave set
        // unfinished; of several, a later one wins when it holds every
        // activity new in the current choice's target.
        const uint8_t* leave = ws.inLeave.data() + static_cast<size_t>(p) * links;
        uint32_t chosen = links;
        for (uint32_t j = 0; j < links; ++j) {
            // p still counts as unfinished here. A link holding p therefore matches when its count
            // is 1, and a link without p only when its count is 0, as with an empty leave set.
            if (ws.notFinished[j] != leave[j]) continue;
            if (chosen == links || ws.replaces[static_cast<size_t>(chosen) * links + j]) chosen = j;
        }
        float next;
        if (chosen < links) {
            // Kept activities carry their status over, weighted by their position in the target.
            // If activities 1 and 2 stay at positions 0 and 1 and both are Finished, the code is 2
            // + 6 = 8.
            uint32_t code = 0;
            const uint32_t end = ws.keptStart[chosen + 1];
            for (uint32_t i = ws.keptStart[chosen]; i < end; ++i) {
                code += kStatusCode[status[ws.keptSource[i]]][ws.keptTarget[i]];
            }
            next = lookupState(ws.target[chosen], code);
        } else {
            // Going from Active to Finished adds the Active weight once more. The result is a
            // larger code of the same table, whose value has already been stored.
            next = lookupState(ws.self, ws.code + kStatusCode[Active][p]);
        }
        sum += (share * h) * static_cast<double>(next);
        status[p] = Active;
    }
    return sum;
}

// Value of the workspace's current state under the best decision. Starting activities raises the
// code, so the states looked up in this PTG's own table come earlier in the enumeration and have
// their values. With nothing Active and nothing Idle the result is kNoOptionValue.
double stateValue() {
    PtgWorkspace& ws = Evaluation.workspace;
    const uint32_t r = ws.r;
    const uint8_t* status = ws.status.data();
    uint16_t* idle = ws.idle.data();
    uint32_t m = 0;
    bool anyActive = false;
    for (uint32_t p = 0; p < r; ++p) {
        if (status[p] == Idle) {
            idle[m++] = static_cast<uint16_t>(p);
        } else if (status[p] == Active) {
            anyActive = true;
        }
    }

    double best = kNoOptionValue;
    if (anyActive) {
        const double w = waitValue();
        if (w > best) best = w;
    }
    if (m == 0) return best;

    // Starting a subset pays its cash flows now and moves to the state with
    // the subset Active; code and cash follow every change of the subset.
    const double* cashOf = ws.positionCash.data();
    uint16_t* subset = ws.subset.data();
    // The subset holds indices into idle, not positions, and nextSubset visits the subsets in
    // lexicographic order. For two idle activities with cash flows 3 and 4 and stored values 11.5,
    // 16 and 14.5, the candidates are 14.5 for the first, 23 for both and 18.5 for the second, so
    // 23 wins.
    uint32_t size = 1;
    subset[0] = 0;
    uint32_t code = ws.code + kStatusCode[Active][idle[0]];
    double cash = 0.0;
    cash += cashOf[idle[0]];
    for (;;) {
        const double v = static_cast<double>(lookupState(ws.self, code)) + cash;
        if (v > best) best = v;
        const int step = nextSubset(subset, size, m);
        if (step == kSubsetDone) break;
        if (step == kSubsetPushed) {
            const uint32_t joined = idle[subset[size - 1]];
            code += kStatusCode[Active][joined];
            cash += cashOf[joined];
        } else {
            // The last index had reached m - 1: it is dropped and the one before it moves up by
            // one. From {0, 1, 2} to {0, 2}, idle[2] goes, idle[1] goes and idle[2] joins again.
            // The subset is already updated, hence the - 1 to find the index that moved.
            const uint32_t gone = idle[m - 1];
            code -= kStatusCode[Active][gone];
            cash -= cashOf[gone];
            const uint32_t moved = idle[subset[size - 1] - 1u];
            code -= kStatusCode[Active][moved];
            cash -= cashOf[moved];
            const uint32_t joined = idle[subset[size - 1]];
            code += kStatusCode[Active][joined];
            cash += cashOf[joined];
        }
    }
    return best;
}

// Sets up empty tables for depths 1 to n - 2 and the finished table of the terminal PTG. It must
// run before any PTG is prepared, because the workspace keeps pointers into these vectors.
void createEvaluationTables() {
    const uint32_t n = instance().ActivityCount;
    Evaluation.StateCodeTables.assign(n, {});
    Evaluation.StateValueTables.assign(n, {});
    Evaluation.referrers = network().PtgIncoming;
    // The test d < n ends the loop at once if n - 2 wraps around.
    for (uint32_t d = n - 2; d >= 1 && d < n; --d) {
        Evaluation.StateCodeTables[d].resize(network().PtgCountByDepth[d]);
        Evaluation.StateValueTables[d].resize(network().PtgCountByDepth[d]);
    }
    // The terminal PTG: the end dummy in progress, worth its cash flow.
    Evaluation.StateCodeTables[n - 1].resize(1);
    Evaluation.StateValueTables[n - 1].resize(1);
    createStateTables(n - 1, 0, 1);
    // Code 0 is what waitValue computes for a target that shares no activity with the PTG being
    // left.
    Evaluation.StateCodeTables[n - 1][0].chunks[0][0] = 0;
    Evaluation.StateCodeTables[n - 1][0].firstCodes[0] = 0;
    Evaluation.StateValueTables[n - 1][0].chunks[0][0] = static_cast<float>(instance().CashFlow[n - 1]);
}

// Fills both tables of one PTG. The PTGs its links lead to must have been evaluated and not yet
// released. States are valued in decreasing code order, so each one finds the states reached by a
// start or a completion already stored.
void evaluatePtg(uint32_t depth, uint32_t index) {
    const uint64_t count = counts().CombinationCount[depth][index];
    // Checked before any value is written, so a miscount never writes past
    // the tables.
    if (buildStateCodes(depth, index) != count) stopWrongCount();
    PtgWorkspace& ws = Evaluation.workspace;
    StateValueTable& values = Evaluation.StateValueTables[depth][index];

    size_t chunk = 0;
    uint32_t offset = 0;
    float* out = values.chunks[0].data();
    // The second pass meets the states in the same order as buildStateCodes, so the value at a
    // given place belongs to the code at the same place.
    startEnumeration();
    do {
        out[offset] = static_cast<float>(stateValue());
        // After a full last chunk the offset is not reset; the checked count ensures that no state
        // follows.
        if (++offset == kChunkEntries && ++chunk < values.chunks.size()) {
            out = values.chunks[chunk].data();
            offset = 0;
        }
    } while (nextState());

    // A target goes once its last referrer has been evaluated.
    const uint32_t firstLink = network().PtgLinkStart[depth][index];
    for (uint32_t j = 0; j < ws.links; ++j) {
        const uint32_t target = network().PtgLinkTarget[depth][firstLink + j];
        const PtgSlot at = network().place(target);
        // Counted down once per link, so two links to the same target lower it twice.
        uint32_t& referrers = Evaluation.referrers[target];
        if (referrers == 1) releaseStateTables(at.depth, at.index);
        --referrers;
    }
}

void releaseEvaluationTables() {
    Evaluation.StateCodeTables = {};
    Evaluation.StateValueTables = {};
    Evaluation.workspace = PtgWorkspace{};
}

// Evaluates the loaded project and returns the value of its start state. Depths go downwards
// because a PTG needs the values of its links' targets, so links must lead to greater depths. With
// two activities the loop does not run and the result is the terminal's cash flow.
float evaluateExpectedNpv() {
    const uint32_t n = instance().ActivityCount;
    if (n < 2) return 0.0f;
    createEvaluationTables();
    std::fprintf(Console, "[%d,%d", static_cast<int>(n), static_cast<int>(n - 1));
    for (uint32_t d = n - 2; d >= 1 && d < n; --d) {
        std::fprintf(Console, ",%d", static_cast<int>(d));
        for (uint32_t k = 0; k < network().PtgCountByDepth[d]; ++k) evaluatePtg(d, k);
    }
    // The all-Idle state of the PTG at depth 1, the last entry of its table.
    const float npv = Evaluation.StateValueTables[1][0].chunks.back().back();
    std::fprintf(Console, "]");
    if (!KeepTables) releaseEvaluationTables();
    return npv;
}

// Codes are 32-bit sums with one weight per position, so only a limited number of parallel
// activities fits. evaluateExpectedNpv does not check this itself; callers ask here first.
bool statesCodable() {
    if (counts().MaxParallelActivities <= kMaxCodableActivities) return true;
    std::fprintf(stderr,
                 "Instance %u not evaluated: a PTG holds %u activities, more than the %u whose states can be coded\n",
                 0u, static_cast<unsigned>(counts().MaxParallelActivities),
                 static_cast<unsigned>(kMaxCodableActivities));
    return false;
}

}  // namespace npv::reference
