// Today's network builder before the rewrite for speed and memory, kept
// as the reference the production build is compared with, PTG for PTG and
// link for link. It writes the tables in their earlier shape.
#include "network/reference_network.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "base/bits.h"

namespace reftest {

using namespace npv;

namespace {

const ProjectInstance* In = nullptr;
const ActionModel* Ac = nullptr;
ReferenceNetwork Out;

constexpr uint32_t kNoPtg = 0xFFFFFFFFu;

// The PTGs of one depth while the network is built. Sets are held PTG by
// PTG (W contiguous words); links are appended PTG after PTG, so each
// list is a range of the flat arrays.
struct DepthBuild {
    uint32_t count = 0;
    std::vector<uint32_t> activities;  // [k * W + w]
    std::vector<uint32_t> finished;    // [k * W + w]
    std::vector<uint32_t> expansionStart{0};  // links of k: [start[k], start[k + 1])
    std::vector<uint32_t> expansionIndex, expansionDepth;
    std::vector<uint32_t> expansionIncoming;  // [k]
    std::vector<uint32_t> mergeStart{0};
    std::vector<uint32_t> mergeIndex, mergeDepth;
    std::vector<uint32_t> mergeIncoming;  // [k]
    // Open-addressed index by activity set: k + 1, or 0 for a free slot.
    std::vector<uint32_t> slots;
};

struct PtgBuildTables {
    uint32_t words = 0;         // W
    uint32_t actionWords = 0;   // words of a bit set over the regular actions
    uint32_t regular = 0;       // E
    uint32_t merges = 0;        // M
    // The action sets, gathered action by action: [j * W + w].
    std::vector<uint32_t> regPreds, regLib, regPreds2, mrgPreds, mrgPreds2;
    // [q * actionWords + e]: the regular actions with q in their predecessor
    // or second-level set, the only ones a transition finishing q can change.
    std::vector<uint32_t> touchedBy;
    std::vector<DepthBuild> depth;
    uint64_t created = 0;  // PTGs created so far, for the memory guard
};

// One link list and saved state per level of the expansion path; a level
// is known by the depth of the PTG it expands, since each level lies
// deeper. A chain has n levels at once, so only what must outlive a deeper
// expansion is kept here.
struct ExpansionLevel {
    std::vector<uint32_t> linkIndex, linkDepth;
    std::vector<uint32_t> finished, active, armed, fired;  // as on entry
    std::vector<uint32_t> tryable;  // armed and not fired on entry
};

struct ExpansionState {
    std::vector<uint32_t> finished, active;  // W words
    std::vector<uint32_t> pending;           // [j * W + w]
    std::vector<uint32_t> armed, fired;      // bit sets over the regular actions
    // Pending sets overwritten by transitions not yet undone: action, then
    // its W old words.
    std::vector<uint32_t> undo;
    std::vector<ExpansionLevel> levels;  // [depth]
    // Scratch of one transition.
    std::vector<uint32_t> finishing;
    std::vector<uint32_t> subsets;  // actions for the subsumption rule
    std::vector<uint32_t> visit;    // bit set: actions the release pass visits
};

PtgBuildTables Build;
ExpansionState State;

bool testBit(const std::vector<uint32_t>& bits, uint32_t i) { return (bits[i / 32u] & kBit[i % 32u]) != 0; }

// Lowest member of a bit set at or above `from`, or kNoPtg.
uint32_t nextMember(const std::vector<uint32_t>& bits, uint32_t from) {
    uint32_t e = from / 32u;
    if (e >= bits.size()) return kNoPtg;
    uint32_t word = bits[e] & ~kLowMask[from % 32u];
    while (word == 0) {
        if (++e == bits.size()) return kNoPtg;
        word = bits[e];
    }
    return 32u * e + static_cast<uint32_t>(std::countr_zero(word));
}

// The PTG of depth d with activity set `set`, or kNoPtg. Sets within a
// depth are distinct, so this is the one a scan in index order finds.
uint32_t findPtg(uint32_t d, const uint32_t* set) {
    const DepthBuild& depth = Build.depth[d];
    if (depth.slots.empty()) return kNoPtg;
    const uint32_t words = Build.words;
    const size_t mask = depth.slots.size() - 1;
    for (size_t i = hashSet(set, words) & mask; depth.slots[i] != 0; i = (i + 1) & mask) {
        const uint32_t k = depth.slots[i] - 1u;
        if (equalSets(depth.activities.data() + size_t{k} * words, set, words)) return k;
    }
    return kNoPtg;
}

void indexPtg(DepthBuild& depth, uint32_t k) {
    const uint32_t words = Build.words;
    auto place = [&](uint32_t item) {
        const size_t mask = depth.slots.size() - 1;
        size_t i = hashSet(depth.activities.data() + size_t{item} * words, words) & mask;
        while (depth.slots[i] != 0) i = (i + 1) & mask;
        depth.slots[i] = item + 1u;
    };
    if (2u * size_t{depth.count} > depth.slots.size()) {
        depth.slots.assign(depth.slots.empty() ? 16 : 2 * depth.slots.size(), 0);
        for (uint32_t item = 0; item < k; ++item) place(item);
    }
    place(k);
}

uint32_t createPtg(uint32_t d, const uint32_t* activities, const uint32_t* finished) {
    DepthBuild& depth = Build.depth[d];
    const uint32_t k = depth.count;
    depth.activities.insert(depth.activities.end(), activities, activities + Build.words);
    depth.finished.insert(depth.finished.end(), finished, finished + Build.words);
    depth.expansionIncoming.push_back(0);
    ++depth.count;
    indexPtg(depth, k);
    return k;
}

void gatherActionSets(const WordMajorTable& table, uint32_t count, std::vector<uint32_t>& sets) {
    const uint32_t words = Build.words;
    sets.assign(size_t{count} * words, 0);
    for (uint32_t j = 0; j < count; ++j)
        for (uint32_t w = 0; w < words; ++w) sets[size_t{j} * words + w] = table[w][j];
}

// Bit sets over `count` items, one per activity: bit j of row q is set when
// q belongs to set j of `sets`.
std::vector<uint32_t> itemsByActivity(const std::vector<uint32_t>& sets, uint32_t count, uint32_t setWords) {
    const uint32_t n = In->ActivityCount;
    const uint32_t words = Build.words;
    std::vector<uint32_t> rows(size_t{n} * setWords, 0);
    for (uint32_t j = 0; j < count; ++j)
        for (uint32_t w = 0; w < words; ++w)
            for (uint32_t rest = sets[size_t{j} * words + w]; rest != 0; rest &= rest - 1u) {
                const uint32_t q = 32u * w + static_cast<uint32_t>(std::countr_zero(rest));
                rows[size_t{q} * setWords + j / 32u] |= kBit[j % 32u];
            }
    return rows;
}

void setUpBuild() {
    const uint32_t n = In->ActivityCount;
    const uint32_t words = In->WordsPerSet;
    Build = PtgBuildTables{};
    Build.words = words;
    Build.regular = Ac->RegularActionCount;
    Build.merges = Ac->MergeActionCount;
    Build.actionWords = (Build.regular + 31u) / 32u;
    gatherActionSets(Ac->RegActionPreds, Build.regular, Build.regPreds);
    gatherActionSets(Ac->RegActionLib, Build.regular, Build.regLib);
    gatherActionSets(Ac->RegActionPreds2, Build.regular, Build.regPreds2);
    gatherActionSets(Ac->MrgActionPreds, Build.merges, Build.mrgPreds);
    gatherActionSets(Ac->MrgActionPreds2, Build.merges, Build.mrgPreds2);
    std::vector<uint32_t> waitedFor(Build.regPreds);
    for (size_t i = 0; i < waitedFor.size(); ++i) waitedFor[i] |= Build.regPreds2[i];
    Build.touchedBy = itemsByActivity(waitedFor, Build.regular, Build.actionWords);
    Build.depth.assign(n, DepthBuild{});

    State = ExpansionState{};
    State.finished.assign(words, 0);
    State.active.assign(words, 0);
    State.pending.assign(size_t{Build.regular} * words, 0);
    State.armed.assign(Build.actionWords, 0);
    State.fired.assign(Build.actionWords, 0);
    State.levels.assign(n, ExpansionLevel{});

    // The root: the start dummy in progress, nothing finished; the class
    // that waits for the start dummy alone is armed.
    State.active[0] = kBit[0];
    createPtg(0, State.active.data(), State.finished.data());
    if (Build.regular > 0) {
        State.armed[0] = kBit[0];
        State.pending[0] = kBit[0];
    }
}

// True when the armed actions whose pending sets lie within that of c, if
// two or more, overlap pairwise: otherwise finishing pending[c] at once is
// no transition of its own.
bool subsumptionAllows(uint32_t c, ExpansionLevel& level) {
    const uint32_t words = Build.words;
    const uint32_t* mine = State.pending.data() + size_t{c} * words;
    std::vector<uint32_t>& subsets = State.subsets;
    subsets.clear();
    for (uint32_t j = nextMember(level.tryable, 0); j != kNoPtg; j = nextMember(level.tryable, j + 1u)) {
        if (j != c && isSubset(State.pending.data() + size_t{j} * words, mine, words)) subsets.push_back(j);
    }
    const size_t count = subsets.size();
    for (size_t s = 0; s + 1 < count; ++s)
        for (size_t t = s + 1; t < count; ++t)
            if (!meets(State.pending.data() + size_t{subsets[s]} * words,
                       State.pending.data() + size_t{subsets[t]} * words, words))
                return false;
    return true;
}

// Finishes pending[c], starts the class of c and runs the release pass.
// Returns the new depth. Only actions whose predecessor or second-level
// sets meet the finished activities are visited: for every other action
// the pass changes nothing, since an armed, unfired action's pending set
// never meets the finished set and an unarmed action waits for some
// activity still unfinished.
uint32_t applyTransition(uint32_t c) {
    const uint32_t words = Build.words;
    const uint32_t actionWords = Build.actionWords;
    uint32_t* finished = State.finished.data();
    uint32_t* active = State.active.data();
    std::vector<uint32_t>& finishing = State.finishing;
    finishing.assign(State.pending.begin() + size_t{c} * words, State.pending.begin() + size_t{c + 1u} * words);
    const uint32_t* lib = Build.regLib.data() + size_t{c} * words;
    for (uint32_t w = 0; w < words; ++w) {
        finished[w] |= finishing[w];
        active[w] = (active[w] & ~finished[w]) | lib[w];
    }
    State.fired[c / 32u] |= kBit[c % 32u];

    std::vector<uint32_t>& visit = State.visit;
    visit.assign(actionWords, 0);
    uint16_t members[32];
    for (uint32_t w = 0; w < words; ++w) {
        const uint32_t count = listMembers(&finishing[w], 1, members);
        for (uint32_t t = 0; t < count; ++t) {
            const uint32_t* touched = Build.touchedBy.data() + size_t{32u * w + members[t]} * actionWords;
            for (uint32_t e = 0; e < actionWords; ++e) visit[e] |= touched[e];
        }
    }
    for (uint32_t e = 0; e < actionWords; ++e) visit[e] &= ~State.fired[e];

    for (uint32_t j = nextMember(visit, 0); j != kNoPtg; j = nextMember(visit, j + 1u)) {
        uint32_t* pending = State.pending.data() + size_t{j} * words;
        if (testBit(State.armed, j)) {
            if (isSubset(pending, finished, words)) {
                State.fired[j / 32u] |= kBit[j % 32u];
                const uint32_t* jLib = Build.regLib.data() + size_t{j} * words;
                for (uint32_t w = 0; w < words; ++w) active[w] |= jLib[w];
            } else if (meets(pending, finished, words)) {
                State.undo.push_back(j);
                State.undo.insert(State.undo.end(), pending, pending + words);
                for (uint32_t w = 0; w < words; ++w) pending[w] &= ~finished[w];
            }
        } else if (isSubset(Build.regPreds2.data() + size_t{j} * words, finished, words)) {
            State.undo.push_back(j);
            State.undo.insert(State.undo.end(), pending, pending + words);
            State.armed[j / 32u] |= kBit[j % 32u];
            const uint32_t* preds = Build.regPreds.data() + size_t{j} * words;
            for (uint32_t w = 0; w < words; ++w) pending[w] = preds[w] & active[w];
        }
    }
    return countMembers(finished, words);
}

void undoTransition(const ExpansionLevel& level, size_t undoMark) {
    const uint32_t words = Build.words;
    while (State.undo.size() > undoMark) {
        const size_t entry = State.undo.size() - words - 1u;
        const uint32_t j = State.undo[entry];
        for (uint32_t w = 0; w < words; ++w) State.pending[size_t{j} * words + w] = State.undo[entry + 1u + w];
        State.undo.resize(entry);
    }
    State.finished = level.finished;
    State.active = level.active;
    State.armed = level.armed;
    State.fired = level.fired;
}

void appendLink(ExpansionLevel& level, uint32_t k, uint32_t d) {
    level.linkIndex.push_back(k);
    level.linkDepth.push_back(d);
}

// Saves the state on entry to the last PTG created at depth d, whose
// activity and finished sets are those of the state.
void enterPtg(uint32_t d) {
    ExpansionLevel& level = State.levels[d];
    level.linkIndex.clear();
    level.linkDepth.clear();
    level.finished = State.finished;
    level.active = State.active;
    level.armed = State.armed;
    level.fired = State.fired;
    level.tryable = State.armed;
    for (uint32_t e = 0; e < Build.actionWords; ++e) level.tryable[e] &= ~State.fired[e];
}

// Every PTG created below lies deeper, so the PTG expanded at depth d is
// the last of its depth and its links follow those of the PTGs before it.
void leavePtg(uint32_t d) {
    const ExpansionLevel& level = State.levels[d];
    DepthBuild& depth = Build.depth[d];
    depth.expansionIndex.insert(depth.expansionIndex.end(), level.linkIndex.begin(), level.linkIndex.end());
    depth.expansionDepth.insert(depth.expansionDepth.end(), level.linkDepth.begin(), level.linkDepth.end());
    depth.expansionStart.push_back(static_cast<uint32_t>(depth.expansionIndex.size()));
}

// Expands the root and every PTG reachable from it, depth first: a new
// PTG is expanded before the next transition of the PTG that created it
// is tried. The path is held on an explicit stack, as it is as long as the
// network is deep (n levels for a chain).
void expandNetwork() {
    struct Step {
        uint32_t d;          // depth of the PTG being expanded
        uint32_t next;       // the first action not yet tried
        size_t undoMark;     // undo mark of the transition that led deeper
    };
    std::vector<Step> path;
    enterPtg(0);
    path.push_back({0, 0, 0});
    while (!path.empty()) {
        Step& step = path.back();
        ExpansionLevel& level = State.levels[step.d];
        const uint32_t c = nextMember(level.tryable, step.next);
        if (c == kNoPtg) {
            leavePtg(step.d);
            path.pop_back();
            if (!path.empty()) undoTransition(State.levels[path.back().d], path.back().undoMark);
            continue;
        }
        step.next = c + 1u;
        if (!subsumptionAllows(c, level)) continue;
        const size_t undoMark = State.undo.size();
        const uint32_t target = applyTransition(c);
        const uint32_t k = findPtg(target, State.active.data());
        if (k == kNoPtg) {
            appendLink(level, createPtg(target, State.active.data(), State.finished.data()), target);
            Build.depth[target].expansionIncoming.back() = 1;
            step.undoMark = undoMark;
            enterPtg(target);
            path.push_back({target, 0, 0});
            continue;
        }
        bool linked = false;
        for (size_t i = 0; i < level.linkIndex.size() && !linked; ++i)
            linked = level.linkIndex[i] == k && level.linkDepth[i] == target;
        if (!linked) {
            appendLink(level, k, target);
            ++Build.depth[target].expansionIncoming[k];
        }
        undoTransition(level, undoMark);
    }
}

// Links every PTG to the existing PTGs that the simultaneous finish of the
// in-progress activities of a merge action leads to. Only the actions
// whose sets meet the PTG's activities are visited; for every other one
// the steps below change nothing.
void addMergeLinks() {
    const uint32_t n = In->ActivityCount;
    const uint32_t words = Build.words;
    const uint32_t actionWords = Build.actionWords;
    const uint32_t mergeWords = (Build.merges + 31u) / 32u;
    const std::vector<uint32_t> regularWith = itemsByActivity(Build.regPreds, Build.regular, actionWords);
    const std::vector<uint32_t> mergesWith = itemsByActivity(Build.mrgPreds, Build.merges, mergeWords);
    std::vector<uint32_t> regularHere(actionWords), mergesHere(mergeWords);
    std::vector<uint32_t> armedHere;  // ascending
    std::vector<uint32_t> waiting(size_t{Build.regular} * words);
    std::vector<uint32_t> finishing(words), nextFinished(words), nextActive(words);
    std::vector<uint32_t> covered;
    std::vector<uint32_t> finishingSeen;  // finishing sets met at this PTG
    std::vector<uint16_t> members(n);
    for (auto& depth : Build.depth) depth.mergeIncoming.assign(depth.count, 0);

    for (uint32_t d = 0; d < n; ++d) {
        DepthBuild& depth = Build.depth[d];
        for (uint32_t k = 0; k < depth.count; ++k) {
            const uint32_t* a = depth.activities.data() + size_t{k} * words;
            const uint32_t* f = depth.finished.data() + size_t{k} * words;
            std::fill(regularHere.begin(), regularHere.end(), 0);
            std::fill(mergesHere.begin(), mergesHere.end(), 0);
            const uint32_t count = listMembers(a, words, members.data());
            for (uint32_t t = 0; t < count; ++t) {
                const uint32_t* r = regularWith.data() + size_t{members[t]} * actionWords;
                for (uint32_t e = 0; e < actionWords; ++e) regularHere[e] |= r[e];
                const uint32_t* m = mergesWith.data() + size_t{members[t]} * mergeWords;
                for (uint32_t e = 0; e < mergeWords; ++e) mergesHere[e] |= m[e];
            }
            armedHere.clear();
            finishingSeen.clear();
            for (uint32_t r = nextMember(regularHere, 0); r != kNoPtg; r = nextMember(regularHere, r + 1u)) {
                if (!isSubset(Build.regPreds2.data() + size_t{r} * words, f, words)) continue;
                armedHere.push_back(r);
                const uint32_t* preds = Build.regPreds.data() + size_t{r} * words;
                for (uint32_t w = 0; w < words; ++w) waiting[size_t{r} * words + w] = a[w] & preds[w];
            }

            for (uint32_t x = nextMember(mergesHere, 0); x != kNoPtg; x = nextMember(mergesHere, x + 1u)) {
                if (!isSubset(Build.mrgPreds2.data() + size_t{x} * words, f, words)) continue;
                const uint32_t* merged = Build.mrgPreds.data() + size_t{x} * words;
                for (uint32_t w = 0; w < words; ++w) finishing[w] = a[w] & merged[w];
                // The outcome depends on the finishing set alone: one met
                // before at this PTG gave its link already, or nothing.
                bool seen = false;
                for (size_t i = 0; i < finishingSeen.size() && !seen; i += words)
                    seen = equalSets(&finishingSeen[i], finishing.data(), words);
                if (seen) continue;
                finishingSeen.insert(finishingSeen.end(), finishing.begin(), finishing.end());

                covered.clear();
                for (uint32_t r : armedHere)
                    if (isSubset(&waiting[size_t{r} * words], finishing.data(), words)) covered.push_back(r);
                bool disjointPair = false;
                for (size_t s = 0; s + 1 < covered.size() && !disjointPair; ++s)
                    for (size_t t = s + 1; t < covered.size() && !disjointPair; ++t)
                        disjointPair = !meets(&waiting[size_t{covered[s]} * words],
                                              &waiting[size_t{covered[t]} * words], words);
                if (disjointPair) continue;

                for (uint32_t w = 0; w < words; ++w) {
                    nextFinished[w] = f[w] | finishing[w];
                    nextActive[w] = a[w] & ~finishing[w];
                }
                const uint32_t target = countMembers(nextFinished.data(), words);
                // A waiting set lies within the PTG's activities, which no
                // finished activity meets, so the classes released are
                // exactly those of the covered actions.
                for (uint32_t r : covered) {
                    const uint32_t* lib = Build.regLib.data() + size_t{r} * words;
                    for (uint32_t w = 0; w < words; ++w) nextActive[w] |= lib[w];
                }
                const uint32_t found = findPtg(target, nextActive.data());
                if (found == kNoPtg) continue;

                bool linked = false;
                for (uint32_t i = depth.expansionStart[k]; i < depth.expansionStart[k + 1u] && !linked; ++i)
                    linked = depth.expansionIndex[i] == found && depth.expansionDepth[i] == target;
                for (size_t i = depth.mergeStart[k]; i < depth.mergeIndex.size() && !linked; ++i)
                    linked = depth.mergeIndex[i] == found && depth.mergeDepth[i] == target;
                if (linked) continue;
                depth.mergeIndex.push_back(found);
                depth.mergeDepth.push_back(target);
                ++Build.depth[target].mergeIncoming[found];
            }
            depth.mergeStart.push_back(static_cast<uint32_t>(depth.mergeIndex.size()));
        }
    }
}

void assembleNetwork() {
    const uint32_t n = In->ActivityCount;
    const uint32_t words = Build.words;
    Out = ReferenceNetwork{};
    Out.PtgCountByDepth.assign(n, 0);
    Out.PtgActivities.assign(words, std::vector<std::vector<uint32_t>>(n));
    Out.PtgLinkStart.assign(n, {});
    Out.PtgLinkIndex.assign(n, {});
    Out.PtgLinkDepth.assign(n, {});
    Out.PtgLinkCounts.assign(n, {});
    for (uint32_t d = 0; d < n; ++d) {
        const DepthBuild& depth = Build.depth[d];
        const uint32_t count = depth.count;
        Out.PtgCountByDepth[d] = count;
        for (uint32_t w = 0; w < words; ++w) {
            std::vector<uint32_t>& row = Out.PtgActivities[w][d];
            row.resize(count);
            for (uint32_t k = 0; k < count; ++k) row[k] = depth.activities[size_t{k} * words + w];
        }
        std::vector<uint32_t>& start = Out.PtgLinkStart[d];
        std::vector<uint32_t>& index = Out.PtgLinkIndex[d];
        std::vector<uint32_t>& target = Out.PtgLinkDepth[d];
        start.reserve(count + 1u);
        index.reserve(depth.expansionIndex.size() + depth.mergeIndex.size());
        target.reserve(index.capacity());
        Out.PtgLinkCounts[d].resize(count);
        start.push_back(0);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t e0 = depth.expansionStart[k], e1 = depth.expansionStart[k + 1u];
            const uint32_t m0 = depth.mergeStart[k], m1 = depth.mergeStart[k + 1u];
            index.insert(index.end(), depth.expansionIndex.begin() + e0, depth.expansionIndex.begin() + e1);
            target.insert(target.end(), depth.expansionDepth.begin() + e0, depth.expansionDepth.begin() + e1);
            index.insert(index.end(), depth.mergeIndex.begin() + m0, depth.mergeIndex.begin() + m1);
            target.insert(target.end(), depth.mergeDepth.begin() + m0, depth.mergeDepth.begin() + m1);
            start.push_back(static_cast<uint32_t>(index.size()));
            Out.PtgLinkCounts[d][k] = {(e1 - e0) + (m1 - m0), depth.expansionIncoming[k] + depth.mergeIncoming[k]};
        }
    }
    Out.PtgLinkCountsWork = Out.PtgLinkCounts;
}

}  // namespace

ReferenceNetwork buildReferenceNetwork(const ProjectInstance& instance, const ActionModel& actions) {
    In = &instance;
    Ac = &actions;
    setUpBuild();
    expandNetwork();
    addMergeLinks();
    assembleNetwork();
    Build = PtgBuildTables{};
    State = ExpansionState{};
    ReferenceNetwork result = std::move(Out);
    Out = ReferenceNetwork{};
    return result;
}

}  // namespace reftest
