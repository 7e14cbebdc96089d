#include "network/network.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "base/bits.h"
#include "base/console.h"
#include "base/memory_guard.h"

namespace npv {


namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Lowest member at or above `from` of a bit set of `words` words, or kNone.
uint32_t nextMember(const uint32_t* bits, uint32_t words, uint32_t from) {
    uint32_t e = from / 32u;
    if (e >= words) return kNone;
    uint32_t word = bits[e] & ~kLowMask[from % 32u];
    while (word == 0) {
        if (++e == words) return kNone;
        word = bits[e];
    }
    return 32u * e + static_cast<uint32_t>(std::countr_zero(word));
}

uint32_t memberCount(const uint32_t* set, uint32_t words) {
    uint32_t count = 0;
    for (uint32_t w = 0; w < words; ++w) count += static_cast<uint32_t>(std::popcount(set[w]));
    return count;
}

uint64_t mixSet(const uint32_t* set, uint32_t words) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint32_t w = 0; w < words; ++w) {
        h = (h ^ set[w]) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
}

// The action model gathered action by action ([j * W + w]), and rows by
// activity for the questions a PTG asks of it.
struct ActionSets {
    uint32_t n = 0, words = 0, regular = 0, merges = 0, regularWords = 0, mergeWords = 0;
    std::vector<uint32_t> regPreds, regLib, regPreds2, mrgPreds, mrgPreds2;
    std::vector<uint32_t> regularWith;  // [q * regularWords + e]: regular actions with q among their predecessors
    std::vector<uint32_t> mergesWith;   // [q * mergeWords + e]: merge actions with q in their set
    std::vector<uint32_t> reach;        // [q * W + w]: q and every activity after it
    std::vector<uint32_t> everything;   // the n activities

    const uint32_t* preds(uint32_t j) const { return regPreds.data() + size_t{j} * words; }
    const uint32_t* lib(uint32_t j) const { return regLib.data() + size_t{j} * words; }
};

void gatherSets(const WordMajorTable& table, uint32_t count, uint32_t words, std::vector<uint32_t>& sets) {
    sets.assign(size_t{count} * words, 0);
    for (uint32_t j = 0; j < count; ++j)
        for (uint32_t w = 0; w < words; ++w) sets[size_t{j} * words + w] = table[w][j];
}

// Bit sets over `count` items, one per activity: bit j of row q is set when
// q belongs to set j of `sets`.
std::vector<uint32_t> itemsByActivity(const std::vector<uint32_t>& sets, uint32_t count, uint32_t n,
                                      uint32_t words, uint32_t setWords) {
    std::vector<uint32_t> rows(size_t{n} * setWords, 0);
    for (uint32_t j = 0; j < count; ++j)
        for (uint32_t w = 0; w < words; ++w)
            for (uint32_t rest = sets[size_t{j} * words + w]; rest != 0; rest &= rest - 1u) {
                const uint32_t q = 32u * w + static_cast<uint32_t>(std::countr_zero(rest));
                rows[size_t{q} * setWords + j / 32u] |= kBit[j % 32u];
            }
    return rows;
}

ActionSets gatherActions(const InstanceTables& instance, const ActionModel& actions) {
    ActionSets s;
    s.n = instance.ActivityCount;
    s.words = instance.WordsPerSet;
    s.regular = actions.RegularActionCount;
    s.merges = actions.MergeActionCount;
    s.regularWords = (s.regular + 31u) / 32u;
    s.mergeWords = (s.merges + 31u) / 32u;
    gatherSets(actions.RegActionPreds, s.regular, s.words, s.regPreds);
    gatherSets(actions.RegActionLib, s.regular, s.words, s.regLib);
    gatherSets(actions.RegActionPreds2, s.regular, s.words, s.regPreds2);
    gatherSets(actions.MrgActionPreds, s.merges, s.words, s.mrgPreds);
    gatherSets(actions.MrgActionPreds2, s.merges, s.words, s.mrgPreds2);
    s.regularWith = itemsByActivity(s.regPreds, s.regular, s.n, s.words, s.regularWords);
    s.mergesWith = itemsByActivity(s.mrgPreds, s.merges, s.n, s.words, s.mergeWords);
    s.reach.assign(size_t{s.n} * s.words, 0);
    for (uint32_t q = 0; q < s.n; ++q)
        for (uint32_t w = 0; w < s.words; ++w) s.reach[size_t{q} * s.words + w] = instance.Transitive.row(q)[w];
    s.everything.assign(s.words, 0);
    for (uint32_t q = 0; q < s.n; ++q) s.everything[q / 32u] |= kBit[q % 32u];
    return s;
}

// The state a PTG stands for is a function of its activity set A. Every
// activity whose predecessors have all finished has started, so the
// activities not yet started are those after a member of A, and the
// finished ones are all others. An action is armed and not fired exactly
// when its predecessors meet A and its second-level set is finished; its
// pending set is then its predecessors in A. These are the actions a PTG
// can take (expansion) and the ones a merge may release.
void finishedOf(const ActionSets& s, const uint32_t* a, uint32_t* finished) {
    const uint32_t words = s.words;
    std::copy(s.everything.begin(), s.everything.end(), finished);
    for (uint32_t w = 0; w < words; ++w)
        for (uint32_t rest = a[w]; rest != 0; rest &= rest - 1u) {
            const uint32_t* r = s.reach.data() + size_t{32u * w + static_cast<uint32_t>(std::countr_zero(rest))} * words;
            for (uint32_t v = 0; v < words; ++v) finished[v] &= ~r[v];
        }
}

// Appends, in ascending order, the actions PTG (a, finished) can take and
// their pending sets. `candidates` is scratch of regularWords words.
void armedActions(const ActionSets& s, const uint32_t* a, const uint32_t* finished, std::vector<uint32_t>& candidates,
                  std::vector<uint32_t>& actions, std::vector<uint32_t>& pending) {
    const uint32_t words = s.words;
    const uint32_t regularWords = s.regularWords;
    candidates.assign(regularWords, 0);
    for (uint32_t w = 0; w < words; ++w)
        for (uint32_t rest = a[w]; rest != 0; rest &= rest - 1u) {
            const uint32_t q = 32u * w + static_cast<uint32_t>(std::countr_zero(rest));
            const uint32_t* r = s.regularWith.data() + size_t{q} * regularWords;
            for (uint32_t e = 0; e < regularWords; ++e) candidates[e] |= r[e];
        }
    for (uint32_t e = 0; e < regularWords; ++e)
        for (uint32_t rest = candidates[e]; rest != 0; rest &= rest - 1u) {
            const uint32_t j = 32u * e + static_cast<uint32_t>(std::countr_zero(rest));
            if (!isSubset(s.regPreds2.data() + size_t{j} * words, finished, words)) continue;
            actions.push_back(j);
            const uint32_t* p = s.preds(j);
            for (uint32_t w = 0; w < words; ++w) pending.push_back(p[w] & a[w]);
        }
}

// True when the pending sets that `chosen` lists (offsets into `pending`),
// if two or more, overlap pairwise: otherwise the finish is no transition.
bool overlapPairwise(const std::vector<uint32_t>& chosen, const uint32_t* pending, uint32_t words) {
    const size_t count = chosen.size();
    for (size_t s = 0; s + 1 < count; ++s)
        for (size_t t = s + 1; t < count; ++t)
            if (!meets(pending + chosen[s], pending + chosen[t], words)) return false;
    return true;
}

// The PTGs of one depth while the network is built.
struct DepthBuild {
    uint32_t count = 0;
    std::vector<uint32_t> activities;  // [k * W + w]
    // Open-addressed index by activity set: k + 1, or 0 for a free slot.
    std::vector<uint32_t> slots;
    // Expansion links, PTG after PTG: those of k are [linkStart[k], linkStart[k + 1]).
    std::vector<uint32_t> linkStart{0};
    std::vector<uint32_t> linkIndex;
    std::vector<uint16_t> linkDepth;
    std::vector<uint32_t> incoming;  // [k]
};

struct NetworkBuild {
    ActionSets actions;
    std::vector<DepthBuild> depth;
    uint64_t created = 0;  // PTGs so far, for the memory guard

    uint32_t find(uint32_t d, const uint32_t* set, uint64_t hash) const {
        const DepthBuild& at = depth[d];
        if (at.slots.empty()) return kNone;
        const uint32_t words = actions.words;
        const size_t mask = at.slots.size() - 1;
        for (size_t i = hash & mask; at.slots[i] != 0; i = (i + 1) & mask) {
            const uint32_t k = at.slots[i] - 1u;
            if (equalSets(at.activities.data() + size_t{k} * words, set, words)) return k;
        }
        return kNone;
    }

    uint32_t create(uint32_t d, const uint32_t* set, uint64_t hash) {
        DepthBuild& at = depth[d];
        const uint32_t words = actions.words;
        const uint32_t k = at.count;
        at.activities.insert(at.activities.end(), set, set + words);
        at.incoming.push_back(0);
        ++at.count;
        if (2u * size_t{at.count} > at.slots.size()) {
            at.slots.assign(at.slots.empty() ? 16 : 2 * at.slots.size(), 0);
            const size_t mask = at.slots.size() - 1;
            for (uint32_t item = 0; item < k; ++item) {
                size_t i = mixSet(at.activities.data() + size_t{item} * words, words) & mask;
                while (at.slots[i] != 0) i = (i + 1) & mask;
                at.slots[i] = item + 1u;
            }
        }
        const size_t mask = at.slots.size() - 1;
        size_t i = hash & mask;
        while (at.slots[i] != 0) i = (i + 1) & mask;
        at.slots[i] = k + 1u;
        guardTableGrowth(++created, "PTG network");
        return k;
    }
};

// Expands the root and every PTG reachable from it, depth first: a new PTG
// is expanded before the next action of the PTG that created it is tried,
// which fixes the indices. The path is an explicit stack (a chain is n
// levels deep); each level keeps its PTG's sets, its actions with their
// pending sets, and its links until it is left. Every PTG created below a
// level lies deeper, so the PTG a level expands is the last of its depth
// and its links follow those of the PTGs before it.
void expandNetwork(NetworkBuild& build) {
    const ActionSets& s = build.actions;
    const uint32_t words = s.words;
    struct Level {
        uint32_t d;
        size_t sets;     // in `sets`: A, F, then the pending sets of its actions
        size_t actions;  // in `actions`: its actions, ascending
        uint32_t count;  // of its actions
        uint32_t next;   // the next to try
        size_t links;    // in `links`: its links so far
    };
    std::vector<Level> path;
    std::vector<uint32_t> sets, actions, candidates, chosen;
    std::vector<uint32_t> linkIndex, linkDepth;
    std::vector<uint32_t> nextSets(2u * words);  // A and F of the next PTG

    auto enter = [&](uint32_t d, const uint32_t* a, const uint32_t* f) {
        Level level{d, sets.size(), actions.size(), 0, 0, linkIndex.size()};
        sets.insert(sets.end(), a, a + words);
        sets.insert(sets.end(), f, f + words);
        armedActions(s, a, f, candidates, actions, sets);
        level.count = static_cast<uint32_t>(actions.size() - level.actions);
        path.push_back(level);
    };

    std::fill(nextSets.begin(), nextSets.end(), 0);
    nextSets[0] = kBit[0];
    build.create(0, nextSets.data(), mixSet(nextSets.data(), words));
    enter(0, nextSets.data(), nextSets.data() + words);

    while (!path.empty()) {
        Level& level = path.back();
        if (level.next == level.count) {
            DepthBuild& at = build.depth[level.d];
            at.linkIndex.insert(at.linkIndex.end(), linkIndex.begin() + static_cast<std::ptrdiff_t>(level.links),
                                linkIndex.end());
            at.linkDepth.insert(at.linkDepth.end(), linkDepth.begin() + static_cast<std::ptrdiff_t>(level.links),
                                linkDepth.end());
            at.linkStart.push_back(static_cast<uint32_t>(at.linkIndex.size()));
            sets.resize(level.sets);
            actions.resize(level.actions);
            linkIndex.resize(level.links);
            linkDepth.resize(level.links);
            path.pop_back();
            continue;
        }
        const uint32_t i = level.next++;
        const uint32_t* a = sets.data() + level.sets;
        const uint32_t* f = a + words;
        const uint32_t* pending = f + words;
        const uint32_t* mine = pending + size_t{i} * words;
        // The other actions waiting for part of what this one finishes: two
        // of them waiting for disjoint parts make it no transition of its own.
        chosen.clear();
        for (uint32_t j = 0; j < level.count; ++j)
            if (j != i && isSubset(pending + size_t{j} * words, mine, words)) chosen.push_back(j * words);
        if (!overlapPairwise(chosen, pending, words)) continue;

        // The transition: what this action waits for finishes, its class
        // starts, and so do the classes of those subsets, which now fire.
        const uint32_t c = actions[level.actions + i];
        uint32_t* nextA = nextSets.data();
        uint32_t* nextF = nextA + words;
        const uint32_t* lib = s.lib(c);
        for (uint32_t w = 0; w < words; ++w) {
            nextA[w] = (a[w] & ~mine[w]) | lib[w];
            nextF[w] = f[w] | mine[w];
        }
        for (uint32_t offset : chosen) {
            const uint32_t* other = s.lib(actions[level.actions + offset / words]);
            for (uint32_t w = 0; w < words; ++w) nextA[w] |= other[w];
        }
        const uint32_t target = level.d + memberCount(mine, words);
        const uint64_t hash = mixSet(nextA, words);
        const uint32_t k = build.find(target, nextA, hash);
        if (k == kNone) {
            const uint32_t created = build.create(target, nextA, hash);
            build.depth[target].incoming[created] = 1;
            linkIndex.push_back(created);
            linkDepth.push_back(target);
            enter(target, nextA, nextF);
            continue;
        }
        bool linked = false;
        for (size_t l = level.links; l < linkIndex.size() && !linked; ++l)
            linked = linkIndex[l] == k && linkDepth[l] == target;
        if (!linked) {
            linkIndex.push_back(k);
            linkDepth.push_back(target);
            ++build.depth[target].incoming[k];
        }
    }
}

// Adds the merge links depth by depth and hands each depth on as soon as
// no lookup needs it: links into depth d come from shallower depths only,
// so its incoming counts are final and its index is done with when the
// pass reaches it. A merge action's finishing set is the PTG's activities
// in its set; its transition releases the classes of the actions that
// wait within it.
void addMergeLinksAndAssemble(NetworkBuild& build, PtgNetwork& out) {
    const ActionSets& s = build.actions;
    const uint32_t n = s.n;
    const uint32_t words = s.words;
    const uint32_t mergeWords = s.mergeWords;
    out.Words = words;
    out.PtgCountByDepth.assign(n, 0);
    out.PtgActivities.assign(n, {});
    out.PtgLinkStart.assign(n, {});
    out.PtgLinkIndex.assign(n, {});
    out.PtgLinkDepth.assign(n, {});
    out.PtgLinkCounts.assign(n, {});
    std::vector<uint32_t> finished(words), finishing(words), nextA(words);
    std::vector<uint32_t> candidates, actions, pending, chosen, seen;
    std::vector<uint32_t> merges(mergeWords);

    for (uint32_t d = 0; d < n; ++d) {
        DepthBuild& at = build.depth[d];
        at.slots = {};
        const uint32_t count = at.count;
        std::vector<uint32_t>& start = out.PtgLinkStart[d];
        std::vector<uint32_t>& index = out.PtgLinkIndex[d];
        std::vector<uint16_t>& target = out.PtgLinkDepth[d];
        start.reserve(count + 1u);
        index.reserve(at.linkIndex.size());
        target.reserve(at.linkIndex.size());
        start.push_back(0);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t* a = at.activities.data() + size_t{k} * words;
            index.insert(index.end(), at.linkIndex.begin() + at.linkStart[k], at.linkIndex.begin() + at.linkStart[k + 1u]);
            target.insert(target.end(), at.linkDepth.begin() + at.linkStart[k], at.linkDepth.begin() + at.linkStart[k + 1u]);
            const size_t first = start.back();

            std::fill(merges.begin(), merges.end(), 0);
            for (uint32_t w = 0; w < words; ++w)
                for (uint32_t rest = a[w]; rest != 0; rest &= rest - 1u) {
                    const uint32_t q = 32u * w + static_cast<uint32_t>(std::countr_zero(rest));
                    const uint32_t* m = s.mergesWith.data() + size_t{q} * mergeWords;
                    for (uint32_t e = 0; e < mergeWords; ++e) merges[e] |= m[e];
                }
            bool prepared = false;
            seen.clear();
            for (uint32_t x = nextMember(merges.data(), mergeWords, 0); x != kNone;
                 x = nextMember(merges.data(), mergeWords, x + 1u)) {
                if (!prepared) {
                    finishedOf(s, a, finished.data());
                    actions.clear();
                    pending.clear();
                    armedActions(s, a, finished.data(), candidates, actions, pending);
                    prepared = true;
                }
                if (!isSubset(s.mrgPreds2.data() + size_t{x} * words, finished.data(), words)) continue;
                const uint32_t* merged = s.mrgPreds.data() + size_t{x} * words;
                for (uint32_t w = 0; w < words; ++w) finishing[w] = a[w] & merged[w];
                // The outcome depends on the finishing set alone: one met
                // before at this PTG gave its link already, or nothing.
                bool repeated = false;
                for (size_t i = 0; i < seen.size() && !repeated; i += words)
                    repeated = equalSets(&seen[i], finishing.data(), words);
                if (repeated) continue;
                seen.insert(seen.end(), finishing.begin(), finishing.end());

                chosen.clear();
                for (uint32_t r = 0; r < actions.size(); ++r)
                    if (isSubset(pending.data() + size_t{r} * words, finishing.data(), words)) chosen.push_back(r * words);
                if (!overlapPairwise(chosen, pending.data(), words)) continue;
                for (uint32_t w = 0; w < words; ++w) nextA[w] = a[w] & ~finishing[w];
                for (uint32_t offset : chosen) {
                    const uint32_t* lib = s.lib(actions[offset / words]);
                    for (uint32_t w = 0; w < words; ++w) nextA[w] |= lib[w];
                }
                const uint32_t deeper = d + memberCount(finishing.data(), words);
                const uint32_t found = build.find(deeper, nextA.data(), mixSet(nextA.data(), words));
                if (found == kNone) continue;
                bool linked = false;
                for (size_t i = first; i < index.size() && !linked; ++i)
                    linked = index[i] == found && target[i] == deeper;
                if (linked) continue;
                index.push_back(found);
                target.push_back(static_cast<uint16_t>(deeper));
                ++build.depth[deeper].incoming[found];
            }
            start.push_back(static_cast<uint32_t>(index.size()));
        }
        index.shrink_to_fit();
        target.shrink_to_fit();
        std::vector<std::array<uint32_t, 2>>& counts = out.PtgLinkCounts[d];
        counts.resize(count);
        for (uint32_t k = 0; k < count; ++k) counts[k] = {start[k + 1u] - start[k], at.incoming[k]};
        out.PtgCountByDepth[d] = count;
        out.PtgActivities[d] = std::move(at.activities);
        at = DepthBuild{};
    }
    out.PtgLinkCountsWork = out.PtgLinkCounts;
}

void printPtgSet(const PtgNetwork& network, uint32_t d, uint32_t k, std::vector<uint16_t>& members) {
    const uint32_t count = listMembers(network.activities(d, k), network.Words, members.data());
    for (uint32_t t = 0; t < count; ++t) std::fprintf(Console, "[%d]", members[t] + 1);
}

}  // namespace

PtgNetwork buildPtgNetwork(const InstanceTables& instance, const ActionModel& actions) {
    NetworkBuild build;
    build.actions = gatherActions(instance, actions);
    build.depth.assign(instance.ActivityCount, DepthBuild{});
    PtgNetwork network;
    expandNetwork(build);
    addMergeLinksAndAssemble(build, network);
    return network;
}

PtgNetwork networkFromLinks(uint32_t activityCount, const std::vector<std::vector<PtgOfLinks>>& depths) {
    const uint32_t n = activityCount;
    const uint32_t words = wordsForActivities(n);
    PtgNetwork network;
    network.Words = words;
    network.PtgCountByDepth.assign(n, 0);
    network.PtgActivities.assign(n, {});
    network.PtgLinkStart.assign(n, {0});
    network.PtgLinkIndex.assign(n, {});
    network.PtgLinkDepth.assign(n, {});
    network.PtgLinkCounts.assign(n, {});
    for (uint32_t d = 0; d < n && d < depths.size(); ++d) {
        network.PtgCountByDepth[d] = static_cast<uint32_t>(depths[d].size());
        network.PtgActivities[d].assign(depths[d].size() * size_t{words}, 0);
        network.PtgLinkCounts[d].assign(depths[d].size(), {0, 0});
    }
    for (uint32_t d = 0; d < n && d < depths.size(); ++d) {
        for (uint32_t k = 0; k < depths[d].size(); ++k) {
            const PtgOfLinks& ptg = depths[d][k];
            uint32_t* set = network.PtgActivities[d].data() + size_t{k} * words;
            for (uint32_t a : ptg.activities) set[a / 32u] |= kBit[a % 32u];
            for (const auto& [td, tk] : ptg.links) {
                network.PtgLinkDepth[d].push_back(static_cast<uint16_t>(td));
                network.PtgLinkIndex[d].push_back(tk);
                ++network.PtgLinkCounts[td][tk][1];
            }
            network.PtgLinkStart[d].push_back(static_cast<uint32_t>(network.PtgLinkIndex[d].size()));
            network.PtgLinkCounts[d][k][0] = static_cast<uint32_t>(ptg.links.size());
        }
    }
    network.PtgLinkCountsWork = network.PtgLinkCounts;
    network.DoubleLinkCount = countDoubleLinks(network);
    return network;
}

uint16_t countDoubleLinks(const PtgNetwork& network) {
    uint16_t doubles = 0;
    for (size_t d = 0; d < network.PtgLinkStart.size(); ++d) {
        const std::vector<uint32_t>& start = network.PtgLinkStart[d];
        const std::vector<uint32_t>& index = network.PtgLinkIndex[d];
        const std::vector<uint16_t>& depth = network.PtgLinkDepth[d];
        for (size_t k = 0; k + 1 < start.size(); ++k)
            for (uint32_t i = start[k]; i < start[k + 1]; ++i)
                for (uint32_t j = i + 1; j < start[k + 1]; ++j)
                    if (index[i] == index[j] && depth[i] == depth[j]) ++doubles;
    }
    return doubles;
}

void traceNetwork(PtgNetwork& network) {
    network.DoubleLinkCount = countDoubleLinks(network);
    const uint32_t n = static_cast<uint32_t>(network.PtgCountByDepth.size());
    std::vector<uint16_t> members(32u * network.Words);
    uint16_t ptgSum = 0, linkSum = 0;  // as the 16-bit figures of the listing
    std::fprintf(Console, "\n");
    for (uint32_t d = 0; d < n; ++d) {
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) {
            const auto& counts = network.PtgLinkCounts[d][k];
            std::fprintf(Console, "\n");
            std::fprintf(Console, "DEPTH: %u -*- PTG: %u -*- LINKS: IN[%u] OUT[%u] -*- Activities: \n", d, k,
                         counts[1], counts[0]);
            printPtgSet(network, d, k, members);
            std::fprintf(Console, "\n");
            std::fprintf(Console, "LINKED PTGs:");
            std::fprintf(Console, "\n");
            for (uint32_t i = network.PtgLinkStart[d][k]; i < network.PtgLinkStart[d][k + 1u]; ++i) {
                printPtgSet(network, network.PtgLinkDepth[d][i], network.PtgLinkIndex[d][i], members);
                std::fprintf(Console, "\n");
            }
            linkSum = static_cast<uint16_t>(linkSum + counts[0]);
        }
        ptgSum = static_cast<uint16_t>(ptgSum + network.PtgCountByDepth[d]);
        std::fprintf(Console, "\n");
    }
    std::fprintf(Console, "\n");
    std::fprintf(Console, "THERE ARE %d DOUBLE OUTGOING LINKS", network.DoubleLinkCount);
    std::fprintf(Console, "\n");
    std::fprintf(Console, "\n");
    std::fprintf(Console, "NR OF PTGS: %d", ptgSum);
    std::fprintf(Console, "\n");
    std::fprintf(Console, "NR OF OUTGOING LINKS: %d", linkSum);
    std::fprintf(Console, "\n");
}

}  // namespace npv
