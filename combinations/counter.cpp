#include "combinations/counter.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "base/console.h"
#include "base/stops.h"

namespace npv {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void stopTooManyCombinations() {
    std::fprintf(Console, "too much combinations");
    raiseStop("too much combinations");
}

uint64_t saturatingMul(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kSaturatedCount : product;
}

uint64_t saturatingPow3(uint32_t e) {
    uint64_t v = 1;
    for (; e > 0 && v != kSaturatedCount; --e) v = saturatingMul(v, 3);
    return v;
}

uint64_t checkedAgainstStop(uint64_t count, uint64_t stopAt) {
    if (stopAt != kNoCountStop && count >= stopAt) stopTooManyCombinations();
    return count;
}

// Orders the groups for the sweep: each step takes the group that opens the
// fewest links beyond those it closes, so that few links are open at once.
// Returns the largest number of links open during one step.
uint32_t orderGroups(CounterWork& work, uint32_t groups) {
    const uint32_t* start = work.groupStart.data();
    const uint32_t* links = work.groupLinks.data();
    std::fill(work.linkOpen.begin(), work.linkOpen.end(), uint8_t{0});
    work.groupDone.assign(groups, 0);
    work.order.clear();
    uint32_t open = 0, width = 0;
    for (uint32_t step = 0; step < groups; ++step) {
        uint32_t best = 0;
        int64_t bestScore = INT64_MAX;
        uint32_t bestTouching = 0;
        for (uint32_t g = 0; g < groups; ++g) {
            if (work.groupDone[g] != 0) continue;
            int64_t score = 0;
            uint32_t touching = 0;
            for (uint32_t j = start[g]; j < start[g + 1]; ++j) {
                const uint32_t i = links[j];
                if (work.linkOpen[i] == 0) ++score;
                else ++touching;
                if (work.linkGroupsLeft[i] == 1) --score;
            }
            if (score < bestScore || (score == bestScore && touching > bestTouching)) {
                best = g;
                bestScore = score;
                bestTouching = touching;
            }
        }
        work.groupDone[best] = 1;
        work.order.push_back(best);
        uint32_t closing = 0;
        for (uint32_t j = start[best]; j < start[best + 1]; ++j) {
            const uint32_t i = links[j];
            if (work.linkOpen[i] == 0) {
                work.linkOpen[i] = 1;
                ++open;
            }
            if (--work.linkGroupsLeft[i] == 0) ++closing;
        }
        width = std::max(width, open);
        open -= closing;
    }
    return width;
}

}  // namespace

// A state is admissible when no leave set is wholly Finished, which depends
// on the Finished positions only: the count is the sum, over the admissible
// finished sets F, of 2^(r - |F|), every Idle/Active split of the rest being
// admissible. Two reductions keep that sum small: a leave set holding
// another one restricts nothing more, and positions with the same
// memberships form a group of m positions that is either wholly Finished
// (1 way) or not (3^m - 1 ways). The sweep then takes the groups one at a
// time and keeps, as its state, the open leave sets (some group seen, some
// ahead) whose groups seen so far are all Finished; states with equal sets
// are merged by adding their counts. A leave set closing while in the state
// with its last group Finished ends that branch.
//
// Counts saturate at kSaturatedCount: every partial count extends to at
// least as many admissible states (all later groups not wholly Finished), so
// a saturated step means a final count of 2^64 or more.
uint64_t countPtgStates(const PtgLayout& layout, uint64_t stopAt, CounterWork& work) {
    const uint32_t r = layout.activityList[0];
    work.sweepStates = 0;
    // The Idle/Active splits alone are 2^r admissible states.
    if (r >= 64) return checkedAgainstStop(kSaturatedCount, stopAt);
    if (stopAt != kNoCountStop && (uint64_t{1} << r) >= stopAt) stopTooManyCombinations();

    // Leave sets as position masks (r < 64), smallest first; keep those
    // holding no kept one. Equal sets go too.
    std::vector<uint64_t>& sets = work.sets;
    sets.clear();
    for (size_t i = 0; i < layout.leaveCount.size(); ++i) {
        if (layout.leaveCount[i] == 0) continue;  // an empty leave set restricts nothing
        uint64_t mask = 0;
        const uint8_t* flags = layout.leaveFlags[i].data();
        for (uint32_t p = 0; p < r; ++p) mask |= uint64_t{flags[p] != 0} << p;
        sets.push_back(mask);
    }
    std::sort(sets.begin(), sets.end(), [](uint64_t a, uint64_t b) {
        const int pa = std::popcount(a), pb = std::popcount(b);
        return pa != pb ? pa < pb : a < b;
    });
    size_t kept = 0;
    for (size_t i = 0; i < sets.size(); ++i) {
        bool holdsKept = false;
        for (size_t j = 0; j < kept && !holdsKept; ++j) holdsKept = (sets[j] & sets[i]) == sets[j];
        if (!holdsKept) sets[kept++] = sets[i];
    }
    sets.resize(kept);
    const uint32_t links = static_cast<uint32_t>(kept);
    if (links == 0) return checkedAgainstStop(saturatingPow3(r), stopAt);

    // Pairwise disjoint sets, the common case: 3^free * prod(3^s - 1).
    uint64_t covered = 0;
    uint32_t coveredCount = 0;
    for (const uint64_t set : sets) {
        covered |= set;
        coveredCount += static_cast<uint32_t>(std::popcount(set));
    }
    if (coveredCount == static_cast<uint32_t>(std::popcount(covered))) {
        uint64_t count = saturatingPow3(r - coveredCount);
        for (const uint64_t set : sets) {
            const uint64_t all = saturatingPow3(static_cast<uint32_t>(std::popcount(set)));
            count = saturatingMul(count, all == kSaturatedCount ? all : all - 1u);
        }
        return checkedAgainstStop(count, stopAt);
    }

    // Group the positions by membership; positions in no set are free.
    const uint32_t linkWords = (links + 63u) / 64u;
    work.membership.assign(size_t{r} * linkWords, 0);
    for (uint32_t i = 0; i < links; ++i)
        for (uint64_t rest = sets[i]; rest != 0; rest &= rest - 1)
            work.membership[size_t{static_cast<uint32_t>(std::countr_zero(rest))} * linkWords + i / 64u] |=
                uint64_t{1} << (i % 64u);
    const uint64_t* membership = work.membership.data();
    auto sameMembership = [&](uint32_t p, uint32_t q) {
        return std::equal(membership + size_t{p} * linkWords, membership + size_t{p + 1} * linkWords,
                          membership + size_t{q} * linkWords);
    };
    work.positionOrder.clear();
    for (uint32_t p = 0; p < r; ++p) work.positionOrder.push_back(p);
    std::sort(work.positionOrder.begin(), work.positionOrder.end(), [&](uint32_t p, uint32_t q) {
        return std::lexicographical_compare(membership + size_t{p} * linkWords, membership + size_t{p + 1} * linkWords,
                                            membership + size_t{q} * linkWords,
                                            membership + size_t{q + 1} * linkWords);
    });
    uint32_t freePositions = 0;
    work.groupSize.clear();
    work.groupStart.assign(1, 0);
    work.groupLinks.clear();
    work.linkGroupsLeft.assign(links, 0);
    for (uint32_t j = 0; j < r; ++j) {
        const uint32_t p = work.positionOrder[j];
        const uint64_t* m = membership + size_t{p} * linkWords;
        if (std::all_of(m, m + linkWords, [](uint64_t w) { return w == 0; })) {
            ++freePositions;
            continue;
        }
        if (j > 0 && !work.groupSize.empty() && sameMembership(p, work.positionOrder[j - 1])) {
            ++work.groupSize.back();
            continue;
        }
        work.groupSize.push_back(1);
        for (uint32_t i = 0; i < links; ++i)
            if ((m[i / 64u] >> (i % 64u)) & 1u) {
                work.groupLinks.push_back(i);
                ++work.linkGroupsLeft[i];
            }
        work.groupStart.push_back(static_cast<uint32_t>(work.groupLinks.size()));
    }
    const uint32_t groups = static_cast<uint32_t>(work.groupSize.size());

    work.linkOpen.assign(links, 0);
    const uint32_t width = orderGroups(work, groups);

    // Slots: a link holds one bit of the state from the step that opens it
    // to the step that closes it; a slot freed by a step is reused after it.
    const uint32_t words = (width + 63u) / 64u;
    work.memberMask.assign(size_t{groups} * words, 0);
    work.openMask.assign(size_t{groups} * words, 0);
    work.closeMask.assign(size_t{groups} * words, 0);
    work.finishedDead.assign(groups, 0);
    work.slotOf.assign(links, 0);
    work.linkOpen.assign(links, 0);
    work.freeSlots.clear();
    for (uint32_t i = 0; i < links; ++i) work.linkGroupsLeft[i] = 0;
    for (uint32_t g = 0; g < groups; ++g)
        for (uint32_t j = work.groupStart[g]; j < work.groupStart[g + 1]; ++j) ++work.linkGroupsLeft[work.groupLinks[j]];
    uint32_t nextSlot = 0;
    for (uint32_t t = 0; t < groups; ++t) {
        const uint32_t g = work.order[t];
        uint64_t* member = work.memberMask.data() + size_t{t} * words;
        uint64_t* opening = work.openMask.data() + size_t{t} * words;
        uint64_t* closing = work.closeMask.data() + size_t{t} * words;
        for (uint32_t j = work.groupStart[g]; j < work.groupStart[g + 1]; ++j) {
            const uint32_t i = work.groupLinks[j];
            bool opensHere = false;
            if (work.linkOpen[i] == 0) {
                work.linkOpen[i] = 1;
                opensHere = true;
                if (!work.freeSlots.empty()) {
                    work.slotOf[i] = work.freeSlots.back();
                    work.freeSlots.pop_back();
                } else {
                    work.slotOf[i] = nextSlot++;
                }
            }
            const uint32_t s = work.slotOf[i];
            const uint64_t bit = uint64_t{1} << (s % 64u);
            member[s / 64u] |= bit;
            if (opensHere) opening[s / 64u] |= bit;
            if (--work.linkGroupsLeft[i] == 0) {
                closing[s / 64u] |= bit;
                if (opensHere) work.finishedDead[t] = 1;  // the link is this group alone
            }
        }
        // Freed only now: a slot closing here must not be reused by a link
        // opening at the same step.
        for (uint32_t j = work.groupStart[g]; j < work.groupStart[g + 1]; ++j) {
            const uint32_t i = work.groupLinks[j];
            if (work.linkGroupsLeft[i] == 0) work.freeSlots.push_back(work.slotOf[i]);
        }
    }

    // The sweep. stateKeys holds the states' slot sets (words each), every
    // state's count in stateCounts; the empty set stands at the start.
    work.stateKeys.assign(words, 0);
    work.stateCounts.assign(1, 1);
    std::vector<uint64_t>& scratch = work.scratch;
    scratch.assign(words, 0);
    for (uint32_t t = 0; t < groups; ++t) {
        const uint32_t g = work.order[t];
        const uint64_t all = saturatingPow3(work.groupSize[g]);
        const uint64_t notFinished = all == kSaturatedCount ? all : all - 1u;
        const uint64_t* member = work.memberMask.data() + size_t{t} * words;
        const uint64_t* opening = work.openMask.data() + size_t{t} * words;
        const uint64_t* closing = work.closeMask.data() + size_t{t} * words;
        const bool finishedDead = work.finishedDead[t] != 0;

        const size_t states = work.stateCounts.size();
        size_t capacity = 16;
        while (capacity < 4 * states) capacity *= 2;
        work.tableKeys.assign(capacity * words, 0);
        work.tableCounts.assign(capacity, 0);  // 0: empty, as every count is at least 1
        auto insert = [&](const uint64_t* key, uint64_t count) {
            uint64_t h = 0x9E3779B97F4A7C15ull;
            for (uint32_t w = 0; w < words; ++w) h = (h ^ key[w]) * 0xBF58476D1CE4E5B9ull;
            size_t slot = static_cast<size_t>(h >> 17) & (capacity - 1);
            for (;;) {
                uint64_t* at = work.tableKeys.data() + slot * words;
                if (work.tableCounts[slot] == 0) {
                    std::copy(key, key + words, at);
                    work.tableCounts[slot] = count;
                    return;
                }
                if (std::equal(key, key + words, at)) {
                    work.tableCounts[slot] = saturatingAdd(work.tableCounts[slot], count);
                    return;
                }
                slot = (slot + 1) & (capacity - 1);
            }
        };
        for (size_t s = 0; s < states; ++s) {
            const uint64_t* key = work.stateKeys.data() + s * words;
            const uint64_t count = work.stateCounts[s];
            for (uint32_t w = 0; w < words; ++w) scratch[w] = key[w] & ~member[w];
            insert(scratch.data(), saturatingMul(count, notFinished));
            if (finishedDead) continue;
            bool closesAlive = false;
            for (uint32_t w = 0; w < words; ++w) closesAlive = closesAlive || (key[w] & closing[w]) != 0;
            if (closesAlive) continue;
            for (uint32_t w = 0; w < words; ++w) scratch[w] = (key[w] | opening[w]) & ~closing[w];
            insert(scratch.data(), count);
        }
        work.stateKeys.clear();
        work.stateCounts.clear();
        for (size_t slot = 0; slot < capacity; ++slot) {
            if (work.tableCounts[slot] == 0) continue;
            for (uint32_t w = 0; w < words; ++w) work.stateKeys.push_back(work.tableKeys[slot * words + w]);
            work.stateCounts.push_back(work.tableCounts[slot]);
        }
        work.sweepStates += work.stateCounts.size();
    }
    // Every link has closed: one state, the empty set, is left.
    const uint64_t count = saturatingMul(work.stateCounts[0], saturatingPow3(freePositions));
    return checkedAgainstStop(count, stopAt);
}

}  // namespace npv
