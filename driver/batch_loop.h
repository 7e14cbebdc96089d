// The batch loop shared by both programs: options, start-up, the loop over
// instances in the fixed order of the phases, and the stop rule.
#pragma once

#include "combinations/combinations.h"
#include "driver/run.h"
#include "evaluation/evaluation.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv {

// Runs the batch of `program`; returns the exit status.
int runBatch(int argc, char** argv, const Program& program);

// What counting, the memory check and (in npveval, for an instance that
// fits) the evaluation give the report.
struct EvaluationPhase {
    StateCounts counts;
    Evaluation evaluation;  // npveval, an instance that fits: its NPV and figures
};

// The phase dispatch after the network is built: each program defines its
// own (apps/), which counts (and evaluates) the instance.
EvaluationPhase runEvaluationPhase(const ProjectInstance& instance, const PtgNetwork& network, Run& run);

// With --early-start (npveval alone takes it), the baseline's figures of the
// instance into `r`, after the evaluation phase and outside its time:
// defined by the program that computes it.
void runBaselinePhase(const ProjectInstance& instance, const PtgNetwork& network, const Run& run,
                      BaselineRecord& r);

// The memory check's verdict as the run says it: on stderr why an instance
// does not fit, and on the console "Error, no valid option."; true when it
// fits.
bool admitted(const StateCounts& counts, const Run& run);

}  // namespace npv
