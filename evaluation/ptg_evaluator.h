// The evaluation of one PTG: its context (activities, leave sets, targets,
// link choice), the layout of its blocks, then its levels from the most
// finished down, the blocks of a level side by side.
//
// - A PTG is evaluated once every target is done; it reads their states
//   and writes only its own, so several PTGs may be evaluated at once.
// - A level's blocks read only the levels above and the targets, and each
//   block is evaluated whole on one thread: the values do not depend on how
//   many threads share a level.
// - Every byte it allocates (values, index, scratch) is counted in
//   HeldBytes when allocated and taken back when freed; a level takes no
//   more threads than the PTG's grant has room for (one at the least, with
//   the ranked scratch). When it returns, its scratch is freed, and on a
//   fault its states are too.
// - A PtgWorkspace serves one PTG at a time: a PTG started while another
//   waits on the same thread takes a workspace of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "combinations/combinations.h"
#include "evaluation/block.h"
#include "evaluation/decisions.h"
#include "evaluation/evaluation_settings.h"
#include "evaluation/faults.h"
#include "evaluation/held_bytes.h"
#include "evaluation/progress.h"
#include "evaluation/state_layout.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv {

// Values read and states walked subset by subset, for the benchmarks.
struct SlotReads {
    uint64_t lookups = 0;
    uint64_t walked = 0;
};

// What one PTG under evaluation works in.
struct PtgWorkspace {
    PtgContext context;
    PtgLayout layout;
    std::vector<BlockWork> work;  // [slot]: one per thread of a level
    // [slot]: its reads, added to the evaluator's figures once a PTG.
    std::vector<SlotReads> reads;
    // [slot]: a block's decisions as the kernel writes them, before they
    // are narrowed into the PTG's.
    std::vector<std::vector<uint32_t>> decided;
};

// The activities, leave sets, targets and link choice of PTG (depth, k),
// its targets' states read from `states` and its own to be written there.
// Fault::Uncodable for a PTG of more than kMaxPositions activities, Cut when
// a target holds no states.
Fault buildPtgContext(const ProjectInstance& instance, const PtgNetwork& network, double discountRate,
                      uint32_t depth, uint32_t k, std::vector<std::vector<PtgStates>>& states, PtgLayout& layout,
                      PtgContext& ptg);

class PtgEvaluator {
public:
    // `states` [d][k]: the states of every PTG held, the targets' read and
    // each PTG's own written; levels on up to `threads` threads.
    PtgEvaluator(const ProjectInstance& instance, const PtgNetwork& network, const StateCounts& counts,
                 double discountRate, const EvaluationTuning& tuning, uint32_t threads,
                 std::vector<std::vector<PtgStates>>& states, HeldBytes& held, StatusLine& status,
                 std::vector<std::vector<PtgDecisions>>* decisions = nullptr);

    // Evaluates PTG (d, k) into states[d][k], holding at most `grant` bytes
    // while it runs; from any thread.
    PtgFault evaluate(uint32_t d, uint32_t k, uint64_t grant);

    // Figures for the benchmarks: values read, and states whose starts were
    // walked subset by subset.
    uint64_t lookups() const { return lookups_.load(); }
    uint64_t walked() const { return walked_.load(); }

private:
    PtgWorkspace* takeWorkspace();
    void returnWorkspace(PtgWorkspace* space);
    Fault buildContext(uint32_t depth, uint32_t k, PtgWorkspace& space);
    Fault evaluateStates(uint32_t d, uint32_t k, uint64_t grant, PtgWorkspace& space);
    bool evaluateLevel(PtgWorkspace& space, uint64_t grant, uint32_t l, uint32_t width, PtgDecisions* decisions);

    const ProjectInstance& instance_;
    const PtgNetwork& network_;
    const StateCounts& counts_;
    const double discountRate_;
    const EvaluationTuning& tuning_;
    const uint32_t threads_;
    std::vector<std::vector<PtgStates>>& states_;
    HeldBytes& held_;
    StatusLine& status_;
    // [d][k]: each state's decision, when they are recorded.
    std::vector<std::vector<PtgDecisions>>* decisions_;

    std::mutex workspaceLock_;  // guards the pool
    std::vector<std::unique_ptr<PtgWorkspace>> workspaces_;
    std::vector<PtgWorkspace*> freeWorkspaces_;

    std::atomic<uint64_t> lookups_{0};
    std::atomic<uint64_t> walked_{0};
};

}  // namespace npv
