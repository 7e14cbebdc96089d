// netprofile: the state-space pipeline without the evaluation.
#include "combinations/combinations.h"
#include "driver/batch_loop.h"
#include "driver/run_settings.h"

namespace npv {

// Counting under the profiling limit, and no evaluation.
EvaluationPhase runEvaluationPhase(const ProjectInstance& instance, const PtgNetwork& network, Run& run) {
    EvaluationPhase phase{countStatesProfiling(instance, network, run.settings.memoryLimitBytes, &run.team,
                                                    runThreads(run.settings, false)), {}};
    admitted(phase.counts, run);
    return phase;
}

// netprofile refuses --early-start before any instance, so it has no
// baseline to compute.
void runBaselinePhase(const ProjectInstance&, const PtgNetwork&, const Run&, BaselineRecord&) {}

}  // namespace npv

int main(int argc, char** argv) { return npv::runBatch(argc, argv, {"netprofile", false}); }
