#include "actions/actions.h"
#include "base/memory_guard.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bits.h"
#include "base/console.h"
#include "base/stops.h"
#include "reader/instance.h"

namespace npv {


namespace {

// Working data of one buildActions call. Sets are held activity by
// activity (W contiguous words each) so that a set is one pointer.
struct ActionWork {
    MemoryGuard guard;
    ActionModel model;  // what the call returns
    uint32_t n = 0;
    uint32_t words = 0;
    std::vector<uint32_t> classSets;  // [a * W + w]
    std::vector<uint32_t> predSets;   // [a * W + w]: pred(a)
    std::vector<uint8_t> merged;      // 1: a belongs to the class of a lower activity
    std::vector<std::vector<uint16_t>> sharingList;  // [g]: representatives h > g sharing a predecessor
    std::vector<uint32_t> candidates;  // [c * W + w], in order of creation
    uint32_t candidateCount = 0;

    const uint32_t* pred(uint32_t a) const { return predSets.data() + size_t{a} * words; }
};

// The counts are 16-bit in every later stage; an instance beyond them
// stops the run instead of wrapping.
[[noreturn]] void stopTooMany(const std::string& what, const std::string& detail) {
    throw InstanceStop{"Too many " + what + " in instance ", ": " + detail};
}

void formPerActivitySets(ActionWork& work, const ProjectInstance& instance) {
    const uint32_t n = work.n, words = work.words;
    work.classSets.assign(size_t{n} * words, 0);
    work.predSets.assign(size_t{n} * words, 0);
    work.merged.assign(n, 0);
    for (uint32_t a = 0; a < n; ++a) work.classSets[size_t{a} * words + a / 32u] = kBit[a % 32u];
    // pred(a) is column a of the precedence rows: p joins pred(a) for every
    // direct successor a of p.
    std::vector<uint16_t> successors(n);
    for (uint32_t p = 0; p < n; ++p) {
        const uint32_t c = listMembers(instance.Precedence.row(p), words, successors.data());
        for (uint32_t t = 0; t < c; ++t) work.predSets[size_t{successors[t]} * words + p / 32u] |= kBit[p % 32u];
    }
    work.model.RegularActionCount = static_cast<uint16_t>(n);
    work.model.MergeActionCount = 0;
}

// Activities with equal predecessor sets form one class under the lowest of
// them. Equal sets are found through a hash of their words, so the cost
// grows with n times the set size, not with n^2.
void formClasses(ActionWork& work) {
    const uint32_t n = work.n, words = work.words;
    std::unordered_multimap<uint64_t, uint32_t> representativeOf;
    representativeOf.reserve(n);
    for (uint32_t a = 0; a < n; ++a) {
        const uint64_t h = hashSet(work.pred(a), words);
        bool joined = false;
        for (auto [it, end] = representativeOf.equal_range(h); it != end && !joined; ++it) {
            const uint32_t g = it->second;
            if (!equalSets(work.pred(g), work.pred(a), words)) continue;
            work.merged[a] = 1;
            --work.model.RegularActionCount;
            work.classSets[size_t{g} * words + a / 32u] |= kBit[a % 32u];
            joined = true;
        }
        if (!joined) representativeOf.emplace(h, a);
    }
}

// sharingList[g]: the representatives h > g, ascending, whose predecessor
// sets meet pred(g). Found through the representatives that hold each
// predecessor, so only pairs that do share are ever looked at.
void formSharingLists(ActionWork& work) {
    const uint32_t n = work.n, words = work.words;
    work.sharingList.assign(n, {});
    std::vector<std::vector<uint16_t>> holders(n);  // [p]: representatives with p in pred, ascending
    std::vector<uint16_t> members(n);
    for (uint32_t h = 0; h < n; ++h) {
        if (work.merged[h]) continue;
        const uint32_t c = listMembers(work.pred(h), words, members.data());
        for (uint32_t t = 0; t < c; ++t) holders[members[t]].push_back(static_cast<uint16_t>(h));
    }
    std::vector<uint32_t> listedFor(n, UINT32_MAX);
    for (uint32_t g = 0; g < n; ++g) {
        if (work.merged[g]) continue;
        std::vector<uint16_t>& list = work.sharingList[g];
        const uint32_t c = listMembers(work.pred(g), words, members.data());
        for (uint32_t t = 0; t < c; ++t) {
            const std::vector<uint16_t>& with = holders[members[t]];
            for (auto it = std::upper_bound(with.begin(), with.end(), g); it != with.end(); ++it) {
                if (listedFor[*it] == g) continue;
                listedFor[*it] = g;
                list.push_back(*it);
            }
        }
        std::sort(list.begin(), list.end());
    }
}

void storeCandidate(ActionWork& work, const uint32_t* set) {
    if (work.candidateCount == kLowMask[32])
        stopTooMany("merge candidates", "more than " + std::to_string(kLowMask[32]));
    work.candidates.insert(work.candidates.end(), set, set + work.words);
    ++work.candidateCount;
    work.guard.checkGrowth(work.candidateCount, "merge-candidate table");
}

// Groups of J and members of its sharing list, depth first in
// lexicographic order of positions; an empty intersection cuts off every
// larger group containing it.
void enumerateCandidates(ActionWork& work) {
    const uint32_t n = work.n, words = work.words;
    work.candidates.clear();
    work.candidateCount = 0;
    std::vector<uint32_t> position(n + 1u);
    // Level t holds the intersection and union of the group of J and the
    // first t chosen positions; t never exceeds the longest sharing list.
    size_t longest = 0;
    for (const std::vector<uint16_t>& list : work.sharingList) longest = std::max(longest, list.size());
    std::vector<uint32_t> intersection((longest + 1u) * words), unionSet((longest + 1u) * words);
    for (uint32_t j = 0; j < n; ++j) {
        if (work.merged[j] || work.sharingList[j].empty()) continue;
        const std::vector<uint16_t>& list = work.sharingList[j];
        const uint32_t length = static_cast<uint32_t>(list.size());
        for (uint32_t w = 0; w < words; ++w) intersection[w] = unionSet[w] = work.pred(j)[w];
        uint32_t level = 0;
        uint32_t next = 0;  // next position to try at this level
        for (;;) {
            if (next >= length) {
                if (level == 0) break;
                --level;
                next = position[level] + 1u;
                continue;
            }
            const uint32_t* memberPred = work.pred(list[next]);
            const uint32_t* in = intersection.data() + size_t{level} * words;
            uint32_t* out = intersection.data() + size_t{level + 1u} * words;
            uint32_t common = 0;
            for (uint32_t w = 0; w < words; ++w) common |= (out[w] = in[w] & memberPred[w]);
            if (common == 0) {
                ++next;
                continue;
            }
            const uint32_t* unionIn = unionSet.data() + size_t{level} * words;
            uint32_t* unionOut = unionSet.data() + size_t{level + 1u} * words;
            for (uint32_t w = 0; w < words; ++w) unionOut[w] = unionIn[w] | memberPred[w];
            storeCandidate(work, unionOut);
            position[level] = next;
            ++level;
            next = position[level - 1u] + 1u;
        }
    }
}

// Of several equal candidates the first stays, unless it equals the
// predecessor set of a class, in which case all of them go. Found through
// a hash of the words so that many candidates stay cheap; the result is
// that of comparing every pair.
std::vector<uint8_t> dropDuplicates(ActionWork& work) {
    const uint32_t words = work.words;
    std::vector<uint8_t> dropped(work.candidateCount, 0);
    std::unordered_multimap<uint64_t, uint32_t> predIndex;
    for (uint32_t a = 0; a < work.n; ++a)
        if (!work.merged[a]) predIndex.emplace(hashSet(work.pred(a), words), a);
    std::unordered_multimap<uint64_t, uint32_t> firstOf;
    firstOf.reserve(work.candidateCount);
    uint32_t kept = 0;
    for (uint32_t k = 0; k < work.candidateCount; ++k) {
        const uint32_t* set = work.candidates.data() + size_t{k} * words;
        const uint64_t h = hashSet(set, words);
        bool seen = false;
        for (auto [it, end] = firstOf.equal_range(h); it != end && !seen; ++it)
            seen = equalSets(set, work.candidates.data() + size_t{it->second} * words, words);
        if (seen) {
            dropped[k] = 1;
            continue;
        }
        firstOf.emplace(h, k);
        bool classEqual = false;
        for (auto [it, end] = predIndex.equal_range(h); it != end && !classEqual; ++it)
            classEqual = equalSets(set, work.pred(it->second), words);
        if (classEqual) {
            dropped[k] = 1;
            continue;
        }
        ++kept;
    }
    if (kept > kLowMask[16])
        stopTooMany("merge actions", std::to_string(kept) + ", at most " + std::to_string(kLowMask[16]));
    work.model.MergeActionCount = static_cast<uint16_t>(kept);
    return dropped;
}

void fillActionTables(ActionWork& work, const std::vector<uint8_t>& dropped) {
    const uint32_t words = work.words;
    const uint32_t r = work.model.RegularActionCount, m = work.model.MergeActionCount;
    work.model.RegActionLib.assign(words, std::vector<uint32_t>(r, 0));
    work.model.RegActionPreds.assign(words, std::vector<uint32_t>(r, 0));
    work.model.MrgActionPreds.assign(words, std::vector<uint32_t>(m, 0));
    uint32_t action = 0;
    for (uint32_t a = 0; a < work.n; ++a) {
        if (work.merged[a]) continue;
        for (uint32_t w = 0; w < words; ++w) {
            work.model.RegActionLib[w][action] = work.classSets[size_t{a} * words + w];
            work.model.RegActionPreds[w][action] = work.pred(a)[w];
        }
        ++action;
    }
    uint32_t j = 0;
    for (uint32_t k = 0; k < work.candidateCount; ++k) {
        if (dropped[k]) continue;
        for (uint32_t w = 0; w < words; ++w) work.model.MrgActionPreds[w][j] = work.candidates[size_t{k} * words + w];
        ++j;
    }
}

// Word-major `source` entry i, gathered into `set`.
void gather(const WordMajorTable& source, uint32_t i, uint32_t* set) {
    for (size_t w = 0; w < source.size(); ++w) set[w] = source[w][i];
}

void fillSecondLevel(const ActionWork& work, const WordMajorTable& source, uint32_t count, WordMajorTable& target) {
    const uint32_t words = work.words;
    target.assign(words, std::vector<uint32_t>(count, 0));
    std::vector<uint32_t> set(words);
    std::vector<uint16_t> members(work.n);
    for (uint32_t i = 0; i < count; ++i) {
        gather(source, i, set.data());
        const uint32_t c = listMembers(set.data(), words, members.data());
        for (uint32_t t = 0; t < c; ++t) {
            const uint32_t* p = work.pred(members[t]);
            for (uint32_t w = 0; w < words; ++w) target[w][i] |= p[w];
        }
    }
}

void printMembers(const WordMajorTable& source, uint32_t i, std::vector<uint32_t>& set,
                  std::vector<uint16_t>& members) {
    gather(source, i, set.data());
    const uint32_t c = listMembers(set.data(), static_cast<uint32_t>(set.size()), members.data());
    for (uint32_t t = 0; t < c; ++t) std::fprintf(Console, "[%d]", members[t] + 1);
}

}  // namespace

void writeActionTrace(const ActionModel& model) {
    const uint32_t words = static_cast<uint32_t>(model.RegActionLib.size());
    std::vector<uint32_t> set(words);
    std::vector<uint16_t> members(size_t{words} * 32u);
    std::fprintf(Console, "\n");
    std::fprintf(Console, "Regular actions: \n");
    for (uint32_t r = 0; r < model.RegularActionCount; ++r) {
        std::fprintf(Console, "Reg action [%u][%u][%u] - ", r, model.RegActionPreds[0][r], model.RegActionPreds2[0][r]);
        printMembers(model.RegActionPreds, r, set, members);
        std::fprintf(Console, " - Lib - ");
        printMembers(model.RegActionLib, r, set, members);
        std::fprintf(Console, "\n");
    }
    for (uint32_t k = 0; k < model.MergeActionCount; ++k) {
        std::fprintf(Console, "Mrg action [%d][%d][%d] - ", static_cast<int>(k),
                     static_cast<int32_t>(model.MrgActionPreds[0][k]), static_cast<int32_t>(model.MrgActionPreds2[0][k]));
        printMembers(model.MrgActionPreds, k, set, members);
        std::fprintf(Console, "\n");
    }
}

ActionModel buildActions(const ProjectInstance& instance, const MemoryGuard& guard) {
    ActionWork work;
    work.guard = guard;
    work.n = instance.ActivityCount;
    work.words = instance.WordsPerSet;
    formPerActivitySets(work, instance);
    formClasses(work);
    // The start dummy takes part in the merge steps as an ordinary
    // representative: its empty predecessor set shares and equals nothing.
    formSharingLists(work);
    enumerateCandidates(work);
    const std::vector<uint8_t> dropped = dropDuplicates(work);
    --work.model.RegularActionCount;
    work.merged[0] = 1;
    fillActionTables(work, dropped);
    ActionModel& model = work.model;
    fillSecondLevel(work, model.RegActionPreds, model.RegularActionCount, model.RegActionPreds2);
    fillSecondLevel(work, model.MrgActionPreds, model.MergeActionCount, model.MrgActionPreds2);
    return std::move(work.model);
}

}  // namespace npv
