/*
 * Runs the evaluation through one PtgScheduler and reads single values back from its tables. The
 * state counts settle the number of threads first; the scheduler then works on the calling thread
 * or inside the team's arena, and its figures are copied into the result. storedValue depends on
 * the tables, which are handed over only with keepTables.
 */
#include "evaluation/evaluation.h"

#include "base/threads.h"
#include "evaluation/faults.h"
#include "evaluation/progress.h"
#include "evaluation/scheduler.h"

namespace npv {

namespace {

// PTGs of fewer states cost more to hand to another thread than to evaluate.
constexpr uint64_t kThreadedPtgStates = uint64_t{1} << 12;

}  // namespace

Evaluation evaluateExpectedNpv(const ProjectInstance& instance, const PtgNetwork& network,
                               const StateCounts& counts, const EvaluationSettings& settings, ThreadTeam* team,
                               const EvaluationTuning& tuning) {
    Evaluation result;
    const uint32_t n = instance.ActivityCount;
    if (n < 2) return result;
    DepthProgress::open(n);
    uint64_t total = 0, inLarger = 0;
    for (uint32_t d = 1; d + 1 < n; ++d) {
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) {
            const uint64_t count = counts.CombinationCount[d][k];
            total += count;
            if (count >= kThreadedPtgStates) inLarger += count;
        }
    }
    // Little work in PTGs large enough to be worth a task of their own is
    // done on one thread sooner than others could share it.
    ThreadTeam own;
    ThreadTeam& threadTeam = team != nullptr ? *team : own;
    // A million states spread over PTGs of 1000 leave inLarger at 0, so the run stays on one
    // thread whatever the settings ask for, and the team is not started.
    const uint32_t threads = inLarger < tuning.parallelStates
                                 ? 1
                                 : threadTeam.start(settings.threads, settings.memoryLimitBytes, "evaluation");
    StatusLine status(settings.statusLine, settings.instanceNumber, total, tuning.statusSeconds);
    PtgScheduler run(instance, network, counts, settings, tuning, threads, status);

    if (threads == 1) {
        run.evaluateAll();
    } else {
        threadTeam.arena().execute([&] { run.evaluateAll(); });
    }
    status.clear();
    result.npv = run.npv();
    DepthProgress::close();
    result.peakBytes = run.peakBytes();
    result.limitBytes = run.limitBytes();
    result.peakPtgsRunning = run.peakPtgsRunning();
    result.lookups = run.lookups();
    result.walked = run.walked();
    if (tuning.keepTables) result.states = run.takeStates();
    if (settings.recordDecisions) result.decisions = run.takeDecisions();
    return result;
}

float storedValue(const Evaluation& evaluation, uint32_t depth, uint32_t index, uint32_t finished, uint32_t active) {
    const PtgStates& states = evaluation.states[depth][index];
    const uint32_t offset = blockOf(states, finished);
    if (offset == kNoBlock) stopCutProcedure();
    const uint32_t all = states.r == 0 ? 0 : (1u << states.r) - 1u;
    // Active bits are packed over the non-finished positions. With r = 4, finished 0010 and active
    // 1001, the positions left are 1101 and the packed mask is 101, so the value is at offset + 5.
    return states.values[offset + compressBits(active, all & ~finished)];
}

}  // namespace npv
