// The batch loop shared by both programs: each program hands it what it
// adds to the pipeline.
#pragma once

#include <cstdint>

#include "base/stops.h"
#include "combinations/combinations.h"
#include "driver/run_settings.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv {

struct Program {
    const char* name;
    // Counting and the memory check: countStates, or its profiling variant.
    StateCounts (*count)(const ProjectInstance& instance, const PtgNetwork& network, int32_t memoryLimitMB);
    // The expected NPV of an instance that fits; null in a program without
    // an evaluation.
    float (*evaluate)(const ProjectInstance& instance, const PtgNetwork& network, const StateCounts& counts,
                      const RunSettings& settings, uint16_t instanceNumber);
    // How the network is built.
    NetworkSettings (*networkSettings)(const RunSettings& settings);
};

// Options, start-up, the loop over instances and the stop rule. Returns the
// exit status.
int runBatch(int argc, char** argv, const Program& program);

// The stop that a phase's InstanceStop or MemoryCeilingStop becomes, its
// message naming `phase` and instance `instanceNumber`.
RunStop stopOfInstance(const InstanceStop& stop, uint16_t instanceNumber);
RunStop stopOfInstance(const MemoryCeilingStop& stop, const char* phase, uint16_t instanceNumber);

}  // namespace npv
