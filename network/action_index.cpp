/*
 * Turns the action model's tables into rows that can be scanned a word at a time. The sets are
 * first copied so that each action's words lie together, then transposed where a question starts
 * from an activity. Merge actions are also reduced to the last members of their sets, held in a
 * scratch table in which repeated entries are cleared. Both merge indexes are built from that
 * table, so the clearing has to be finished before either is filled.
 */
#include "network/action_index.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <vector>

#include "base/bits.h"

namespace npv::netbuild {

namespace {

// The source table is indexed word first, then action; swapping the two makes each set contiguous,
// so hashSet, equalSets and isSubset can take a plain pointer to it.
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
                // Set 37 containing activity 35 sets bit 5 of word 1 in row 35.
                rows[size_t{q} * setWords + j / 32u] |= kBit[j % 32u];
            }
    return rows;
}

}  // namespace

ActionSets gatherActions(const ProjectInstance& instance, const ActionModel& actions, size_t mostAfterWords) {
    ActionSets s;
    s.n = instance.ActivityCount;
    s.words = instance.WordsPerSet;
    s.regular = actions.RegularActionCount;
    s.merges = actions.MergeActionCount;
    // Rounded up to whole words: 33 actions take 2 words, no actions take 0.
    s.regularWords = (s.regular + 31u) / 32u;
    s.mergeWords = (s.merges + 31u) / 32u;
    gatherSets(actions.RegActionPreds, s.regular, s.words, s.regPreds);
    gatherSets(actions.RegActionLib, s.regular, s.words, s.regLib);
    gatherSets(actions.RegActionPreds2, s.regular, s.words, s.regPreds2);
    gatherSets(actions.MrgActionPreds, s.merges, s.words, s.mrgPreds);
    gatherSets(actions.MrgActionPreds2, s.merges, s.words, s.mrgPreds2);
    s.regularWith = itemsByActivity(s.regPreds, s.regular, s.n, s.words, s.regularWords);
    // The last members of each merge action's set; zero for an action whose
    // last members an earlier one has.
    std::vector<uint32_t> last(s.mrgPreds.size(), 0);
    for (uint32_t x = 0; x < s.merges; ++x) {
        const uint32_t* set = s.mrgPreds.data() + size_t{x} * s.words;
        uint32_t* top = last.data() + size_t{x} * s.words;
        for (uint32_t w = 0; w < s.words; ++w)
            for (uint32_t rest = set[w]; rest != 0; rest &= rest - 1u) {
                const uint32_t q = 32u * w + static_cast<uint32_t>(std::countr_zero(rest));
                const uint32_t* after = instance.Transitive.row(q);
                bool before = false;
                // The row of q contains q itself, so q's own bit is masked out; otherwise every
                // member would seem to come before another. In a set {2, 5, 7} where only 5
                // follows 2, the last members are 5 and 7.
                for (uint32_t v = 0; v < s.words && !before; ++v)
                    before = (set[v] & after[v] & ~(v == w ? kBit[q % 32u] : 0u)) != 0;
                if (!before) top[w] |= kBit[q % 32u];
            }
    }
    {
        // Open-addressed table of the distinct last-member sets: an entry is the action's number
        // plus one, 0 is free. The size stays a power of two, as the index mask needs.
        std::vector<uint32_t> slots(16, 0);
        size_t used = 0;
        for (uint32_t x = 0; x < s.merges; ++x) {
            uint32_t* top = last.data() + size_t{x} * s.words;
            // Kept at most half full, so a probe always meets a free slot and ends: with 16 slots,
            // the ninth insertion first doubles the table to 32.
            if (2 * (used + 1) > slots.size()) {
                slots.assign(2 * slots.size(), 0);
                for (uint32_t y = 0; y < x; ++y) {
                    const uint32_t* other = last.data() + size_t{y} * s.words;
                    // Cleared duplicates are not put back; their first holder is.
                    if (std::all_of(other, other + s.words, [](uint32_t v) { return v == 0; })) continue;
                    size_t i = hashSet(other, s.words) & (slots.size() - 1);
                    while (slots[i] != 0) i = (i + 1) & (slots.size() - 1);
                    slots[i] = y + 1u;
                }
            }
            size_t i = hashSet(top, s.words) & (slots.size() - 1);
            bool same = false;
            for (; slots[i] != 0 && !same; i = (i + 1) & (slots.size() - 1))
                same = equalSets(last.data() + size_t{slots[i] - 1u} * s.words, top, s.words);
            if (same) {
                // An all-zero row is what takes the duplicate out of both merge indexes below.
                std::fill(top, top + s.words, 0);
                continue;
            }
            // The probe ended without a match, so i is at a free slot.
            slots[i] = x + 1u;
            ++used;
        }
    }
    s.mergesOver.assign(size_t{s.regular} * s.mergeWords, 0);
    for (uint32_t x = 0; x < s.merges; ++x) {
        const uint32_t* top = last.data() + size_t{x} * s.words;
        if (std::all_of(top, top + s.words, [](uint32_t v) { return v == 0; })) continue;
        const uint32_t* set = s.mrgPreds.data() + size_t{x} * s.words;
        // The test takes the whole set, not just its last members, since a regular action's
        // predecessors may include earlier ones.
        for (uint32_t j = 0; j < s.regular; ++j)
            if (isSubset(s.regPreds.data() + size_t{j} * s.words, set, s.words))
                s.mergesOver[size_t{j} * s.mergeWords + x / 32u] |= kBit[x % 32u];
    }
    // Past the limit mergesAfter stays empty, which callers must check before reading a row.
    if (size_t{s.n} * s.mergeWords <= mostAfterWords) {
        // [q]: the merge actions with q among the last members of their set.
        const std::vector<uint32_t> mergesWith = itemsByActivity(last, s.merges, s.n, s.words, s.mergeWords);
        s.mergesAfter.assign(size_t{s.n} * s.mergeWords, 0);
        // Goes downwards because a row takes in its successors' finished rows, which requires
        // every successor to have a higher number than q. If 3 is followed by 5, row 3 gets the
        // merges with 5 as a last member plus all of row 5.
        for (uint32_t q = s.n; q-- > 0;) {
            uint32_t* row = s.mergesAfter.data() + size_t{q} * s.mergeWords;
            const uint32_t* successors = instance.Precedence.row(q);
            for (uint32_t w = 0; w < s.words; ++w)
                for (uint32_t rest = successors[w]; rest != 0; rest &= rest - 1u) {
                    const uint32_t j = 32u * w + static_cast<uint32_t>(std::countr_zero(rest));
                    const uint32_t* with = mergesWith.data() + size_t{j} * s.mergeWords;
                    const uint32_t* after = s.mergesAfter.data() + size_t{j} * s.mergeWords;
                    for (uint32_t e = 0; e < s.mergeWords; ++e) row[e] |= with[e] | after[e];
                }
        }
    }
    s.reach = &instance.Transitive;
    s.everything.assign(s.words, 0);
    for (uint32_t q = 0; q < s.n; ++q) s.everything[q / 32u] |= kBit[q % 32u];
    return s;
}

}  // namespace npv::netbuild
