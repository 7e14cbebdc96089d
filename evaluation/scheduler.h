// Which PTG is evaluated when, within the memory limit.
//
// PTGs are taken in the memory check's order (deepest depth first, by
// index) and each starts once every target is done: those of one depth side
// by side, and those of the next as soon as their targets are (on one
// thread, one after another in that order). Under the lock, at every moment:
// - admitted = the bytes of the tables held by finished PTGs plus the grants
//   of the running ones; a PTG is granted its allowance, or what is left of
//   the limit when that is less.
// - A PTG starts only when admitted, its allowance and the allowances of the
//   PTGs it passes over stay within the limit, or when nothing runs and it
//   is the first PTG not started. So the first PTG not started always fits
//   once its targets are done, as in the check's own order: the evaluation
//   never waits forever.
// - At most ptgsInFlight PTGs run (twice the threads by default).
// - A PTG's tables are released once its last referrer is done
//   (countDownTargets, the rule the memory check replays), and only then
//   does their room count as free; with keepTables, never.
// - No PTG after the first failed one in order starts; the stop raised is
//   that of the first failed one, once every PTG before it is done.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <oneapi/tbb/task_group.h>

#include "combinations/combinations.h"
#include "evaluation/evaluation_settings.h"
#include "evaluation/faults.h"
#include "evaluation/held_bytes.h"
#include "evaluation/progress.h"
#include "evaluation/ptg_evaluator.h"
#include "evaluation/state_layout.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv {

class PtgScheduler {
public:
    // Holds the terminal PTG's one state from the start; PTGs run on
    // `threads` threads (the arena's, when more than one).
    PtgScheduler(const ProjectInstance& instance, const PtgNetwork& network, const StateCounts& counts,
                 const EvaluationSettings& settings, const EvaluationTuning& tuning, uint32_t threads,
                 StatusLine& status);

    // Every PTG, with the depth progress after the opening. Raises the stop
    // of the first PTG in order that failed, after every PTG before it is
    // done.
    void evaluateAll();

    // The value of the all-Idle state of the PTG at depth 1.
    float npv() const;

    uint64_t peakBytes() const { return held_.peak(); }
    uint64_t limitBytes() const { return limitBytes_; }
    uint32_t peakPtgsRunning() const { return peakRunning_; }
    uint64_t lookups() const { return evaluator_.lookups(); }
    uint64_t walked() const { return evaluator_.walked(); }
    // [d][k]: the states still held; every PTG's with keepTables.
    std::vector<std::vector<PtgStates>> takeStates() { return std::move(states_); }
    // [d][k]: every PTG's decisions, when they are recorded.
    std::vector<std::vector<PtgDecisions>> takeDecisions() { return std::move(decisions_); }

private:
    void admit(uint32_t d, uint32_t k);
    uint64_t position(uint32_t d, uint32_t k) const { return orderStart_[d] + k; }
    bool targetsDone(uint32_t d, uint32_t k) const;
    void dispatch(tbb::task_group& group);
    void evaluatePtg(uint32_t d, uint32_t k, tbb::task_group* group);

    const ProjectInstance& instance_;
    const PtgNetwork& network_;
    const StateCounts& counts_;
    const EvaluationTuning& tuning_;
    const uint32_t threads_;

    // [d][k]: the states of PTG (d, k) while they are held.
    std::vector<std::vector<PtgStates>> states_;
    std::vector<std::vector<PtgDecisions>> decisions_;
    HeldBytes held_;
    PtgEvaluator evaluator_;
    // The evaluation's own copy of the referrer counts (by PTG number), counted down.
    std::vector<uint32_t> referrers_;

    std::mutex lock_;  // guards what follows
    static constexpr uint64_t kNone = UINT64_MAX;
    DepthProgress progress_;
    std::vector<uint64_t> orderStart_;           // [d]: PTGs before depth d in order
    std::vector<uint8_t> done_;                  // [PTG number]: evaluated
    std::vector<std::vector<uint64_t>> grants_;  // [d][k]: bytes it may hold while it runs
    std::vector<PtgSlot> order_;    // the memory check's order: deepest first, by index
    std::vector<uint8_t> started_;  // [position in order_]
    uint64_t cursor_ = 0;           // no PTG before it is still to start
    uint32_t running_ = 0;
    uint32_t peakRunning_ = 0;
    uint32_t inFlightCap_ = 1;
    uint64_t admitted_ = 0;
    uint64_t limitBytes_ = 0;
    uint64_t failedAt_ = kNone;  // position of the first PTG in order that failed
    PtgFault fault_;             // its fault
};

}  // namespace npv
