// The batch loop shared by both programs: each program hands it what it
// adds to the pipeline.
#pragma once

#include <cstdint>

#include "combinations/combinations.h"
#include "driver/run_settings.h"

namespace npv {

struct Program {
    const char* name;
    // Counting and the memory check: countStates, or its profiling variant.
    StateCounts (*count)(const InstanceTables& instance, const PtgNetworkTables& network, int32_t memoryLimitMB);
    // The expected NPV of an instance that fits; null in a program without
    // an evaluation.
    float (*evaluate)(const RunSettings& settings);
};

// Releases every per-instance table that outlived its phase.
void releaseInstance();

// Options, start-up, the loop over instances and the stop rule. Returns the
// exit status.
int runBatch(int argc, char** argv, const Program& program);

}  // namespace npv
