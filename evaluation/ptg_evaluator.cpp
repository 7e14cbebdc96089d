/*
 * Takes a PTG from its network entry to finished values. evaluate borrows a workspace from the
 * pool, and evaluateStates builds the context, lays out the blocks, checks their total against the
 * expected count and runs evaluateLevel once per level. Values go straight into the PTG's own
 * table, while scratch and read counters are kept per slot, so the threads of a level need no lock
 * among themselves. Whether a PTG ends by a result or an exception, evaluate frees the scratch,
 * settles the byte count and gives the workspace back.
 */
#include "evaluation/ptg_evaluator.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include <algorithm>
#include <array>
#include <bit>

#include "base/bits.h"
#include "base/release.h"

namespace npv {

namespace {

// binomial[n][k] for n, k <= 32.
constexpr auto kBinomial = [] {
    // Filled by Pascal's rule. Entries with k > n stay 0, and nthPattern relies on that when it
    // subtracts kBinomial[c][j] with c = j - 1.
    std::array<std::array<uint64_t, 33>, 33> b{};
    for (uint32_t n = 0; n <= 32; ++n) {
        b[n][0] = 1;
        for (uint32_t k = 1; k <= n; ++k) b[n][k] = b[n - 1][k - 1] + (k <= n - 1 ? b[n - 1][k] : 0);
    }
    return b;
}();

// The rank-th l-subset of the bits 0 .. width-1 in increasing numeric order.
uint32_t nthPattern(uint64_t rank, uint32_t l, uint32_t width) {
    uint32_t pattern = 0;
    // Chooses bits from the highest down: c becomes the largest position below width with
    // kBinomial[c][j] <= rank, and that many patterns are skipped. For l = 2, width = 4, rank = 4,
    // the first bit is 3 (3 <= 4), which leaves rank 1; the second is 1, giving 1010, the fifth of
    // 0011, 0101, 0110, 1001, 1010, 1100.
    for (uint32_t j = l; j >= 1; --j) {
        uint32_t c = j - 1;
        while (c + 1 < width && kBinomial[c + 1][j] <= rank) ++c;
        pattern |= 1u << c;
        rank -= kBinomial[c][j];
        width = c;
    }
    return pattern;
}

// Threads a level of blocks of 2^k states may take within the bytes granted
// to the PTG: values and index take their part, each thread's scratch 8
// bytes a block state, or 4 when `ranked` is set. The grant is the memory
// check's 8 bytes a state (plus 4) unless the limit is near; the index and
// any one level together hold no more entries than the PTG has states (but
// for one entry when at most one position can be Finished), so one thread
// with the ranked scratch fits in that.
uint32_t threadsWithin(uint64_t grant, const PtgStates& states, uint32_t k, uint32_t threads, bool& ranked) {
    // Computed in double because the tables may exceed the grant: the room is then negative, where
    // unsigned arithmetic would wrap to a huge value.
    const double room = static_cast<double>(grant) - static_cast<double>(tableBytes(states));
    const double blockStates = static_cast<double>(uint64_t{1} << k);
    const double plain = room / (8.0 * blockStates);
    // With k = 10 a plain scratch takes 8192 bytes. A room of 24000 holds 2.9 of them, so two
    // threads run; a room of 6000 holds none, so the level goes ranked at 4096 bytes and runs on
    // one thread.
    ranked = plain < 1.0;
    const double fit = ranked ? room / (4.0 * blockStates) : plain;
    if (fit < 2.0) return 1;
    return fit < threads ? static_cast<uint32_t>(fit) : threads;
}

}  // namespace

PtgEvaluator::PtgEvaluator(const ProjectInstance& instance, const PtgNetwork& network,
                           const StateCounts& counts, double discountRate, const EvaluationTuning& tuning,
                           uint32_t threads, std::vector<std::vector<PtgStates>>& states, HeldBytes& held,
                           StatusLine& status, std::vector<std::vector<PtgDecisions>>* decisions)
    : instance_(instance),
      network_(network),
      counts_(counts),
      discountRate_(discountRate),
      tuning_(tuning),
      threads_(threads),
      states_(states),
      held_(held),
      status_(status),
      decisions_(decisions) {}

PtgFault PtgEvaluator::evaluate(uint32_t d, uint32_t k, uint64_t grant) {
    PtgWorkspace* space = takeWorkspace();
    PtgFault fault;
    // Caught here so that the cleanup below still runs and the exception can be raised later, in
    // PTG order, by another thread.
    try {
        fault.fault = evaluateStates(d, k, grant, *space);
    } catch (...) {
        fault.fault = Fault::Thrown;
        fault.thrown = std::current_exception();
    }
    uint64_t scratch = 0;
    for (BlockWork& work : space->work) {
        scratch += scratchBytes(work);
        release(work.reach);
        release(work.reachedBy);
    }
    held_.hold(-static_cast<int64_t>(scratch));
    uint64_t lookups = 0, walked = 0;
    for (SlotReads& reads : space->reads) {
        lookups += reads.lookups;
        walked += reads.walked;
        reads = SlotReads{};
    }
    lookups_.fetch_add(lookups, std::memory_order_relaxed);
    walked_.fetch_add(walked, std::memory_order_relaxed);
    // Copied before the workspace goes back, as another thread may take it at once and overwrite
    // its context.
    fault.activities = space->context.r;
    returnWorkspace(space);
    if (fault.fault != Fault::None) {
        PtgStates& self = states_[d][k];
        // The size is read before the reset, which drops the capacities it is computed from.
        held_.hold(-static_cast<int64_t>(tableBytes(self)));
        self = PtgStates{};
    }
    return fault;
}

inline PtgWorkspace* PtgEvaluator::takeWorkspace() {
    std::lock_guard<std::mutex> hold(workspaceLock_);
    if (freeWorkspaces_.empty()) {
        // workspaces_ owns every workspace and the free list only points to them. Each is
        // allocated on its own, so growing the vector does not move one that is in use.
        workspaces_.push_back(std::make_unique<PtgWorkspace>());
        return workspaces_.back().get();
    }
    PtgWorkspace* space = freeWorkspaces_.back();
    freeWorkspaces_.pop_back();
    return space;
}

inline void PtgEvaluator::returnWorkspace(PtgWorkspace* space) {
    std::lock_guard<std::mutex> hold(workspaceLock_);
    freeWorkspaces_.push_back(space);
}

Fault buildPtgContext(const ProjectInstance& instance, const PtgNetwork& network, double discountRate,
                      uint32_t depth, uint32_t k, std::vector<std::vector<PtgStates>>& states, PtgLayout& layout,
                      PtgContext& ptg) {
    buildPtgLayout(instance, network, depth, k, layout);
    const uint16_t* list = layout.activityList.data();
    const uint32_t r = list[0];
    // Set ahead of the check because the Uncodable stop names this number. list[0] is the count
    // and the activities start at list[1], hence the p + 1 below.
    ptg.r = r;
    if (r > kMaxPositions) return Fault::Uncodable;
    const uint32_t links = network.linkCount(depth, k);
    const uint32_t firstLink = network.PtgLinkStart[depth][k];
    const LinkTargets& targets = network.PtgLinkTarget[depth];
    auto linked = [&](uint32_t j) { return targets[firstLink + j]; };
    const uint32_t words = instance.WordsPerSet;
    const uint32_t n = instance.ActivityCount;
    ptg.links = links;
    ptg.discountRate = discountRate;
    for (uint32_t p = 0; p < r; ++p) {
        ptg.rate[p] = instance.Rate[list[p + 1]];
        ptg.cash[p] = instance.CashFlow[list[p + 1]];
    }
    ptg.cashExact = exactlySummable(ptg.cash.data(), r);

    ptg.leave.resize(links);
    for (uint32_t j = 0; j < links; ++j) ptg.leave[j] = static_cast<uint32_t>(layout.leaveLow(j));

    auto targetWord = [&](uint32_t j, uint32_t w) {
        return network.activitiesOf(linked(j))[w];
    };
    // Entry (c, j) is 1 when j > c and target j contains every activity that target c adds to this
    // PTG. For the PTG {1,2}, target c = {2,3} adds 3, so j = {3,4} gives 1 and j = {4,5} gives 0.
    // Entries with j <= c stay 0.
    ptg.replaces.assign(static_cast<size_t>(links) * links, 0);
    for (uint32_t c = 0; c < links; ++c) {
        for (uint32_t j = c + 1; j < links; ++j) {
            bool within = true;
            for (uint32_t w = 0; w < words && within; ++w) {
                const uint32_t fresh = targetWord(c, w) & ~network.activityWord(w, depth, k);
                within = (fresh & ~targetWord(j, w)) == 0;
            }
            ptg.replaces[static_cast<size_t>(c) * links + j] = within ? 1 : 0;
        }
    }

    ptg.target.resize(links);
    for (uint32_t j = 0; j < links; ++j) {
        const auto [td, tk] = network.place(linked(j));
        LinkTarget& target = ptg.target[j];
        target.states = &states[td][tk];
        if (target.states->values.empty()) return Fault::Cut;
        for (uint32_t p = 0; p < r; ++p) {
            const uint32_t a = list[p + 1];
            // -1 marks an activity that the target does not contain.
            target.position[p] = -1;
            // The terminal PTG keeps no position: its one state is all Idle.
            if (td == n - 1 || !network.hasActivity(a, td, tk)) continue;
            // The position is the activity's rank within the target's set. In {3, 10, 37},
            // activity 37 counts 2 in word 0 and none below bit 5 of word 1, so its position is 2.
            uint32_t below = 0;  // the target's activities before a
            for (uint32_t w = 0; w < a / 32u; ++w) below += static_cast<uint32_t>(std::popcount(network.activityWord(w, td, tk)));
            below += static_cast<uint32_t>(std::popcount(network.activityWord(a / 32u, td, tk) & (kBit[a % 32u] - 1u)));
            target.position[p] = static_cast<int8_t>(below);
        }
    }
    ptg.self = &states[depth][k];
    return Fault::None;
}

inline Fault PtgEvaluator::buildContext(uint32_t depth, uint32_t k, PtgWorkspace& space) {
    return buildPtgContext(instance_, network_, discountRate_, depth, k, states_, space.layout, space.context);
}

inline Fault PtgEvaluator::evaluateStates(uint32_t d, uint32_t k, uint64_t grant, PtgWorkspace& space) {
    const uint64_t count = counts_.CombinationCount[d][k];
    if (count == 0) return Fault::NoStates;
    if (const Fault fault = buildContext(d, k, space); fault != Fault::None) return fault;
    PtgContext& ptg = space.context;
    PtgStates& self = *ptg.self;
    // Checked before any value is written.
    const uint64_t laidOut = layOutBlocks(ptg.r, ptg.leave, self);
    held_.hold(static_cast<int64_t>(tableBytes(self)));
    // Tested before the values are allocated, since blocks are written at their laid-out offsets
    // and the table is sized by count.
    if (laidOut != count) return Fault::WrongCount;
    self.values.resize(count);
    // The index was counted above, so its 4 bytes an entry are left out and only the values are
    // added.
    held_.hold(static_cast<int64_t>(tableBytes(self) - 4 * static_cast<uint64_t>(self.blockOffset.capacity())));

    PtgDecisions* decisions = nullptr;
    if (decisions_ != nullptr) {
        decisions = &(*decisions_)[d][k];
        decisions->allocate(count, decisionWidth(counts_.MaxParallelActivities));
    }
    const uint32_t width = static_cast<uint32_t>(std::popcount(self.finishable));
    // Runs l from width down to 0; the decrement inside the test lets an unsigned l reach 0 and
    // stop. A level must be complete before the next starts, because lower levels read its values.
    for (uint32_t l = width + 1; l-- > 0;)
        if (!evaluateLevel(space, grant, l, width, decisions)) return Fault::Cut;
    return Fault::None;
}

// Evaluates the blocks of `width`-bit patterns with l bits; returns false
// on a completion to a state that is not admissible.
inline bool PtgEvaluator::evaluateLevel(PtgWorkspace& space, uint64_t grant, uint32_t l, uint32_t width,
                                        PtgDecisions* decisions) {
    const PtgContext& ptg = space.context;
    PtgStates& self = *ptg.self;
    // l positions are fixed as finished, which leaves k free ones and 2^k states a block: r = 5
    // and l = 2 give blocks of 8.
    const uint32_t k = ptg.r - l;
    const uint64_t blocks = kBinomial[width][l];
    const uint64_t blockStates = uint64_t{1} << k;
    // Small blocks are grouped so that taking an item is worth its cost. With itemStates 4096 and
    // blocks of 1024 states an item has 4 blocks, and 10 blocks make 3 items, the last of 2. A
    // block larger than itemStates is an item by itself.
    const uint64_t perItem = std::max<uint64_t>(1, tuning_.itemStates / blockStates);
    const uint64_t items = (blocks + perItem - 1) / perItem;

    bool ranked = false;
    uint32_t slots = threadsWithin(grant, self, k, threads_, ranked);
    // A small level stays on one thread: waking the others costs more.
    if ((blocks << k) < tuning_.parallelStates) slots = 1;
    if (items < slots) slots = static_cast<uint32_t>(std::max<uint64_t>(1, items));
    // Forcing the ranked scratch after the threads are chosen keeps within the grant, as it needs
    // half the bytes of the plain one.
    ranked = ranked || tuning_.rankedScratch;

    // Scratch only for the slots that run, of the kind the level uses.
    if (space.work.size() < slots) space.work.resize(slots);
    if (space.reads.size() < slots) space.reads.resize(slots);
    if (decisions != nullptr) {
        if (space.decided.size() < slots) space.decided.resize(slots);
        for (uint32_t t = 0; t < slots; ++t)
            if (space.decided[t].size() < blockStates) space.decided[t].resize(blockStates);
    }
    int64_t change = 0;
    // Goes over every slot ever made, not just those that run now, so that buffers left by a wider
    // level or by the other kind of scratch are freed.
    for (uint32_t t = 0; t < space.work.size(); ++t) {
        BlockWork& work = space.work[t];
        const uint64_t before = scratchBytes(work);
        // Without cashExact neither buffer is allocated, whichever kind is selected.
        const bool runs = t < slots && ptg.cashExact;
        work.ranked = ranked;
        work.portable = tuning_.portableKernel || !wideLanesSupported();
        if (!runs || work.ranked) release(work.reach);
        if (!runs || !work.ranked) release(work.reachedBy);
        // Release comes before growth, so a slot does not hold both kinds at once. Blocks double
        // in size from one level to the next, so a buffer kept from the level above has to grow.
        if (runs && work.ranked && work.reachedBy.size() < blockStates) work.reachedBy.resize(blockStates);
        if (runs && !work.ranked && work.reach.size() < blockStates) work.reach.resize(blockStates);
        change += static_cast<int64_t>(scratchBytes(work)) - static_cast<int64_t>(before);
    }
    held_.hold(change);

    std::atomic<bool> failed{false};
    auto runItem = [&](uint64_t item, uint32_t slot) {
        BlockWork& work = space.work[slot];
        const uint64_t first = item * perItem;
        const uint64_t last = std::min(blocks, first + perItem);
        // Computed from the item's number alone, so items can be taken in any order; within the
        // item nextPattern steps from block to block.
        uint32_t pattern = nthPattern(first, l, width);
        uint64_t states = 0;
        SlotReads& reads = space.reads[slot];
        for (uint64_t b = first; b < last; ++b, pattern = static_cast<uint32_t>(nextPattern(pattern))) {
            // A pattern without a block has no states to evaluate and adds nothing to the counts.
            if (self.blockOffset[pattern] == kNoBlock) continue;
            if (!prepareBlock(ptg, expandBits(pattern, self.finishable), work)) {
                // The other blocks still run and the level reports the failure at its end. Relaxed
                // order is enough because the parallel loop has joined before the flag is read.
                failed.store(true, std::memory_order_relaxed);
                continue;
            }
            uint32_t* decided = decisions != nullptr ? space.decided[slot].data() : nullptr;
            const uint64_t walkedHere = evaluateBlock(ptg, work, self.values.data() + work.base, decided);
            if (decided != nullptr) decisions->store(work.base, decided, blockStates);
            states += blockStates;
            reads.walked += walkedHere;
            reads.lookups += blockLookups(k, walkedHere);
        }
        // Reported once an item, not once a block, so threads touch the shared counter less often.
        status_.advance(states);
    };
    if (slots == 1) {
        for (uint64_t item = 0; item < items; ++item) runItem(item, 0);
    } else {
        // Each slot takes the next item until none is left, so the slots
        // that start late (their threads busy elsewhere) take fewer.
        std::atomic<uint64_t> nextItem{0};
        // Grain 1 with the simple partitioner splits the range down to single slots. Each slot
        // index is therefore run by one task, which has that slot's scratch to itself.
        tbb::parallel_for(
            tbb::blocked_range<uint32_t>(0, slots, 1),
            [&](const tbb::blocked_range<uint32_t>& range) {
                for (uint32_t slot = range.begin(); slot != range.end(); ++slot) {
                    // Each slot draws one number past the end before it stops, which is harmless
                    // since the counter is used for nothing else.
                    for (uint64_t item = nextItem.fetch_add(1); item < items; item = nextItem.fetch_add(1))
                        runItem(item, slot);
                }
            },
            tbb::simple_partitioner());
    }
    return !failed.load();
}

}  // namespace npv
