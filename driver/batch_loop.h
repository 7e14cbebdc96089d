// The program entry shared by both batch programs.
#pragma once

namespace npv {

// Counting, then the evaluation or the error line; each program defines its
// own (apps/).
void runEvaluationPhase();

// Releases every per-instance table that outlived its phase.
void releaseInstance();

// Start-up, the loop over instances and the stop rule. Returns the exit status.
int runBatch(int argc, char** argv, const char* programName);

}  // namespace npv
