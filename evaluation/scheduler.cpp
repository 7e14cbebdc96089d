#include "evaluation/scheduler.h"

#include <algorithm>
#include <utility>

namespace npv {

PtgScheduler::PtgScheduler(const ProjectInstance& instance, const PtgNetwork& network,
                           const StateCounts& counts, const EvaluationSettings& settings,
                           const EvaluationTuning& tuning, uint32_t threads, StatusLine& status)
    : instance_(instance),
      network_(network),
      counts_(counts),
      tuning_(tuning),
      threads_(threads),
      evaluator_(instance, network, counts, settings.discountRate, tuning, threads, states_, held_, status,
                 settings.recordDecisions ? &decisions_ : nullptr),
      referrers_(network.PtgIncoming),
      progress_(network.PtgCountByDepth, status) {
    const uint32_t n = instance.ActivityCount;
    limitBytes_ = settings.memoryLimitBytes;
    inFlightCap_ = tuning.ptgsInFlight != 0 ? tuning.ptgsInFlight : 2 * threads;
    states_.assign(n, {});
    if (settings.recordDecisions) decisions_.resize(n);
    done_.assign(network.ptgCount(), 0);
    grants_.assign(n, {});
    orderStart_.assign(n, 0);
    uint64_t before = 0;
    for (uint32_t d = n - 2; d >= 1 && d < n; --d) {
        states_[d].resize(network.PtgCountByDepth[d]);
        if (settings.recordDecisions) decisions_[d].resize(network.PtgCountByDepth[d]);
        grants_[d].assign(network.PtgCountByDepth[d], 0);
        orderStart_[d] = before;
        before += network.PtgCountByDepth[d];
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) order_.push_back({d, k});
    }
    started_.assign(order_.size(), 0);
    // The terminal PTG: the end dummy in progress, worth its cash flow, one
    // state without positions.
    states_[n - 1].resize(1);
    PtgStates& terminal = states_[n - 1][0];
    terminal.r = 0;
    terminal.finishable = 0;
    terminal.blockOffset = {0};
    terminal.values = {static_cast<float>(instance.CashFlow[n - 1])};
    admitted_ = tableBytes(terminal);
    held_.hold(static_cast<int64_t>(tableBytes(terminal)));
}

void PtgScheduler::evaluateAll() {
    const uint32_t n = instance_.ActivityCount;
    if (n < 3) return;
    progress_.begin(n);
    if (threads_ == 1) {
        for (const PtgSlot& ptg : order_) {
            if (failedAt_ != kNone) break;
            admit(ptg.depth, ptg.index);
            evaluatePtg(ptg.depth, ptg.index, nullptr);
        }
    } else {
        tbb::task_group group;
        {
            std::lock_guard<std::mutex> hold(lock_);
            dispatch(group);
        }
        group.wait();
    }
    if (failedAt_ != kNone) raiseFault(fault_);
}

float PtgScheduler::npv() const {
    const PtgStates& states = states_[1][0];
    return states.values[blockOf(states, 0)];
}

// Grants PTG (d, k) what it may hold: its allowance, or on one thread or
// when nothing else runs, what is left of the limit if that is less; it
// then takes fewer threads for its levels, or at the least a single one.
void PtgScheduler::admit(uint32_t d, uint32_t k) {
    const uint64_t need = allowance(counts_.CombinationCount[d][k]);
    const uint64_t left = limitBytes_ > admitted_ ? limitBytes_ - admitted_ : 0;
    grants_[d][k] = std::min(need, left);
    admitted_ += grants_[d][k];
    ++running_;
    peakRunning_ = std::max(peakRunning_, running_);
}

bool PtgScheduler::targetsDone(uint32_t d, uint32_t k) const {
    const uint32_t first = network_.PtgLinkStart[d][k];
    const uint32_t last = network_.PtgLinkStart[d][k + 1];
    const LinkTargets& target = network_.PtgLinkTarget[d];
    // Numbers from the terminal PTG's on are the terminal depth's.
    const uint32_t terminal = network_.PtgFirst[instance_.ActivityCount - 1u];
    for (uint32_t j = first; j < last; ++j)
        if (target[j] < terminal && !done_[target[j]]) return false;
    return true;
}

// Starts PTGs whose targets are done, taken in order within a window; one
// may pass another that cannot start yet only with room left for that one.
// Under lock_.
void PtgScheduler::dispatch(tbb::task_group& group) {
    while (cursor_ < order_.size() && started_[cursor_]) ++cursor_;
    const uint64_t window = cursor_ + 4 * uint64_t{threads_} + 64;
    uint64_t passed = 0;  // the allowances of the PTGs passed over
    for (uint64_t at = cursor_; at < order_.size() && at < window && running_ < inFlightCap_; ++at) {
        if (started_[at]) continue;
        if (failedAt_ != kNone && at > failedAt_) break;
        const uint32_t d = order_[at].depth, k = order_[at].index;
        const uint64_t need = allowance(counts_.CombinationCount[d][k]);
        const bool fits = admitted_ + passed + need <= limitBytes_;
        if (targetsDone(d, k) && (fits || (running_ == 0 && at == cursor_))) {
            started_[at] = 1;
            admit(d, k);
            group.run([this, d, k, &group] { evaluatePtg(d, k, &group); });
            continue;
        }
        passed += need;
        if (admitted_ + passed > limitBytes_) break;
    }
}

// Evaluates PTG (d, k) and releases the targets it was the last referrer
// of; `group` is null on one thread.
void PtgScheduler::evaluatePtg(uint32_t d, uint32_t k, tbb::task_group* group) {
    const PtgFault fault = evaluator_.evaluate(d, k, grants_[d][k]);
    const PtgStates& self = states_[d][k];

    // The targets this PTG was the last referrer of go first, and only
    // then does their room count as free.
    std::vector<PtgSlot> released;
    std::vector<PtgStates> garbage;
    uint64_t freed = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        countDownTargets(network_, d, k, referrers_, released);
        if (!tuning_.keepTables) {
            for (const PtgSlot& t : released) {
                freed += tableBytes(states_[t.depth][t.index]);
                garbage.push_back(std::move(states_[t.depth][t.index]));
                states_[t.depth][t.index] = PtgStates{};
            }
        }
    }
    garbage.clear();
    held_.hold(-static_cast<int64_t>(freed));
    {
        std::lock_guard<std::mutex> hold(lock_);
        admitted_ = admitted_ - grants_[d][k] + tableBytes(self) - freed;
        --running_;
        if (fault.fault == Fault::None) {
            done_[network_.number(d, k)] = 1;
            progress_.ptgDone(d);
        } else if (position(d, k) < failedAt_) {
            failedAt_ = position(d, k);
            fault_ = fault;
        }
        if (group != nullptr) dispatch(*group);
    }
}

}  // namespace npv
