// npveval: the state-space pipeline with the expected-NPV evaluation.
#include <unistd.h>

#include "combinations/combinations.h"
#include "driver/batch_loop.h"
#include "evaluation/early_start.h"
#include "evaluation/evaluation.h"
#include "evaluation/state_layout.h"

// The memory check refuses what the evaluation cannot code.
static_assert(npv::kMaxPositions >= npv::kMaxCodableActivities);

namespace npv {

namespace {

EvaluationSettings evaluationSettings(const Run& run) {
    EvaluationSettings settings;
    settings.threads = runThreads(run.settings, true);
    settings.discountRate = run.settings.discountRate;
    settings.memoryLimitBytes = run.settings.memoryLimitBytes;
    settings.instanceNumber = run.instanceNumber;
    // Not when the console is the same terminal: the line would overwrite
    // the depth progress.
    settings.statusLine = isatty(STDERR_FILENO) != 0 && isatty(STDOUT_FILENO) == 0;
    return settings;
}

void earlyStartBaseline(const ProjectInstance& instance, const PtgNetwork& network, const Run& run,
                        BaselineRecord& r) {
    const EarlyStart es =
        evaluateEarlyStart(instance, network, run.settings.discountRate, run.settings.memoryLimitBytes);
    r.earlyStartShown = es.evaluated;
    r.npvEarlyStart = es.npv;
    r.seconds = es.seconds;
    r.memoryShown = es.check.codable;
    r.memoryMB = static_cast<double>(es.check.peakBytes) / kBytesPerMB;
}

}  // namespace

EvaluationPhase runEvaluationPhase(const ProjectInstance& instance, const PtgNetwork& network, Run& run) {
    EvaluationPhase phase{countStates(instance, network, run.settings.memoryLimitBytes), {}};
    if (admitted(phase.counts, run))
        phase.evaluation = evaluateExpectedNpv(instance, network, phase.counts, evaluationSettings(run), &run.team);
    return phase;
}

}  // namespace npv

int main(int argc, char** argv) { return npv::runBatch(argc, argv, {"npveval", true, npv::earlyStartBaseline}); }
