// netprofile: the state-space pipeline without the evaluation.
#include "combinations/combinations.h"
#include "driver/batch_loop.h"

namespace npv {

// Counting under the profiling limit, and no evaluation.
EvaluationPhase runEvaluationPhase(const ProjectInstance& instance, const PtgNetwork& network, Run& run) {
    EvaluationPhase phase{countStatesProfiling(instance, network, run.settings.memoryLimitBytes), {}};
    admitted(phase.counts, run);
    return phase;
}

}  // namespace npv

int main(int argc, char** argv) { return npv::runBatch(argc, argv, {"netprofile", false}); }
