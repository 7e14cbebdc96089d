/*
 * Computes the baseline in two passes over the PTGs, from depth n - 2 down to depth 1. The first
 * only adds up table sizes and refuses the run when their peak passes the limit; the second builds
 * the tables and evaluates them block by block, each from values stored earlier. Both passes take
 * the PTGs in the same order and release targets through countDownTargets, so the figure of the
 * first bounds what the second holds: a change of order or release in one must be made in the
 * other.
 */
#include "evaluation/early_start.h"

#include <algorithm>
#include <bit>
#include <chrono>

#include "base/bits.h"
#include "evaluation/block.h"
#include "evaluation/faults.h"
#include "evaluation/held_bytes.h"
#include "evaluation/ptg_evaluator.h"
#include "evaluation/state_layout.h"

namespace npv {

namespace {

std::vector<uint32_t> leaveMasks(const PtgLayout& layout, uint32_t links) {
    std::vector<uint32_t> leave(links, 0);
    for (uint32_t j = 0; j < links; ++j) leave[j] = static_cast<uint32_t>(layout.leaveLow(j));
    return leave;
}

// [j]: the cash flows of the activities new in link j's target, summed in
// ascending order; 0 for the terminal PTG, whose value holds its own.
std::vector<double> newCashByLink(const ProjectInstance& instance, const PtgNetwork& network, uint32_t d,
                                  uint32_t k) {
    const uint32_t n = instance.ActivityCount;
    const uint32_t first = network.PtgLinkStart[d][k];
    const uint32_t links = network.linkCount(d, k);
    std::vector<double> cash(links, 0.0);
    for (uint32_t j = 0; j < links; ++j) {
        const uint32_t target = network.PtgLinkTarget[d][first + j];
        if (network.place(target).depth == n - 1) continue;
        const uint32_t* words = network.activitiesOf(target);
        for (uint32_t w = 0; w < instance.WordsPerSet; ++w) {
            // Bits are taken lowest first, 32 activities a word: bit 5 of word 1 is activity 37.
            // The fixed order keeps the rounding of the sum the same in every run.
            for (uint32_t fresh = words[w] & ~network.activityWord(w, d, k); fresh != 0; fresh &= fresh - 1)
                cash[j] += instance.CashFlow[32 * w + static_cast<uint32_t>(std::countr_zero(fresh))];
        }
    }
    return cash;
}

// The value of block f prepared in `w`: waiting with every open position
// Active, a completion into a target paying that target's new cash flows.
double earlyStartValue(const PtgContext& ptg, const BlockWork& w, const std::vector<double>& newCash) {
    // With every position finished nothing can complete. The empty loops below would return 0,
    // which would pass for a real value.
    if (w.k == 0) return kNoOptionValue;
    double lambda = 0.0;
    for (uint32_t i = 0; i < w.k; ++i) lambda += w.rate[i];
    // The time to the next completion is exponential with rate lambda: h is its expected discount
    // factor, and rate / lambda the chance that this position completes first. Rates 0.5 and 0.3
    // with discount rate 0.2 give lambda 0.8, h 0.8 and the weights 0.5 and 0.3.
    const double h = lambda / (lambda + ptg.discountRate);
    double sum = 0.0;
    for (uint32_t i = 0; i < w.k; ++i) {
        const uint32_t j = w.chosen[w.position[i]];
        // A link equal to ptg.links marks a completion that stays in this PTG, where no new
        // activity enters. No active mask is added to nextBase, because these tables hold a single
        // value a pattern.
        const double next = static_cast<double>(w.next[i][w.nextBase[i]]) + (j == ptg.links ? 0.0 : newCash[j]);
        sum += (w.rate[i] / lambda * h) * next;
    }
    return sum;
}

}  // namespace

EarlyStartCheck checkEarlyStart(const ProjectInstance& instance, const PtgNetwork& network,
                                uint64_t memoryLimitBytes) {
    EarlyStartCheck check;
    const uint32_t n = instance.ActivityCount;
    // No depth lies between the first and the terminal PTG here, and n - 2 would wrap around for n
    // below 2. `fits` stays false, so nothing is evaluated.
    if (n < 3) return check;
    std::vector<uint64_t> bytes(network.ptgCount(), earlyStartBytes(0));
    uint64_t held = earlyStartBytes(0);  // the terminal PTG: one pattern
    uint64_t peak = held;
    // A working copy, counted down as PTGs finish; the network itself stays untouched.
    std::vector<uint32_t> referrers = network.PtgIncoming;
    std::vector<PtgSlot> released;
    PtgLayout layout;
    for (uint32_t d = n - 2; d >= 1; --d) {
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) {
            buildPtgLayout(instance, network, d, k, layout);
            const uint32_t r = layout.activityList[0];
            // Stops before any size is computed from the layout; `fits` is still false, so the
            // caller needs no separate test of `codable`.
            if (r > kMaxPositions) {
                check.codable = false;
                return check;
            }
            const uint32_t finishable = finishablePositions(r, leaveMasks(layout, network.linkCount(d, k)));
            const uint64_t own = earlyStartBytes(static_cast<uint32_t>(std::popcount(finishable)));
            bytes[network.number(d, k)] = own;
            // A PTG's own table is added before its targets are released, since both exist while
            // it is evaluated. Three finishable positions, for example, add 8 << 3 = 64 bytes.
            held += own;
            peak = std::max(peak, held);
            released.clear();
            countDownTargets(network, d, k, referrers, released);
            for (const PtgSlot& t : released) held -= bytes[network.number(t.depth, t.index)];
        }
    }
    check.peakBytes = peak;
    check.fits = peak <= memoryLimitBytes;
    return check;
}

EarlyStart evaluateEarlyStart(const ProjectInstance& instance, const PtgNetwork& network, double discountRate,
                              uint64_t memoryLimitBytes) {
    const auto began = std::chrono::steady_clock::now();
    EarlyStart result;
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
    const uint32_t n = instance.ActivityCount;
    result.check = checkEarlyStart(instance, network, memoryLimitBytes);
    if (n < 3 || !result.check.fits) {
        result.seconds = elapsed();
        return result;
    }

    std::vector<std::vector<PtgStates>> states(n);
    for (uint32_t d = 1; d + 1 < n; ++d) states[d].resize(network.PtgCountByDepth[d]);
    states[n - 1].resize(1);
    PtgStates& terminal = states[n - 1][0];
    // Laid out like any other target, with one pattern at offset 0, so that completions into it
    // are read in the same way.
    terminal.blockOffset = {0};
    terminal.values = {static_cast<float>(instance.CashFlow[n - 1])};
    uint64_t held = tableBytes(terminal);
    uint64_t peak = held;

    std::vector<uint32_t> referrers = network.PtgIncoming;
    std::vector<PtgSlot> released;
    PtgLayout layout;
    PtgContext ptg;
    BlockWork work;
    double rootValue = 0.0;
    for (uint32_t d = n - 2; d >= 1; --d) {
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) {
            const Fault fault = buildPtgContext(instance, network, discountRate, d, k, states, layout, ptg);
            if (fault != Fault::None) raiseFault(PtgFault{fault, ptg.r, {}});
            // No cash tables: the early-start value reads no start options.
            ptg.cashExact = false;
            PtgStates& self = states[d][k];
            layOutBlocks(ptg.r, ptg.leave, self);
            // One value a pattern: the optimal layout's offsets renumbered.
            uint32_t count = 0;
            // Offsets 0, 4, none, 6 become 0, 1, none, 2. This must precede prepareBlock, whose
            // base and nextBase then index the smaller table.
            for (uint32_t& offset : self.blockOffset)
                if (offset != kNoBlock) offset = count++;
            if (count == 0) raiseFault(PtgFault{Fault::NoStates, ptg.r, {}});
            // Sized before any block is prepared, because the pointers in work.next may lead into
            // this same vector, and a later resize could move it.
            self.values.resize(count);
            held += tableBytes(self);
            peak = std::max(peak, held);
            result.states += count;
            const std::vector<double> newCash = newCashByLink(instance, network, d, k);
            // A completion finishes one more position: a larger pattern,
            // evaluated before.
            const uint32_t width = static_cast<uint32_t>(std::popcount(self.finishable));
            // Counts from 2^width - 1 down to 0 inclusive without wrapping. g numbers patterns
            // over the finishable positions only, and expandBits turns it into a position mask:
            // with finishable 1010, g = 10 becomes 1000.
            for (uint64_t g = uint64_t{1} << width; g-- > 0;) {
                if (self.blockOffset[g] == kNoBlock) continue;
                if (!prepareBlock(ptg, expandBits(static_cast<uint32_t>(g), self.finishable), work))
                    stopCutProcedure();
                const double value = earlyStartValue(ptg, work, newCash);
                self.values[work.base] = static_cast<float>(value);
                if (d == 1 && k == 0 && g == 0) rootValue = value;
            }
            released.clear();
            countDownTargets(network, d, k, referrers, released);
            for (const PtgSlot& t : released) {
                // The size is read before the table is emptied; afterwards it would no longer give
                // the bytes that were added to `held`.
                held -= tableBytes(states[t.depth][t.index]);
                states[t.depth][t.index] = PtgStates{};
            }
        }
    }
    // Every activity of the first PTG starts at time 0.
    buildPtgLayout(instance, network, 1, 0, layout);
    // The root value covers only what follows the starts, so the first activities' own cash flows
    // are added here, undiscounted. Entry 0 of activityList is the count and the activities follow
    // from entry 1.
    double cash = 0.0;
    for (uint32_t p = 1; p <= layout.activityList[0]; ++p) cash += instance.CashFlow[layout.activityList[p]];
    result.npv = rootValue + cash;
    result.heldPeak = peak;
    result.evaluated = true;
    result.seconds = elapsed();
    return result;
}

}  // namespace npv
