// The batch loop shared by both programs: each program hands it what it
// adds to the pipeline.
#pragma once

#include <cstdint>

#include "driver/run_settings.h"

namespace npv {

struct Program {
    const char* name;
    // Counting and the memory check of the instance just built: 1 when its
    // evaluation fits, else 0.
    uint16_t (*count)();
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
