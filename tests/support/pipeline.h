// Runs the phases of one instance in process, as the batch loop does.
#pragma once

#include <cstdint>
#include <string>

#include "actions/actions.h"
#include "combinations/combinations.h"
#include "network/network.h"
#include "reader/instance.h"
#include "support/support.h"

namespace npvtest {

struct PipelineResult {
    uint64_t ptgs = 0;
    uint64_t combinations = 0;
    uint64_t links = 0;
    uint16_t memoryFits = 0;
    float npv = 0.0f;
    std::string console;  // what the phases wrote
    // What the phases built, for inspection.
    npv::ProjectInstance instance;
    npv::ActionModel actions;
    npv::PtgNetwork network;
    npv::StateCounts counts;
};

// Reads `net`, builds the action model and the network, counts (with the
// memory limit given) and, when `evaluate` is set and the check passes,
// evaluates the expected NPV (at the default discount rate).
PipelineResult runPipeline(const Network& net, int32_t memoryLimitMB = 1 << 30, bool evaluate = true);

}  // namespace npvtest
