#include "network/network.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <malloc.h>
#include <string>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "base/bits.h"
#include "base/console.h"
#include "base/cpus.h"
#include "base/memory_guard.h"
#include "base/stops.h"
#include "base/threads.h"

// The build is compiled twice: here for every x86-64 processor, and again
// by network_wide.cpp, which includes this file, for those with POPCNT and
// BMI (the sets' loops count and walk bits throughout).
#ifdef NPV_NETWORK_WIDE
#pragma GCC target("arch=x86-64-v3")
#define NPV_BUILD wide
#else
#define NPV_BUILD portable
#endif

namespace npv {
namespace NPV_BUILD {


namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// The action model gathered action by action ([j * W + w]), and rows by
// activity for the questions a PTG asks of it.
struct ActionSets {
    uint32_t n = 0, words = 0, regular = 0, merges = 0, regularWords = 0, mergeWords = 0;
    std::vector<uint32_t> regPreds, regLib, regPreds2, mrgPreds, mrgPreds2;
    std::vector<uint32_t> regularWith;  // [q * regularWords + e]: regular actions with q among their predecessors
    std::vector<uint32_t> mergesWith;   // [q * mergeWords + e]: merge actions with q in their set
    // [q * mergeWords + e]: merge actions with an activity after q in their
    // set; left empty when it would be large (the merge candidates then ask
    // each action's second-level set).
    std::vector<uint32_t> mergesAfter;
    const ActivityMatrix* reach = nullptr;  // row q: q and every activity after it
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
    // A member of a merge action's set that comes before another member has
    // finished wherever the action may finish the set (all of it started),
    // so the action acts through the last members of its set alone, and two
    // actions with the same last members act alike at every PTG: the first
    // one stands for both.
    std::vector<uint32_t> last(s.mrgPreds.size(), 0);
    for (uint32_t x = 0; x < s.merges; ++x) {
        const uint32_t* set = s.mrgPreds.data() + size_t{x} * s.words;
        uint32_t* top = last.data() + size_t{x} * s.words;
        for (uint32_t w = 0; w < s.words; ++w)
            for (uint32_t rest = set[w]; rest != 0; rest &= rest - 1u) {
                const uint32_t q = 32u * w + static_cast<uint32_t>(std::countr_zero(rest));
                const uint32_t* after = instance.Transitive.row(q);
                bool before = false;
                for (uint32_t v = 0; v < s.words && !before; ++v)
                    before = (set[v] & after[v] & ~(v == w ? kBit[q % 32u] : 0u)) != 0;
                if (!before) top[w] |= kBit[q % 32u];
            }
    }
    {
        std::vector<uint32_t> slots(16, 0);
        size_t used = 0;
        for (uint32_t x = 0; x < s.merges; ++x) {
            uint32_t* top = last.data() + size_t{x} * s.words;
            if (2 * (used + 1) > slots.size()) {
                slots.assign(2 * slots.size(), 0);
                for (uint32_t y = 0; y < x; ++y) {
                    const uint32_t* other = last.data() + size_t{y} * s.words;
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
                std::fill(top, top + s.words, 0);
                continue;
            }
            slots[i] = x + 1u;
            ++used;
        }
    }
    s.mergesWith = itemsByActivity(last, s.merges, s.n, s.words, s.mergeWords);
    if (size_t{s.n} * s.mergeWords <= (size_t{1} << 22)) {
        s.mergesAfter.assign(size_t{s.n} * s.mergeWords, 0);
        for (uint32_t q = s.n; q-- > 0;) {
            uint32_t* row = s.mergesAfter.data() + size_t{q} * s.mergeWords;
            const uint32_t* successors = instance.Precedence.row(q);
            for (uint32_t w = 0; w < s.words; ++w)
                for (uint32_t rest = successors[w]; rest != 0; rest &= rest - 1u) {
                    const uint32_t j = 32u * w + static_cast<uint32_t>(std::countr_zero(rest));
                    const uint32_t* with = s.mergesWith.data() + size_t{j} * s.mergeWords;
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

// Bit sets over the positions of a PTG (its activities in ascending
// order), `mw` 64-bit words each.
using Mask = uint64_t;

// Offsets into `masks` (of `count` masks) of those within `within`, but
// for the one at place `skip`.
void subsetsOf(const Mask* masks, uint32_t count, const Mask* within, uint32_t mw, uint32_t skip,
               std::vector<uint32_t>& chosen) {
    chosen.clear();
    if (mw == 1) {
        const Mask w = *within;
        for (uint32_t j = 0; j < count; ++j)
            if ((masks[j] & ~w) == 0 && j != skip) chosen.push_back(j);
        return;
    }
    for (uint32_t j = 0; j < count; ++j)
        if (j != skip && isSubset(masks + size_t{j} * mw, within, mw)) chosen.push_back(j * mw);
}

// True when the sets `chosen` lists (offsets into `masks`), if two or more,
// overlap pairwise: otherwise the finish is no transition of its own.
bool overlapPairwise(const std::vector<uint32_t>& chosen, const Mask* masks, uint32_t mw) {
    const size_t count = chosen.size();
    for (size_t s = 0; s + 1 < count; ++s)
        for (size_t t = s + 1; t < count; ++t)
            if (!meets(masks + chosen[s], masks + chosen[t], mw)) return false;
    return true;
}

void listActivities(const uint32_t* a, uint32_t words, std::vector<uint32_t>& activity) {
    activity.clear();
    for (uint32_t w = 0; w < words; ++w)
        for (uint32_t rest = a[w]; rest != 0; rest &= rest - 1u)
            activity.push_back(32u * w + static_cast<uint32_t>(std::countr_zero(rest)));
}

// ORs the rows of `table` (`rowWords` words each) of the listed activities.
void unionOfRows(const std::vector<uint32_t>& table, uint32_t rowWords, const std::vector<uint32_t>& activity,
                 std::vector<uint32_t>& out) {
    out.assign(rowWords, 0);
    for (uint32_t q : activity) {
        const uint32_t* row = table.data() + size_t{q} * rowWords;
        for (uint32_t e = 0; e < rowWords; ++e) out[e] |= row[e];
    }
}

// For the items of `chosen` (a bit set over items, `rowWords` words): the
// positions of the PTG's activities that belong to each, as masks of `mw`
// words at [item * mw] of `masks`, from the rows by activity.
void positionMasks(const std::vector<uint32_t>& table, uint32_t rowWords, const std::vector<uint32_t>& activity,
                   const std::vector<uint32_t>& chosen, uint32_t mw, std::vector<Mask>& masks) {
    for (uint32_t e = 0; e < rowWords; ++e)
        for (uint32_t rest = chosen[e]; rest != 0; rest &= rest - 1u) {
            Mask* m = masks.data() + size_t{32u * e + static_cast<uint32_t>(std::countr_zero(rest))} * mw;
            std::fill(m, m + mw, 0);
        }
    for (uint32_t p = 0; p < activity.size(); ++p) {
        const uint32_t* row = table.data() + size_t{activity[p]} * rowWords;
        for (uint32_t e = 0; e < rowWords; ++e)
            for (uint32_t rest = row[e] & chosen[e]; rest != 0; rest &= rest - 1u)
                masks[size_t{32u * e + static_cast<uint32_t>(std::countr_zero(rest))} * mw + p / 64u] |= Mask{1} << (p % 64u);
    }
}

// The state a PTG stands for is a function of its activity set A. Every
// activity whose predecessors have all finished has started, so the
// activities not yet started are those after a member of A, and the
// finished ones are all others. An action is armed and not fired exactly
// when its predecessors meet A and its second-level set is finished; its
// pending set is then its predecessors in A. These are the actions a PTG
// can take (expansion) and the ones a merge may release.
template <uint32_t kW>
void finishedOf(const ActionSets& s, const std::vector<uint32_t>& activity, uint32_t* finished) {
    const uint32_t words = kW != 0 ? kW : s.words;
    std::copy(s.everything.begin(), s.everything.end(), finished);
    for (uint32_t q : activity) {
        const uint32_t* r = s.reach->row(q);
        for (uint32_t v = 0; v < words; ++v) finished[v] &= ~r[v];
    }
}

// Scratch of the questions a PTG asks of the action model.
struct PtgScratch {
    std::vector<uint32_t> activity;        // its activities, ascending: the positions
    std::vector<uint32_t> regular, armed;  // bit sets over the regular actions
    std::vector<Mask> regularMasks;        // [j * mw]
    std::vector<uint32_t> merges, blocked;
};

// Appends, in ascending order, the actions PTG (activity list, finished)
// can take, and their pending sets as position masks.
template <uint32_t kW>
void armedActions(const ActionSets& s, const uint32_t* finished, uint32_t mw, PtgScratch& scratch,
                  std::vector<uint32_t>& actions, std::vector<Mask>& masks) {
    const uint32_t words = kW != 0 ? kW : s.words;
    const uint32_t regularWords = s.regularWords;
    unionOfRows(s.regularWith, regularWords, scratch.activity, scratch.regular);
    scratch.armed.assign(regularWords, 0);
    for (uint32_t e = 0; e < regularWords; ++e)
        for (uint32_t rest = scratch.regular[e]; rest != 0; rest &= rest - 1u) {
            const uint32_t j = 32u * e + static_cast<uint32_t>(std::countr_zero(rest));
            if (isSubset(s.regPreds2.data() + size_t{j} * words, finished, words)) scratch.armed[e] |= kBit[j % 32u];
        }
    if (scratch.regularMasks.size() < size_t{s.regular} * mw) scratch.regularMasks.resize(size_t{s.regular} * mw);
    positionMasks(s.regularWith, regularWords, scratch.activity, scratch.armed, mw, scratch.regularMasks);
    for (uint32_t e = 0; e < regularWords; ++e)
        for (uint32_t rest = scratch.armed[e]; rest != 0; rest &= rest - 1u) {
            const uint32_t j = 32u * e + static_cast<uint32_t>(std::countr_zero(rest));
            actions.push_back(j);
            const Mask* m = scratch.regularMasks.data() + size_t{j} * mw;
            masks.insert(masks.end(), m, m + mw);
        }
}

// Room for `size` entries in a table that may hold millions, grown by a
// quarter rather than doubled, so that little room stands empty.
template <typename T>
void reserveCompact(std::vector<T>& table, size_t size) {
    if (size > table.capacity()) table.reserve(std::max<size_t>(size, table.capacity() + table.capacity() / 4 + 16));
}

// Gives a table's room back (assigning {} would clear it and keep the room).
template <typename T>
void release(std::vector<T>& table) {
    std::vector<T>().swap(table);
}

// Gives back the room a complete table holds beyond its entries, at the
// cost of one copy.
template <typename T>
void shrinkToSize(std::vector<T>& table) {
    if (table.capacity() > table.size()) std::vector<T>(table.begin(), table.end()).swap(table);
}

template <typename T, typename It>
void appendCompact(std::vector<T>& table, It first, It last) {
    reserveCompact(table, table.size() + static_cast<size_t>(last - first));
    table.insert(table.end(), first, last);
}

struct Spilled {
    uint32_t position, depth, index;
};

// A link from depth d packed into 32 bits: how much deeper its target lies
// (1 to 30) above kIndexBits bits of its index. The numbers are not known
// before the expansion ends, and a depth and an index side by side would
// take half as much again.
constexpr uint32_t kIndexBits = 27;
constexpr uint32_t kSpilled = 31u << kIndexBits;  // a link kept in `spilled`

void packLink(std::vector<uint32_t>& links, std::vector<Spilled>& spilled, uint32_t d, uint32_t depth,
              uint32_t index) {
    const uint32_t deeper = depth - d;
    if (deeper < 31u && index < (uint32_t{1} << kIndexBits)) {
        links.push_back(deeper << kIndexBits | index);
        return;
    }
    spilled.push_back({static_cast<uint32_t>(links.size()), depth, index});
    links.push_back(kSpilled);
}

bool listed(const std::vector<PtgSlot>& targets, PtgSlot target) {
    bool there = false;
    for (const PtgSlot& t : targets) there = there || (t.index == target.index && t.depth == target.depth);
    return there;
}

// The links of one depth d once they are its own, most of the build's
// memory (a round's blocks pack theirs in 32 bits, packLink): 3 bytes a
// link, the target's index in the low `indexBits` bits (21 unless the
// settings say otherwise) and how much deeper it lies, less one, above
// them (kSpilled3 for one kept in `spilled`, as is any that goes deeper
// than those bits tell: 8 depths); packLink's 4 bytes once some index
// needs more bits. Least significant byte first, with one byte more where
// 3 a link, so that each link reads as one 4-byte load.
constexpr uint32_t kSpilled3 = 0xFFFFFFu;

struct PackedLinks {
    std::vector<uint8_t> bytes;
    std::vector<Spilled> spilled;  // by position
    size_t count = 0;
    uint32_t width = 3, indexBits = 21;
    uint32_t deepest = 0;  // the deepest depth linked to

    size_t size() const { return count; }
    uint32_t code(size_t l) const {
        const uint32_t v = loadLinkBytes(bytes.data() + l * width);
        return width == 3u ? v & 0xFFFFFFu : v;
    }
    // A 3-byte link not kept aside: how much deeper its target lies, and its index.
    PtgSlot unpackThree(uint32_t link) const {
        return {1u + (link >> indexBits), link & ((uint32_t{1} << indexBits) - 1u)};
    }
    PtgSlot at(uint32_t d, size_t l) const {
        const uint32_t link = code(l);
        if (width == 3u) {
            if (link != kSpilled3) [[likely]] {
                const PtgSlot t = unpackThree(link);
                return {d + t.depth, t.index};
            }
        } else if (link != kSpilled) [[likely]] {
            return {d + (link >> kIndexBits), link & ((uint32_t{1} << kIndexBits) - 1u)};
        }
        const auto spill = std::lower_bound(spilled.begin(), spilled.end(), static_cast<uint32_t>(l),
                                            [](const Spilled& x, uint32_t p) { return x.position < p; });
        return {spill->depth, spill->index};
    }
    void write(size_t l, uint32_t link) { storeLinkBytes(bytes.data() + l * width, link, width); }
    // Whether 3 bytes hold links whose largest index is `widest`.
    bool fitsThree(uint32_t widest) const { return widest < (uint32_t{1} << indexBits) - 1u; }
    // Room for `more` links after those there; 4 bytes a link from now on
    // unless 3 hold the new ones too.
    void grow(size_t more, bool three);
    // Puts the links packLink packed from depth d (`links`, `linksSpilled`)
    // from place `from` on, where grow made room; their spilled ones, by
    // position, go to `spills`. Returns the deepest depth they link to (d
    // for none), for `deepest`.
    uint32_t put(uint32_t d, size_t from, const std::vector<uint32_t>& links, const std::vector<Spilled>& linksSpilled,
                 std::vector<Spilled>& spills);
    size_t heldBytes() const { return bytes.capacity() + sizeof(Spilled) * spilled.capacity(); }
    void shrink() {
        shrinkToSize(bytes);
        shrinkToSize(spilled);
    }
};

void PackedLinks::grow(size_t more, bool three) {
    if (width == 3u && !three) {
        std::vector<uint8_t> wide(count * 4u);
        for (size_t l = 0; l < count; ++l) {
            const uint32_t link = code(l);
            const PtgSlot t = unpackThree(link);
            storeLinkBytes(wide.data() + 4u * l, link == kSpilled3 ? kSpilled : t.depth << kIndexBits | t.index, 4u);
        }
        bytes.swap(wide);
        width = 4;
    }
    count += more;
    const size_t need = count * width + (width == 3u ? 1u : 0u);
    reserveCompact(bytes, need);
    bytes.resize(need, 0);
}

uint32_t PackedLinks::put(uint32_t d, size_t from, const std::vector<uint32_t>& links,
                          const std::vector<Spilled>& linksSpilled, std::vector<Spilled>& spills) {
    size_t next = 0;  // of linksSpilled
    uint32_t deepestPut = d;
    for (size_t i = 0; i < links.size(); ++i) {
        const uint32_t link = links[i];
        const auto position = static_cast<uint32_t>(from + i);
        if (link == kSpilled) {
            const Spilled& spill = linksSpilled[next++];
            spills.push_back({position, spill.depth, spill.index});
            write(position, width == 3u ? kSpilled3 : kSpilled);
            deepestPut = std::max(deepestPut, spill.depth);
            continue;
        }
        const uint32_t deeper = link >> kIndexBits, index = link & ((uint32_t{1} << kIndexBits) - 1u);
        deepestPut = std::max(deepestPut, d + deeper);
        if (width == 3u) {
            if (deeper <= uint32_t{1} << (24u - indexBits)) {
                write(position, (deeper - 1u) << indexBits | index);
            } else {
                spills.push_back({position, d + deeper, index});
                write(position, kSpilled3);
            }
        } else {
            write(position, link);
        }
    }
    return deepestPut;
}

// The PTGs of one depth while the network is built.
struct DepthBuild {
    uint32_t count = 0;
    // The sets in index order, W words each: handed on as they are.
    std::vector<uint32_t> sets;
    // Open-addressed index by activity set, at most three quarters full: an
    // entry is k + 1 in its low bits (k + 1 < entries, so they hold it) and
    // high bits of the set's hash above them, so that a set is read only
    // where the hash bits agree; 0 is a free entry.
    std::vector<uint32_t> slots;
    size_t mask = 0;  // entries - 1
    // Expansion links, PTG after PTG: those of k are [linkStart[k],
    // linkStart[k + 1]). Their targets by depth and index while the network
    // is built; the numbers once it is handed on (handOnInOrder).
    std::vector<uint32_t> linkStart{0};
    PackedLinks links;
};

PtgSlot unpackLink(const DepthBuild& at, uint32_t d, uint32_t position) { return at.links.at(d, position); }

// The hash bits an entry keeps above the index bits of a table of mask + 1 entries.
inline uint32_t hashTag(uint64_t hash, size_t mask) {
    return static_cast<uint32_t>(hash >> 32) & ~static_cast<uint32_t>(mask);
}

// The build's worker threads, started when a depth first has more than one
// block of PTGs: most networks never need them.
struct BuildThreads {
    uint32_t threads = 1;  // asked for, then those that could start
    uint32_t block = 256;
    uint64_t keepFreeBytes = 0;
    const char* kind = "";
    tbb::task_arena* arena = nullptr;

    // The arena for a depth of `count` PTGs, or null when one thread works it.
    tbb::task_arena* forDepth(uint32_t count) {
        if (threads > 1 && arena == nullptr && count > block) {
            threads = startWorkerThreads(threads, keepFreeBytes, kind);
            if (threads > 1) arena = &workerArena();
        }
        return count > block ? arena : nullptr;
    }
    // One workspace for each thread the arena may run.
    template <typename Workspace>
    void fit(std::vector<Workspace>& workspaces, uint32_t words) const {
        const size_t wanted = arena == nullptr ? 1 : static_cast<size_t>(arena->max_concurrency());
        if (workspaces.size() < wanted) workspaces.resize(wanted, Workspace(words));
    }
};

// Runs work(first, last, thread) over [begin, end) in ranges of `grain`:
// side by side on `arena`'s threads, or all at once on this one (thread 0)
// when it is null. `thread` picks the caller's workspace.
template <typename Work>
void sideBySide(tbb::task_arena* arena, size_t begin, size_t end, size_t grain, const Work& work) {
    if (arena == nullptr) {
        if (begin < end) work(begin, end, size_t{0});
        return;
    }
    arena->execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(begin, end, grain), [&](const tbb::blocked_range<size_t>& range) {
            work(range.begin(), range.end(), static_cast<size_t>(tbb::this_task_arena::current_thread_index()));
        });
    });
}

// The merge links of PTGs of one depth, packed as its expansion links
// (packLink), PTG after PTG: count[j] of them for the j-th PTG given (at
// most one a merge action, so 16 bits hold it).
struct MergeLinks {
    std::vector<uint32_t> links;
    std::vector<Spilled> spilled;  // by position in `links`
    std::vector<uint16_t> count;
    uint32_t widest = 0;  // the largest index linked to

    void clear() {
        links.clear();
        spilled.clear();
        count.clear();
        widest = 0;
    }
};

// The merge links of one depth once they are its own, packed as its
// expansion links: count[k] of them for PTG k.
struct DepthMerge {
    PackedLinks links;
    std::vector<uint16_t> count;
};

// A PTG to look up: its depth and the hash of its set.
struct Lookup {
    uint32_t depth;
    uint64_t hash;
};

// What a merge may add to the PTGs of one depth: the depth of the PTG
// each merge action that is no expansion transition leads to, PTG after PTG
// (count[j] of them for the j-th PTG), and that PTG's index once its depth
// is complete (`found`, kNone until then or when there is no such PTG).
// The depth's merge links follow once the last is looked up.
struct MergeCandidates {
    std::vector<uint32_t> depth, found;
    std::vector<uint16_t> count;
    uint32_t deepest = 0;  // the deepest target's depth

    bool empty() const { return depth.empty(); }
};

// The candidates that wait for one depth, with what their lookup needs:
// candidate `position` of source depth `source`, the hash of its target's
// set, the set at [i * W] of `sets`.
struct Awaiting {
    struct Entry {
        uint32_t source, position;
        uint64_t hash;
    };
    std::vector<Entry> entries;
    std::vector<uint32_t> sets;
};

struct NetworkBuild {
    ActionSets actions;
    std::vector<DepthBuild> depth;
    uint64_t created = 0;  // PTGs so far, for the memory guard
    uint64_t mergeLinks = 0;  // for the memory guard too
    // [d]: the merge candidates of depth d while some wait, its merge links
    // (by discovery index) once none does.
    std::vector<MergeCandidates> candidates;
    std::vector<DepthMerge> merge;
    std::vector<Awaiting> awaiting;  // [t]: the candidates of target depth t
    std::vector<std::vector<uint32_t>> lastInto;  // [t]: the source depths whose deepest target is t

    template <uint32_t kW>
    uint32_t find(uint32_t d, const uint32_t* set, uint64_t hash) const {
        const DepthBuild& at = depth[d];
        if (at.slots.empty()) return kNone;
        const uint32_t words = kW != 0 ? kW : actions.words;
        const uint32_t low = static_cast<uint32_t>(at.mask);
        const uint32_t tag = hashTag(hash, at.mask);
        for (size_t i = hash & at.mask;; i = (i + 1) & at.mask) {
            const uint32_t entry = at.slots[i];
            if (entry == 0) return kNone;
            if ((entry & ~low) != tag) continue;
            const uint32_t k = (entry & low) - 1u;
            if (equalSets(at.sets.data() + size_t{k} * words, set, words)) return k;
        }
    }

    void prefetch(uint32_t d, uint64_t hash) const {
        const DepthBuild& at = depth[d];
        if (!at.slots.empty()) __builtin_prefetch(at.slots.data() + (hash & at.mask));
    }

    // Once the index entry is on its way: the set it names, where its hash bits agree.
    template <uint32_t kW>
    void prefetchSet(uint32_t d, uint64_t hash) const {
        const DepthBuild& at = depth[d];
        if (at.slots.empty()) return;
        const uint32_t entry = at.slots[hash & at.mask];
        const uint32_t low = static_cast<uint32_t>(at.mask);
        if (entry != 0 && (entry & ~low) == hashTag(hash, at.mask))
            __builtin_prefetch(at.sets.data() + size_t{(entry & low) - 1u} * (kW != 0 ? kW : actions.words));
    }

    static void place(DepthBuild& at, uint32_t k, uint64_t hash) {
        size_t i = hash & at.mask;
        while (at.slots[i] != 0) i = (i + 1) & at.mask;
        at.slots[i] = hashTag(hash, at.mask) | (k + 1u);
    }

    uint32_t create(uint32_t d, const uint32_t* set, uint64_t hash) {
        DepthBuild& at = depth[d];
        const uint32_t words = actions.words;
        checkPtgCount(created + 1u);
        const uint32_t k = at.count;
        appendCompact(at.sets, set, set + words);
        ++at.count;
        if (4u * size_t{at.count} > 3u * at.slots.size()) {
            const size_t entries = at.slots.empty() ? 4 : 2 * at.slots.size();
            release(at.slots);
            at.slots.assign(entries, 0);
            at.mask = entries - 1;
            for (uint32_t j = 0; j < k; ++j) {
                const uint32_t* other = at.sets.data() + size_t{j} * words;
                place(at, j, hashSet(other, words));
            }
        }
        place(at, k, hash);
        guardTableGrowth(++created, "PTG network");
        return k;
    }
};

// The transitions of PTGs of one depth: the target depth and set hash of
// each, its set at [move * W] of `sets`, PTG after PTG (those of the j-th
// PTG given end before end[j]).
struct Moves {
    using Move = Lookup;
    std::vector<Move> moves;
    std::vector<uint32_t> sets, end;
    std::vector<uint32_t> found;    // [move]: the index of its target's PTG, kNone until there is one
    std::vector<uint32_t> missing;  // the moves lookUpMoves did not find, in order
    // The block's links, packed as a depth's (packLink), PTG after PTG: the
    // j-th PTG's end before linkEnd[j]; `spilled` by position in `links`.
    std::vector<uint32_t> links, linkEnd;
    std::vector<Spilled> spilled;
    uint32_t widest = 0;          // the largest index linked to
    uint32_t deepest = 0;         // the deepest depth linked to, once in its depth's table
    std::vector<Spilled> placed;  // those its depth's table keeps aside, by their place there
    // The block's merge candidates (see MergeCandidates), PTG after PTG:
    // candidateCount[j] of them for the j-th PTG given.
    std::vector<Move> candidates;
    std::vector<uint32_t> candidateSets;
    std::vector<uint16_t> candidateCount;
    // Where the block's links, link starts and candidates go in its depth's tables.
    size_t linkBase = 0, startBase = 0, candidateBase = 0;
    // [t - d - 1]: the block's candidates into depth t (of PTGs of depth d),
    // and where the first goes among those that wait for t.
    std::vector<uint32_t> into;
    std::vector<size_t> intoBase;

    void clear() {
        moves.clear();
        sets.clear();
        end.clear();
        found.clear();
        missing.clear();
        links.clear();
        linkEnd.clear();
        spilled.clear();
        widest = 0;
        placed.clear();
        candidates.clear();
        candidateSets.clear();
        candidateCount.clear();
        into.clear();
    }
};

// The finishing sets met at one PTG, by hash; cleared in constant time.
struct SeenSets {
    uint32_t setWords = 1, now = 0;
    size_t mask = 0;
    std::vector<uint32_t> stamp;
    std::vector<uint32_t> keys;  // [entry * setWords]: the set of an entry stamped `now`

    void reset(uint32_t words, uint32_t expected) {
        size_t size = 16;
        while (size < 2u * size_t{expected}) size *= 2;
        mask = size - 1;
        if (stamp.size() < size || setWords != words) {
            setWords = words;
            stamp.assign(std::max(size, stamp.size()), 0);
            keys.resize(stamp.size() * words);
            now = 0;
        }
        if (++now == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            now = 1;
        }
    }
    // False when `set` was met before.
    template <uint32_t kW>
    bool insert(const uint32_t* set, uint64_t hash) {
        const uint32_t words = kW != 0 ? kW : setWords;
        size_t at = hash & mask;
        for (; stamp[at] == now; at = (at + 1) & mask)
            if (equalSets(set, keys.data() + at * words, words)) return false;
        stamp[at] = now;
        std::copy_n(set, words, keys.data() + at * words);
        return true;
    }
};

// What one thread of the expansion works in, kept from PTG to PTG.
struct ExpandWorkspace {
    PtgScratch scratch;
    std::vector<uint32_t> finished, actions, chosen;
    std::vector<Mask> masks;
    std::vector<PtgSlot> mine;  // the links of one PTG
    // The merge candidates' work.
    std::vector<uint32_t> valid, nextA, finishingSet, rank;
    std::vector<Mask> finishingMask;
    SeenSets seen;

    explicit ExpandWorkspace(uint32_t words)
        : finished(words), nextA(words), finishingSet(words), rank(words), finishingMask(size_t{words} / 2u + 1u) {}
};

// Appends the merge candidates of PTG (d, .) of activity set `a`, from its
// activity list, finished set, armed actions and pending masks in `ws`. A
// merge action's finishing set is the PTG's activities in its set; it needs
// every member of its set started (its second-level set finished), so none
// may come after an activity in progress. Its transition releases the
// classes of the actions that wait within it.
template <uint32_t kW>
void mergeCandidatesOf(const ActionSets& s, uint32_t d, const uint32_t* a, ExpandWorkspace& ws, Moves& out) {
    const uint32_t words = kW != 0 ? kW : s.words;
    const uint32_t mergeWords = s.mergeWords;
    PtgScratch& scratch = ws.scratch;
    const size_t before = out.candidates.size();
    unionOfRows(s.mergesWith, mergeWords, scratch.activity, scratch.merges);
    ws.valid.assign(mergeWords, 0);
    uint32_t validCount = 0;
    if (!s.mergesAfter.empty()) {
        unionOfRows(s.mergesAfter, mergeWords, scratch.activity, scratch.blocked);
        for (uint32_t e = 0; e < mergeWords; ++e) {
            ws.valid[e] = scratch.merges[e] & ~scratch.blocked[e];
            validCount += static_cast<uint32_t>(std::popcount(ws.valid[e]));
        }
    } else {
        for (uint32_t e = 0; e < mergeWords; ++e)
            for (uint32_t rest = scratch.merges[e]; rest != 0; rest &= rest - 1u) {
                const uint32_t x = 32u * e + static_cast<uint32_t>(std::countr_zero(rest));
                if (!isSubset(s.mrgPreds2.data() + size_t{x} * words, ws.finished.data(), words)) continue;
                ws.valid[e] |= kBit[x % 32u];
                ++validCount;
            }
    }
    if (validCount != 0) {
        const uint32_t mw = static_cast<uint32_t>((scratch.activity.size() + 63u) / 64u);
        const uint32_t armed = static_cast<uint32_t>(ws.actions.size());
        const Mask* pending = ws.masks.data();
        // Positions of the activities of each word before it.
        for (uint32_t w = 0, earlier = 0; w < words; ++w) {
            ws.rank[w] = earlier;
            earlier += static_cast<uint32_t>(std::popcount(a[w]));
        }
        // An expansion transition finishes an armed action's pending set; a
        // merge that finishes the same set goes the same way (to a link made
        // already, or nowhere).
        ws.seen.reset(words, validCount + armed);
        for (uint32_t j : ws.actions) {
            const uint32_t* preds = s.preds(j);
            uint32_t* finishingSet = ws.finishingSet.data();
            for (uint32_t w = 0; w < words; ++w) finishingSet[w] = a[w] & preds[w];
            ws.seen.template insert<kW>(finishingSet, quickHashSet(finishingSet, words));
        }
        for (uint32_t e = 0; e < mergeWords; ++e)
            for (uint32_t rest = ws.valid[e]; rest != 0; rest &= rest - 1u) {
                const uint32_t x = 32u * e + static_cast<uint32_t>(std::countr_zero(rest));
                const uint32_t* merged = s.mrgPreds.data() + size_t{x} * words;
                uint32_t* finishingSet = ws.finishingSet.data();
                for (uint32_t w = 0; w < words; ++w) finishingSet[w] = a[w] & merged[w];
                // The outcome depends on the finishing set alone: one met
                // before at this PTG gave its link already, or nothing.
                if (!ws.seen.template insert<kW>(finishingSet, quickHashSet(finishingSet, words))) continue;
                std::fill(ws.finishingMask.begin(), ws.finishingMask.begin() + mw, 0);
                for (uint32_t w = 0; w < words; ++w)
                    for (uint32_t bits = finishingSet[w]; bits != 0; bits &= bits - 1u) {
                        const uint32_t low = (bits & (0u - bits)) - 1u;
                        const uint32_t p = ws.rank[w] + static_cast<uint32_t>(std::popcount(a[w] & low));
                        ws.finishingMask[p / 64u] |= Mask{1} << (p % 64u);
                    }
                const Mask* finishing = ws.finishingMask.data();
                subsetsOf(pending, armed, finishing, mw, kNone, ws.chosen);
                if (!overlapPairwise(ws.chosen, pending, mw)) continue;
                uint32_t* nextA = ws.nextA.data();
                for (uint32_t w = 0; w < words; ++w) nextA[w] = a[w] & ~merged[w];
                for (uint32_t offset : ws.chosen) {
                    const uint32_t* lib = s.lib(ws.actions[offset / mw]);
                    for (uint32_t w = 0; w < words; ++w) nextA[w] |= lib[w];
                }
                const uint32_t deeper = countMembers(finishing, mw);
                out.candidates.push_back({d + deeper, hashSet(nextA, words)});
                out.candidateSets.insert(out.candidateSets.end(), nextA, nextA + words);
                if (deeper > out.into.size()) out.into.resize(deeper, 0);
                ++out.into[deeper - 1u];
            }
    }
    out.candidateCount.push_back(static_cast<uint16_t>(out.candidates.size() - before));
}

// Appends the transitions of PTG (d, .) of activity set `a`, in the order of
// its actions. They depend on the set alone, so the PTGs of a depth may be
// worked on side by side.
template <uint32_t kW>
void transitionsOf(const ActionSets& s, uint32_t d, const uint32_t* a, ExpandWorkspace& ws, Moves& out) {
    const uint32_t words = kW != 0 ? kW : s.words;
    PtgScratch& scratch = ws.scratch;
    listActivities(a, words, scratch.activity);
    finishedOf<kW>(s, scratch.activity, ws.finished.data());
    const uint32_t mw = static_cast<uint32_t>((scratch.activity.size() + 63u) / 64u);
    ws.actions.clear();
    ws.masks.clear();
    armedActions<kW>(s, ws.finished.data(), mw, scratch, ws.actions, ws.masks);
    const uint32_t count = static_cast<uint32_t>(ws.actions.size());
    const Mask* pending = ws.masks.data();
    for (uint32_t i = 0; i < count; ++i) {
        const Mask* mine = pending + size_t{i} * mw;
        // The other actions waiting for part of what this one finishes:
        // two of them waiting for disjoint parts make it no transition.
        subsetsOf(pending, count, mine, mw, i, ws.chosen);
        if (!overlapPairwise(ws.chosen, pending, mw)) continue;
        // What this action waits for finishes, its class starts, and so
        // do the classes of those subsets, which now fire.
        const size_t at = out.sets.size();
        out.sets.resize(at + words);
        uint32_t* nextA = out.sets.data() + at;
        const uint32_t c = ws.actions[i];
        const uint32_t* lib = s.lib(c);
        const uint32_t* preds = s.preds(c);
        for (uint32_t w = 0; w < words; ++w) nextA[w] = (a[w] & ~preds[w]) | lib[w];
        for (uint32_t offset : ws.chosen) {
            const uint32_t* other = s.lib(ws.actions[offset / mw]);
            for (uint32_t w = 0; w < words; ++w) nextA[w] |= other[w];
        }
        out.moves.push_back({d + countMembers(mine, mw), hashSet(nextA, words)});
    }
    out.end.push_back(static_cast<uint32_t>(out.moves.size()));
    mergeCandidatesOf<kW>(s, d, a, ws, out);
}

// Finds the PTGs the transitions lead to among those made so far and lists
// the moves it does not find. Reads the index alone, so blocks may look up
// side by side while no PTG is made. The lookups run a few ahead: index
// entries kAhead moves ahead, the sets they name half as far, so neither
// read waits for memory.
template <uint32_t kW>
void lookUpMoves(const NetworkBuild& build, Moves& block) {
    const uint32_t words = kW != 0 ? kW : build.actions.words;
    constexpr size_t kAhead = 16;
    const size_t total = block.moves.size();
    block.found.resize(total);
    for (size_t m = 0; m < std::min(total, kAhead); ++m) build.prefetch(block.moves[m].depth, block.moves[m].hash);
    for (size_t m = 0; m < total; ++m) {
        if (m + kAhead < total) build.prefetch(block.moves[m + kAhead].depth, block.moves[m + kAhead].hash);
        if (m + kAhead / 2 < total)
            build.template prefetchSet<kW>(block.moves[m + kAhead / 2].depth, block.moves[m + kAhead / 2].hash);
        const uint32_t k = build.template find<kW>(block.moves[m].depth, block.sets.data() + m * words, block.moves[m].hash);
        block.found[m] = k;
        if (k == kNone) block.missing.push_back(static_cast<uint32_t>(m));
    }
}

// Makes the PTGs of the moves not found, in move order, unless an earlier
// move made it already. Blocks go through here one after another, in order,
// which fixes the discovery indices.
template <uint32_t kW>
void makeMissing(NetworkBuild& build, Moves& block) {
    const uint32_t words = kW != 0 ? kW : build.actions.words;
    constexpr size_t kAhead = 16;
    const size_t total = block.missing.size();
    auto move = [&](size_t i) -> const Moves::Move& { return block.moves[block.missing[i]]; };
    for (size_t i = 0; i < std::min(total, kAhead); ++i) build.prefetch(move(i).depth, move(i).hash);
    for (size_t i = 0; i < total; ++i) {
        if (i + kAhead < total) build.prefetch(move(i + kAhead).depth, move(i + kAhead).hash);
        if (i + kAhead / 2 < total) build.template prefetchSet<kW>(move(i + kAhead / 2).depth, move(i + kAhead / 2).hash);
        const uint32_t m = block.missing[i];
        const uint32_t* set = block.sets.data() + size_t{m} * words;
        uint32_t k = build.template find<kW>(move(i).depth, set, move(i).hash);
        if (k == kNone) k = build.create(move(i).depth, set, move(i).hash);
        block.found[m] = k;
    }
}

// The links of the block's PTGs of depth d once every move's PTG is known:
// a PTG links once to each PTG its moves lead to, in move order. Blocks
// may be packed side by side.
void packBlockLinks(uint32_t d, Moves& block, std::vector<PtgSlot>& mine) {
    size_t m = 0;
    for (const uint32_t end : block.end) {
        mine.clear();
        for (; m < end; ++m) {
            const PtgSlot target{block.moves[m].depth, block.found[m]};
            if (!listed(mine, target)) mine.push_back(target);
        }
        for (const PtgSlot& t : mine) {
            packLink(block.links, block.spilled, d, t.depth, t.index);
            block.widest = std::max(block.widest, t.index);
        }
        block.linkEnd.push_back(static_cast<uint32_t>(block.links.size()));
    }
}

// Appends the links and merge candidates of a round's blocks to those of
// depth d, in block order: room is made here, the blocks are copied in side
// by side, and each candidate is then awaited by its target's depth.
void joinBlocks(NetworkBuild& build, uint32_t d, std::vector<Moves>& blocks, uint32_t count, tbb::task_arena* arena) {
    DepthBuild& at = build.depth[d];
    MergeCandidates& mine = build.candidates[d];
    const uint32_t words = build.actions.words;
    size_t links = at.links.size(), starts = at.linkStart.size(), candidates = mine.depth.size();
    bool three = true;
    for (uint32_t b = 0; b < count; ++b) {
        Moves& block = blocks[b];
        three = three && at.links.fitsThree(block.widest);
        block.linkBase = links;
        block.startBase = starts;
        block.candidateBase = candidates;
        links += block.links.size();
        starts += block.linkEnd.size();
        candidates += block.candidates.size();
        block.intoBase.resize(block.into.size());
        for (uint32_t deeper = 0; deeper < block.into.size(); ++deeper) {
            Awaiting& waits = build.awaiting[d + 1u + deeper];
            block.intoBase[deeper] = waits.entries.size();
            reserveCompact(waits.entries, waits.entries.size() + block.into[deeper]);
            waits.entries.resize(waits.entries.size() + block.into[deeper]);
        }
        if (!block.into.empty()) mine.deepest = std::max(mine.deepest, d + static_cast<uint32_t>(block.into.size()));
    }
    checkLinkCount(links);
    checkLinkCount(candidates);
    for (uint32_t t = d + 1u; t <= mine.deepest; ++t) {
        Awaiting& waits = build.awaiting[t];
        reserveCompact(waits.sets, waits.entries.size() * words);
        waits.sets.resize(waits.entries.size() * words);
    }
    at.links.grow(links - at.links.size(), three);
    reserveCompact(at.linkStart, starts);
    at.linkStart.resize(starts);
    reserveCompact(mine.depth, candidates);
    mine.depth.resize(candidates);
    reserveCompact(mine.found, candidates);
    mine.found.resize(candidates, kNone);
    reserveCompact(mine.count, starts - 1u);
    mine.count.resize(starts - 1u);
    sideBySide(arena, 0, count, 1, [&](size_t first, size_t last, size_t) {
        for (size_t b = first; b < last; ++b) {
            Moves& block = blocks[b];
            block.deepest = at.links.put(d, block.linkBase, block.links, block.spilled, block.placed);
            for (size_t j = 0; j < block.linkEnd.size(); ++j)
                at.linkStart[block.startBase + j] = static_cast<uint32_t>(block.linkBase + block.linkEnd[j]);
            std::copy(block.candidateCount.begin(), block.candidateCount.end(),
                      mine.count.begin() + static_cast<std::ptrdiff_t>(block.startBase - 1u));
            // Each candidate into its place, and among those that wait for its depth.
            for (size_t c = 0; c < block.candidates.size(); ++c) {
                const Moves::Move& candidate = block.candidates[c];
                const uint32_t position = static_cast<uint32_t>(block.candidateBase + c);
                mine.depth[position] = candidate.depth;
                Awaiting& waits = build.awaiting[candidate.depth];
                const size_t i = block.intoBase[candidate.depth - d - 1u]++;
                waits.entries[i] = {d, position, candidate.hash};
                std::copy_n(block.candidateSets.begin() + static_cast<std::ptrdiff_t>(c * words), words,
                            waits.sets.begin() + static_cast<std::ptrdiff_t>(i * words));
            }
        }
    });
    for (uint32_t b = 0; b < count; ++b) {
        appendCompact(at.links.spilled, blocks[b].placed.begin(), blocks[b].placed.end());
        at.links.deepest = std::max(at.links.deepest, blocks[b].deepest);
    }
}

// Looks up the candidates of target depth t, once it is complete: every
// shallower depth is expanded. Lookups alone, side by side.
template <uint32_t kW>
void resolveCandidatesInto(NetworkBuild& build, uint32_t t, BuildThreads& threads) {
    const uint32_t words = kW != 0 ? kW : build.actions.words;
    Awaiting& awaiting = build.awaiting[t];
    const size_t total = awaiting.entries.size();
    constexpr size_t kAhead = 16;
    // On the threads the expansion started, if the depths needed them.
    tbb::task_arena* arena = total > size_t{16} * threads.block ? threads.arena : nullptr;
    const NetworkBuild& index = build;
    sideBySide(arena, 0, total, size_t{16} * threads.block, [&](size_t first, size_t last, size_t) {
        const Awaiting::Entry* entries = awaiting.entries.data();
        for (size_t i = first; i < std::min(last, first + kAhead); ++i) index.prefetch(t, entries[i].hash);
        for (size_t i = first; i < last; ++i) {
            if (i + kAhead < last) index.prefetch(t, entries[i + kAhead].hash);
            build.candidates[entries[i].source].found[entries[i].position] =
                index.template find<kW>(t, awaiting.sets.data() + i * words, entries[i].hash);
        }
    });
    awaiting = Awaiting{};
}

// Appends the merge links of PTG (d, k) of `at`, from its candidates from
// `c` on: it links once to each PTG they lead to, in candidate order,
// unless an expansion link leads there already.
void mergeLinksOfPtg(const DepthBuild& at, uint32_t d, uint32_t k, const MergeCandidates& mine, uint32_t c,
                     std::vector<PtgSlot>& linked, MergeLinks& out) {
    linked.clear();
    for (const uint32_t end = c + mine.count[k]; c < end; ++c) {
        const uint32_t found = mine.found[c];
        if (found == kNone) continue;
        const PtgSlot target{mine.depth[c], found};
        bool there = false;
        for (uint32_t i = at.linkStart[k]; i < at.linkStart[k + 1u] && !there; ++i) {
            const PtgSlot link = unpackLink(at, d, i);
            there = link.index == target.index && link.depth == target.depth;
        }
        if (!there && !listed(linked, target)) linked.push_back(target);
    }
    for (const PtgSlot& link : linked) {
        packLink(out.links, out.spilled, d, link.depth, link.index);
        out.widest = std::max(out.widest, link.index);
    }
    out.count.push_back(static_cast<uint16_t>(linked.size()));
}

// The merge links of depth d, by discovery index, once its candidates are
// looked up: blocks of PTGs side by side into buffers of their own, joined
// in block order.
void finishMergeLinks(NetworkBuild& build, uint32_t d, BuildThreads& threads, std::vector<MergeLinks>& blocks) {
    const DepthBuild& at = build.depth[d];
    MergeCandidates& mine = build.candidates[d];
    DepthMerge& out = build.merge[d];
    const uint32_t count = at.count;
    if (mine.empty()) {
        out.count.assign(count, 0);
        mine = MergeCandidates{};
        return;
    }
    const uint32_t block = threads.block;
    const uint32_t blockCount = (count + block - 1u) / block;
    std::vector<uint32_t> firstCandidate(blockCount);
    for (uint32_t k = 0, c = 0; k < count; ++k) {
        if (k % block == 0) firstCandidate[k / block] = c;
        c += mine.count[k];
    }
    if (blocks.size() < blockCount) blocks.resize(blockCount);
    tbb::task_arena* arena = blockCount > 1 ? threads.arena : nullptr;
    std::vector<std::vector<PtgSlot>> linked(arena == nullptr ? 1 : static_cast<size_t>(arena->max_concurrency()));
    sideBySide(arena, 0, blockCount, 1, [&](size_t first, size_t last, size_t thread) {
        for (size_t b = first; b < last; ++b) {
            MergeLinks& links = blocks[b];
            links.clear();
            const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(count, uint64_t{b + 1u} * block));
            uint32_t c = firstCandidate[b];
            for (uint32_t k = static_cast<uint32_t>(b) * block; k < end; c += mine.count[k++])
                mergeLinksOfPtg(at, d, k, mine, c, linked[thread], links);
        }
    });
    size_t total = 0;
    bool three = true;
    for (uint32_t b = 0; b < blockCount; ++b) {
        total += blocks[b].links.size();
        three = three && out.links.fitsThree(blocks[b].widest);
    }
    checkLinkCount(total);
    out.links.grow(total, three);
    out.count.reserve(count);
    for (size_t b = 0, from = 0; b < blockCount; ++b) {
        MergeLinks& links = blocks[b];
        const uint32_t deepest = out.links.put(d, from, links.links, links.spilled, out.links.spilled);
        out.links.deepest = std::max(out.links.deepest, deepest);
        from += links.links.size();
        out.count.insert(out.count.end(), links.count.begin(), links.count.end());
        for (size_t l = 0; l < links.links.size(); ++l) guardTableGrowth(++build.mergeLinks, "PTG network");
        links = MergeLinks{};
    }
    mine = MergeCandidates{};
}

// Makes every PTG reachable from the root, and every link, depth after
// depth: a depth is complete once every shallower one is expanded, since
// links go deeper. Its PTGs' transitions and merge candidates are worked out
// side by side in blocks and taken in PTG order; the candidates are looked
// up when their target's depth is complete, and a depth's index is dropped
// then. The indices are those of discovery here; handOnInOrder gives the
// network its own.
template <uint32_t kW>
void expandNetwork(NetworkBuild& build, BuildThreads& threads) {
    const ActionSets& s = build.actions;
    const uint32_t words = kW != 0 ? kW : s.words;
    const uint32_t block = threads.block;
    std::vector<uint32_t> root(words, 0);
    root[0] = kBit[0];
    build.create(0, root.data(), hashSet(root.data(), words));
    std::vector<ExpandWorkspace> workspaces(1, ExpandWorkspace(words));
    std::vector<Moves> blocks(1);
    std::vector<MergeLinks> mergeBlocks;

    for (uint32_t d = 0; d < s.n; ++d) {
        // Depth d is complete: what waits for it is looked up, and its index
        // is done with. So are the candidates of the depths whose deepest
        // target it is.
        resolveCandidatesInto<kW>(build, d, threads);
        release(build.depth[d].slots);
        shrinkToSize(build.depth[d].sets);
        for (const uint32_t source : build.lastInto[d]) finishMergeLinks(build, source, threads, mergeBlocks);
        release(build.lastInto[d]);
        const uint32_t count = build.depth[d].count;
        const uint32_t* sets = build.depth[d].sets.data();  // stays put: PTGs are made deeper only
        tbb::task_arena* arena = threads.forDepth(count);
        threads.fit(workspaces, words);
        // Rounds of blocks, a few a thread (one block on one thread), worked
        // out side by side; the index is only read meanwhile. The PTGs not
        // found are then made in order on this thread (makeMissing), and the
        // links packed side by side again and joined in block order.
        const uint32_t round = arena == nullptr ? 1u : 4u * static_cast<uint32_t>(workspaces.size());
        if (blocks.size() < round) blocks.resize(round);
        const uint32_t blockCount = (count + block - 1u) / block;
        for (uint32_t b0 = 0; b0 < blockCount; b0 += round) {
            const uint32_t b1 = std::min(blockCount, b0 + round);
            sideBySide(arena, b0, b1, 1, [&](size_t first, size_t last, size_t thread) {
                for (size_t b = first; b < last; ++b) {
                    Moves& moves = blocks[b - b0];
                    moves.clear();
                    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(count, uint64_t{b + 1u} * block));
                    for (uint32_t k = static_cast<uint32_t>(b) * block; k < end; ++k)
                        transitionsOf<kW>(s, d, sets + size_t{k} * words, workspaces[thread], moves);
                    lookUpMoves<kW>(build, moves);
                }
            });
            for (uint32_t b = b0; b < b1; ++b) makeMissing<kW>(build, blocks[b - b0]);
            sideBySide(arena, b0, b1, 1, [&](size_t first, size_t last, size_t thread) {
                for (size_t b = first; b < last; ++b) packBlockLinks(d, blocks[b - b0], workspaces[thread].mine);
            });
            joinBlocks(build, d, blocks, b1 - b0, arena);
        }
        // The depth's links are complete.
        DepthBuild& at = build.depth[d];
        at.links.shrink();
        shrinkToSize(at.linkStart);
        MergeCandidates& mine = build.candidates[d];
        shrinkToSize(mine.depth);
        shrinkToSize(mine.found);
        shrinkToSize(mine.count);
        if (mine.empty())
            finishMergeLinks(build, d, threads, mergeBlocks);
        else
            build.lastInto[mine.deepest].push_back(d);
    }
}

// The index of every PTG ([d][discovery index]) in the depth-first order
// from the root: a PTG takes the next index of its depth when a link first
// leads to it, and all PTGs first met below it are taken before its next
// link is followed. Reads the expansion links alone.
std::vector<std::vector<uint32_t>> walkDepthFirst(const NetworkBuild& build) {
    const uint32_t n = build.actions.n;
    std::vector<std::vector<uint32_t>> order(n);
    for (uint32_t d = 0; d < n; ++d) order[d].assign(build.depth[d].count, kNone);
    std::vector<uint32_t> next(n, 0);
    // Most links lead to a PTG met before: a bit a PTG tells, and the bits
    // stay in the cache where the indices would not.
    std::vector<std::vector<uint64_t>> met(n);
    for (uint32_t d = 0; d < n; ++d) met[d].assign((size_t{build.depth[d].count} + 63u) / 64u, 0);
    struct Visit {
        uint32_t d, k, link;
    };
    std::vector<Visit> path;
    // What a PTG's links will read, on its way while the PTGs before them
    // are walked: the targets' bits and link starts.
    auto enter = [&](uint32_t d, uint32_t k) {
        const DepthBuild& at = build.depth[d];
        met[d][k / 64u] |= uint64_t{1} << (k % 64u);
        order[d][k] = next[d]++;
        for (uint32_t l = at.linkStart[k]; l < at.linkStart[k + 1u]; ++l) {
            const PtgSlot target = unpackLink(at, d, l);
            __builtin_prefetch(met[target.depth].data() + target.index / 64u);
            __builtin_prefetch(build.depth[target.depth].linkStart.data() + target.index);
        }
        path.push_back({d, k, at.linkStart[k]});
    };
    enter(0, 0);
    while (!path.empty()) {
        Visit& visit = path.back();
        const DepthBuild& at = build.depth[visit.d];
        if (visit.link == at.linkStart[visit.k + 1u]) {
            path.pop_back();
            continue;
        }
        const PtgSlot target = unpackLink(at, visit.d, visit.link++);
        if ((met[target.depth][target.index / 64u] >> (target.index % 64u) & 1u) != 0) continue;
        enter(target.depth, target.index);
    }
    return order;
}

// Hands the network on in the depth-first order: each depth's sets, and
// its PTGs' links, the expansion links first and then the merge links
// (the build's `merge`, by discovery index), as their targets' numbers; then the
// incoming counts by number. Depths go in ascending order: links into a
// depth come from shallower ones, so its discovery indices and build tables
// are done with after it.
void handOnInOrder(NetworkBuild& build, std::vector<std::vector<uint32_t>>& order, PtgNetwork& out,
                   BuildThreads& threads) {
    std::vector<DepthMerge>& merge = build.merge;
    const uint32_t n = build.actions.n;
    const uint32_t words = build.actions.words;
    const std::vector<uint32_t>& first = out.PtgFirst;
    out.PtgActivities.assign(n, {});
    out.PtgLinkStart.assign(n, {});
    out.PtgLinkTarget.assign(n, {});
    size_t freed = 0;  // bytes of the tables given up since the last trim
    for (uint32_t d = 0; d < n; ++d) {
        DepthBuild& at = build.depth[d];
        const DepthMerge& mine = merge[d];
        const std::vector<uint32_t>& place = order[d];
        const uint32_t count = at.count;
        checkLinkCount(at.links.size() + mine.links.size());
        std::vector<uint32_t> sets(at.sets.size());
        std::vector<uint32_t> start(size_t{count} + 1u, 0);
        std::vector<uint32_t> mergeStart(size_t{count} + 1u, 0);  // of each PTG in mine.links
        for (uint32_t k = 0; k < count; ++k) {
            mergeStart[k + 1u] = mergeStart[k] + mine.count[k];
            start[place[k] + 1u] = at.linkStart[k + 1u] - at.linkStart[k] + mine.count[k];
        }
        for (uint32_t k = 0; k < count; ++k) start[k + 1u] += start[k];
        // Links go deeper: their numbers lie from the next depth's first
        // to the last number of the deepest depth they reach.
        const uint32_t deepest = std::max({d, at.links.deepest, mine.links.deepest});
        const uint32_t base = first[std::min(d + 1u, n)];
        LinkTargets links(at.links.size() + mine.links.size(), base, std::max(base, first[deepest + 1u]) - 1u);
        // The PTGs [k0, k1) of the depth into their places.
        auto move = [&](uint32_t k0, uint32_t k1) {
            for (uint32_t k = k0; k < k1; ++k) {
                std::copy_n(at.sets.begin() + static_cast<std::ptrdiff_t>(size_t{k} * words), words,
                            sets.begin() + static_cast<std::ptrdiff_t>(size_t{place[k]} * words));
                uint32_t to = start[place[k]];
                for (uint32_t l = at.linkStart[k]; l < at.linkStart[k + 1u]; ++l) {
                    const PtgSlot target = unpackLink(at, d, l);
                    links.set(to++, first[target.depth] + order[target.depth][target.index]);
                }
                for (uint32_t m = mergeStart[k]; m < mergeStart[k + 1u]; ++m) {
                    const PtgSlot target = mine.links.at(d, m);
                    links.set(to++, first[target.depth] + order[target.depth][target.index]);
                }
            }
        };
        sideBySide(threads.forDepth(count), 0, count, threads.block, [&](size_t k0, size_t k1, size_t) {
            move(static_cast<uint32_t>(k0), static_cast<uint32_t>(k1));
        });
        out.PtgActivities[d] = std::move(sets);
        out.PtgLinkStart[d] = std::move(start);
        out.PtgLinkTarget[d] = std::move(links);
        freed += 4u * (at.sets.capacity() + at.linkStart.capacity()) + at.links.heldBytes() + mine.links.heldBytes() +
                 2u * mine.count.capacity();
        at = DepthBuild{};
        merge[d] = DepthMerge{};
        release(order[d]);
        // What a depth leaves lies between tables still in use, where the C
        // library keeps it resident; handed back now and then, it does not
        // add to what the build's tables held at their largest.
        if (freed >= (size_t{1} << 20)) {
            malloc_trim(0);
            freed = 0;
        }
    }
    // Counted once the discovery indices are gone, in their room.
    out.PtgIncoming.assign(first[n], 0);
    for (uint32_t d = 0; d < n; ++d) {
        const LinkTargets& links = out.PtgLinkTarget[d];
        tbb::task_arena* arena = threads.forDepth(out.PtgCountByDepth[d]);
        const bool shared = arena != nullptr;  // targets counted from several threads
        sideBySide(arena, 0, links.size(), size_t{16} * threads.block, [&](size_t l0, size_t l1, size_t) {
            if (shared) {
                for (size_t l = l0; l < l1; ++l)
                    std::atomic_ref<uint32_t>(out.PtgIncoming[links[l]]).fetch_add(1u, std::memory_order_relaxed);
            } else {
                for (size_t l = l0; l < l1; ++l) ++out.PtgIncoming[links[l]];
            }
        });
    }
}

// Numbers the PTGs, walks the network depth first and hands it on in that
// order. Every PTG and link is made by now.
template <uint32_t kW>
void assemble(NetworkBuild& build, PtgNetwork& out, BuildThreads& threads) {
    const uint32_t n = build.actions.n;
    out.Words = kW != 0 ? kW : build.actions.words;
    out.PtgCountByDepth.assign(n, 0);
    for (uint32_t d = 0; d < n; ++d) out.PtgCountByDepth[d] = build.depth[d].count;
    numberPtgs(out);
    std::vector<std::vector<uint32_t>> order = walkDepthFirst(build);
    handOnInOrder(build, order, out, threads);
}

}  // namespace

PtgNetwork buildNetwork(const InstanceTables& instance, const ActionModel& actions, const NetworkSettings& settings) {
    NetworkBuild build;
    build.actions = gatherActions(instance, actions);
    build.depth.assign(instance.ActivityCount, DepthBuild{});
    build.candidates.assign(instance.ActivityCount, MergeCandidates{});
    build.merge.assign(instance.ActivityCount, DepthMerge{});
    for (uint32_t d = 0; d < instance.ActivityCount; ++d)
        build.depth[d].links.indexBits = build.merge[d].links.indexBits = settings.linkIndexBits;
    build.awaiting.assign(instance.ActivityCount, {});
    build.lastInto.assign(instance.ActivityCount, {});
    BuildThreads threads{settings.threads, std::max<uint32_t>(1, settings.blockPtgs), settings.keepFreeBytes,
                         settings.threadKind};
    // The memory guard's ceiling is settled here, before threads read it.
    guardTableGrowth(0, "PTG network");
    PtgNetwork network;
    // Sets of one to four words (up to 128 activities) get loops of a
    // fixed length.
    switch (build.actions.words) {
    case 1: expandNetwork<1>(build, threads); assemble<1>(build, network, threads); break;
    case 2: expandNetwork<2>(build, threads); assemble<2>(build, network, threads); break;
    case 3: expandNetwork<3>(build, threads); assemble<3>(build, network, threads); break;
    case 4: expandNetwork<4>(build, threads); assemble<4>(build, network, threads); break;
    default: expandNetwork<0>(build, threads); assemble<0>(build, network, threads); break;
    }
    return network;
}

}  // namespace NPV_BUILD

#ifndef NPV_NETWORK_WIDE

namespace wide {
PtgNetwork buildNetwork(const InstanceTables& instance, const ActionModel& actions, const NetworkSettings& settings);
}  // namespace wide

namespace {

void printPtgSet(const uint32_t* set, uint32_t words, std::vector<uint16_t>& members) {
    const uint32_t count = listMembers(set, words, members.data());
    for (uint32_t t = 0; t < count; ++t) std::fprintf(Console, "[%d]", members[t] + 1);
}

}  // namespace

PtgNetwork buildPtgNetwork(const InstanceTables& instance, const ActionModel& actions, const NetworkSettings& settings) {
#ifdef NPV_WIDE_INSTRUCTIONS
    if (!settings.portableCode && wideInstructionsSupported()) return wide::buildNetwork(instance, actions, settings);
#endif
    return portable::buildNetwork(instance, actions, settings);
}

void stopNumbering(bool links) {
    const std::string most = std::to_string(links ? kMostLinksOfDepth : kMostPtgs);
    throw InstanceStop{links ? "Too many links of one depth in instance " : "Too many PTGs in instance ",
                       ": more than " + most + ", the most that the network's 32-bit numbers count"};
}

void numberPtgs(PtgNetwork& network) {
    const std::vector<uint32_t>& count = network.PtgCountByDepth;
    const uint32_t n = static_cast<uint32_t>(count.size());
    network.PtgFirst.assign(n + 1u, 0);
    for (uint32_t d = 0; d < n; ++d) network.PtgFirst[d + 1u] = network.PtgFirst[d] + count[d];
    const uint32_t total = network.PtgFirst[n];
    // About 16 blocks a depth: a lookup then mostly lands in its depth or
    // passes one start.
    uint32_t shift = 0;
    while ((uint64_t{total} >> shift) > 16u * uint64_t{n} + 16u) ++shift;
    network.DepthShift = shift;
    network.DepthOfBlock.assign((total >> shift) + 1u, 0);
    for (uint32_t b = 0, d = 0; b < network.DepthOfBlock.size(); ++b) {
        const uint32_t first = b << shift;
        while (d + 1u < n && network.PtgFirst[d + 1u] <= first) ++d;
        network.DepthOfBlock[b] = d;
    }
}

LinkTargets::LinkTargets(size_t links, uint32_t from, uint32_t last)
    : count(static_cast<uint32_t>(links)), base(from), width(last - from <= 0xFFFFFFu ? 3u : 4u),
      mask(width == 3u ? 0xFFFFFFu : 0xFFFFFFFFu) {
    bytes.assign(links * width + (width == 3u ? 1u : 0u), 0);
}

PtgNetwork networkFromLinks(uint32_t activityCount, const std::vector<std::vector<PtgOfLinks>>& depths) {
    const uint32_t n = activityCount;
    const uint32_t words = wordsForActivities(n);
    PtgNetwork network;
    network.Words = words;
    network.PtgCountByDepth.assign(n, 0);
    for (uint32_t d = 0; d < n && d < depths.size(); ++d)
        network.PtgCountByDepth[d] = static_cast<uint32_t>(depths[d].size());
    numberPtgs(network);
    network.PtgActivities.assign(n, {});
    network.PtgLinkStart.assign(n, {0});
    network.PtgLinkTarget.assign(n, {});
    network.PtgIncoming.assign(network.ptgCount(), 0);
    std::vector<uint32_t> targets;
    for (uint32_t d = 0; d < n && d < depths.size(); ++d) {
        network.PtgActivities[d].assign(depths[d].size() * size_t{words}, 0);
        targets.clear();
        for (uint32_t k = 0; k < depths[d].size(); ++k) {
            const PtgOfLinks& ptg = depths[d][k];
            uint32_t* set = network.PtgActivities[d].data() + size_t{k} * words;
            for (uint32_t a : ptg.activities) set[a / 32u] |= kBit[a % 32u];
            for (const auto& [td, tk] : ptg.links) {
                const uint32_t target = network.number(td, tk);
                targets.push_back(target);
                ++network.PtgIncoming[target];
            }
            network.PtgLinkStart[d].push_back(static_cast<uint32_t>(targets.size()));
        }
        // A network given by hand may link anywhere.
        const auto [low, high] = std::minmax_element(targets.begin(), targets.end());
        LinkTargets& links = network.PtgLinkTarget[d];
        links = targets.empty() ? LinkTargets{} : LinkTargets(targets.size(), *low, *high);
        for (size_t l = 0; l < targets.size(); ++l) links.set(l, targets[l]);
    }
    network.DoubleLinkCount = countDoubleLinks(network);
    return network;
}

uint16_t countDoubleLinks(const PtgNetwork& network) {
    uint16_t doubles = 0;
    for (size_t d = 0; d < network.PtgLinkStart.size(); ++d) {
        const std::vector<uint32_t>& start = network.PtgLinkStart[d];
        const LinkTargets& target = network.PtgLinkTarget[d];
        for (size_t k = 0; k + 1 < start.size(); ++k)
            for (uint32_t i = start[k]; i < start[k + 1]; ++i)
                for (uint32_t j = i + 1; j < start[k + 1]; ++j)
                    if (target[i] == target[j]) ++doubles;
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
            const uint32_t out = network.linkCount(d, k);
            std::fprintf(Console, "\n");
            std::fprintf(Console, "DEPTH: %u -*- PTG: %u -*- LINKS: IN[%u] OUT[%u] -*- Activities: \n", d, k,
                         network.incoming(d, k), out);
            printPtgSet(network.activities(d, k), network.Words, members);
            std::fprintf(Console, "\n");
            std::fprintf(Console, "LINKED PTGs:");
            std::fprintf(Console, "\n");
            for (uint32_t i = network.PtgLinkStart[d][k]; i < network.PtgLinkStart[d][k + 1u]; ++i) {
                printPtgSet(network.activitiesOf(network.PtgLinkTarget[d][i]), network.Words, members);
                std::fprintf(Console, "\n");
            }
            linkSum = static_cast<uint16_t>(linkSum + out);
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

#endif  // NPV_NETWORK_WIDE

}  // namespace npv
