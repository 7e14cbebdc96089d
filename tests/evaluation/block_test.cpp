// The block kernel's lanes against its mask-by-mask form (the form of the
// blocks of fewer than three positions, which the equivalence tests hold to
// the reference evaluation): every stored float the same bits, in both
// forms of the lanes (AVX2 and every x86-64), with either scratch, on
// random PTGs whose links lead to random targets. The tables show that
// every path was taken: blocks taken mask by mask, the smallest taken by
// lanes, blocks of several chunks, gathered next values, and the walk
// taking over within a group. The decisions the kernel records in the same
// pass are decideBlock's, taken afterwards from the stored values.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "evaluation/block.h"
#include "evaluation/state_layout.h"

namespace {

enum class Cash { Integer, Zero, Huge, Fractional };

struct RandomPtg {
    npv::PtgContext context;
    std::vector<npv::PtgStates> targets;  // [j]
    std::vector<uint32_t> leave;
};

// Targets hold random values; some positions leave with a link, the others
// go to distinct positions of its target.
void makePtg(RandomPtg& ptg, uint32_t r, Cash cash, std::mt19937_64& rng) {
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    npv::PtgContext& c = ptg.context;
    c = npv::PtgContext{};
    c.r = r;
    c.discountRate = 0.04;
    for (uint32_t p = 0; p < r; ++p) {
        c.rate[p] = 1.0 / (1 + below(10));
        switch (cash) {
            case Cash::Integer: c.cash[p] = static_cast<double>(below(141)) - 40.0; break;
            case Cash::Zero: c.cash[p] = 0.0; break;
            case Cash::Huge: c.cash[p] = (p % 2 ? 1e8 : -1e8) + below(101); break;
            case Cash::Fractional: c.cash[p] = (static_cast<double>(below(10000)) - 4000.0) / 37.0; break;
        }
    }
    c.cashExact = npv::exactlySummable(c.cash.data(), r);
    const uint32_t links = 1 + below(4);
    c.links = links;
    c.leave.assign(links, 0);
    for (uint32_t j = 0; j < links; ++j) {
        // Mostly single positions, some pairs, now and then an empty set.
        const uint32_t kind = below(8);
        if (kind < 5) c.leave[j] = 1u << below(r);
        else if (kind < 7) c.leave[j] = (1u << below(r)) | (1u << below(r));
    }
    c.replaces.assign(static_cast<size_t>(links) * links, 0);
    for (auto& x : c.replaces) x = static_cast<uint8_t>(below(2));
    ptg.targets.assign(links, {});
    c.target.assign(links, {});
    for (uint32_t j = 0; j < links; ++j) {
        const uint32_t rt = std::min<uint32_t>(npv::kMaxPositions, below(r + 3));
        std::vector<uint32_t> free(rt);
        for (uint32_t q = 0; q < rt; ++q) free[q] = q;
        std::shuffle(free.begin(), free.end(), rng);
        npv::LinkTarget& target = c.target[j];
        for (uint32_t p = 0; p < r; ++p) {
            target.position[p] = -1;
            if (!free.empty() && below(4) != 0) {
                target.position[p] = static_cast<int8_t>(free.back());
                free.pop_back();
            }
        }
        // Target leave sets only among the positions nothing maps to, so
        // that every completion meets an admissible state.
        std::vector<uint32_t> targetLeave;
        for (uint32_t q : free)
            if (below(2) != 0) targetLeave.push_back(1u << q);
        npv::PtgStates& states = ptg.targets[j];
        const uint64_t count = npv::layOutBlocks(rt, targetLeave, states);
        states.values.resize(count);
        std::uniform_real_distribution<float> value(cash == Cash::Huge ? -2e8f : -900.0f, cash == Cash::Huge ? 2e8f : 900.0f);
        for (float& v : states.values) v = value(rng);
        // Tiny values make value + cash inexact where cash flows are huge.
        if (cash == Cash::Huge)
            for (float& v : states.values)
                if (below(4) != 0) v = 1e-7f * v;
        target.states = &states;
    }
}

struct Forms {
    bool maskByMask;
    bool portable;
    bool ranked;
};

struct Paths {
    uint64_t tiny = 0, smallest = 0, chunks = 0, gathered = 0, walkedInLanes = 0, wholeWalk = 0;
};

// The decisions of every state: the kernel's own and decideBlock's.
struct Decisions {
    std::vector<uint32_t> kernel, decideBlock;
};

// Evaluates every block of the PTG, most finished first; false when a
// completion met a state that is not admissible. With `decisions`, the
// kernel records them and decideBlock takes them again after each block.
bool evaluatePtg(RandomPtg& ptg, const Forms& forms, npv::PtgStates& self, Paths& paths,
                 Decisions* decisions = nullptr) {
    npv::PtgContext& c = ptg.context;
    const uint64_t count = npv::layOutBlocks(c.r, c.leave, self);
    self.values.assign(count, 0.0f);
    if (decisions != nullptr) {
        decisions->kernel.assign(count, 0xdeadbeefu);
        decisions->decideBlock.assign(count, 0xdeadbeefu);
    }
    c.self = &self;
    npv::BlockWork work;
    work.maskByMask = forms.maskByMask;
    work.portable = forms.portable || !npv::wideLanesSupported();
    work.ranked = forms.ranked;
    const uint32_t all = (1u << c.r) - 1u;
    for (uint32_t finished = c.r + 1; finished-- > 0;) {
        for (uint32_t f = 0; f <= all; ++f) {
            if (static_cast<uint32_t>(std::popcount(f)) != finished || npv::blockOf(self, f) == npv::kNoBlock) continue;
            if (!npv::prepareBlock(c, f, work)) return false;
            float* out = self.values.data() + work.base;
            const uint64_t walked =
                npv::evaluateBlock(c, work, out, decisions != nullptr ? decisions->kernel.data() + work.base : nullptr);
            if (decisions != nullptr) npv::decideBlock(c, work, out, decisions->decideBlock.data() + work.base);
            const bool lanes = work.k >= npv::kLanePositions && c.cashExact;
            if (work.k < npv::kLanePositions) ++paths.tiny;
            else if (work.k == npv::kLanePositions) ++paths.smallest;
            else if (work.k >= npv::kLaneBits + npv::kChunkBits + 1) ++paths.chunks;
            if (lanes && work.laneCanonical != (1u << work.k) - 1u) ++paths.gathered;
            if (lanes && walked > 0) ++paths.walkedInLanes;
            if (!c.cashExact) ++paths.wholeWalk;
        }
    }
    return true;
}

TEST(BlockKernel, LanesGiveTheMaskByMaskFloatsBitForBit) {
    std::mt19937_64 rng(2718);
    Paths paths;
    int compared = 0;
    for (int round = 0; round < 96; ++round) {
        const uint32_t r = 1 + static_cast<uint32_t>(round % 12);
        const Cash cash = static_cast<Cash>(round / 12 % 4);  // every kind at every width, twice
        RandomPtg ptg;
        makePtg(ptg, r, cash, rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(r) + " positions");
        for (const bool ranked : {false, true}) {
            npv::PtgStates expected;
            Paths ignored;
            const bool admissible = evaluatePtg(ptg, {true, true, ranked}, expected, ignored);
            for (const bool portable : {false, true}) {
                npv::PtgStates mine;
                ASSERT_EQ(evaluatePtg(ptg, {false, portable, ranked}, mine, paths), admissible);
                if (!admissible) continue;
                ASSERT_EQ(mine.values.size(), expected.values.size());
                for (size_t e = 0; e < mine.values.size(); ++e)
                    ASSERT_EQ(std::bit_cast<uint32_t>(mine.values[e]), std::bit_cast<uint32_t>(expected.values[e]))
                        << "state " << e << (portable ? ", portable" : ", wide") << (ranked ? ", ranked" : "");
                ++compared;
            }
        }
    }
    EXPECT_GE(compared, 150);
    EXPECT_GT(paths.tiny, 0u);
    EXPECT_GT(paths.smallest, 0u);
    EXPECT_GT(paths.chunks, 0u);
    EXPECT_GT(paths.gathered, 0u);
    EXPECT_GT(paths.walkedInLanes, 0u);
    EXPECT_GT(paths.wholeWalk, 0u);
}

// The same PTGs in every form with the decisions recorded: the floats stay
// those of the plain evaluation, and every state's decision is
// decideBlock's (ties are common: G passes one superset's K down to many
// masks, so several idle positions often lead to the same largest G).
TEST(BlockKernel, RecordedDecisionsAreDecideBlocksAndLeaveTheFloats) {
    std::mt19937_64 rng(3141);
    Paths paths;
    uint64_t starts = 0, waits = 0;
    for (int round = 0; round < 96; ++round) {
        const uint32_t r = 1 + static_cast<uint32_t>(round % 12);
        const Cash cash = static_cast<Cash>(round / 12 % 4);
        RandomPtg ptg;
        makePtg(ptg, r, cash, rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(r) + " positions");
        npv::PtgStates plain;
        Paths ignored;
        const bool admissible = evaluatePtg(ptg, {true, true, false}, plain, ignored);
        for (const bool maskByMask : {true, false}) {
            for (const bool portable : {false, true}) {
                for (const bool ranked : {false, true}) {
                    npv::PtgStates mine;
                    Decisions decisions;
                    ASSERT_EQ(evaluatePtg(ptg, {maskByMask, portable, ranked}, mine, paths, &decisions), admissible);
                    if (!admissible) continue;
                    const std::string form = std::string(maskByMask ? "mask by mask" : portable ? "portable" : "wide") +
                                             (ranked ? ", ranked" : "");
                    for (size_t e = 0; e < mine.values.size(); ++e) {
                        ASSERT_EQ(std::bit_cast<uint32_t>(mine.values[e]), std::bit_cast<uint32_t>(plain.values[e]))
                            << "state " << e << ", " << form;
                        ASSERT_EQ(decisions.kernel[e], decisions.decideBlock[e]) << "state " << e << ", " << form;
                        ++(decisions.kernel[e] != 0 ? starts : waits);
                    }
                }
            }
        }
    }
    EXPECT_GT(starts, 1000u);
    EXPECT_GT(waits, 1000u);
    EXPECT_GT(paths.chunks, 0u);
    EXPECT_GT(paths.gathered, 0u);
    EXPECT_GT(paths.walkedInLanes, 0u);
    EXPECT_GT(paths.wholeWalk, 0u);
}

}  // namespace
