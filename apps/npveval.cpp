// npveval: the state-space pipeline with the expected-NPV evaluation.
#include <unistd.h>

#include "base/cpus.h"
#include "combinations/combinations.h"
#include "driver/batch_loop.h"
#include "evaluation/evaluation.h"
#include "evaluation/state_layout.h"

// The memory check refuses what the evaluation cannot code.
static_assert(npv::kMaxPositions >= npv::kMaxCodableActivities);

namespace {

float evaluate(const npv::ProjectInstance& instance, const npv::PtgNetwork& network, const npv::StateCounts& counts,
               const npv::RunSettings& run, uint16_t instanceNumber) {
    npv::EvaluationSettings settings;
    settings.threads = run.threads != 0 ? run.threads : npv::availableThreads();
    settings.discountRate = run.discountRate;
    settings.memoryLimitBytes = static_cast<uint64_t>(run.memoryLimitMB) << 20;
    settings.instanceNumber = instanceNumber;
    // Not when the console is the same terminal: the line would overwrite
    // the depth progress.
    settings.statusLine = isatty(STDERR_FILENO) != 0 && isatty(STDOUT_FILENO) == 0;
    return npv::evaluateExpectedNpv(instance, network, counts, settings).npv;
}

// The build takes the evaluation's threads, started as the evaluation
// starts them, when a network first needs them.
npv::NetworkSettings networkSettings(const npv::RunSettings& run) {
    npv::NetworkSettings settings;
    settings.threads = run.threads != 0 ? run.threads : npv::availableThreads();
    settings.threadKind = "evaluation";
    settings.keepFreeBytes = static_cast<uint64_t>(run.memoryLimitMB) << 20;
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    return npv::runBatch(argc, argv, {"npveval", npv::countStates, evaluate, networkSettings});
}
