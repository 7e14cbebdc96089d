// netprofile: the state-space pipeline without the evaluation.
#include <cstdio>

#include "base/console.h"
#include "combinations/combinations.h"
#include "driver/batch.h"
#include "driver/batch_loop.h"

namespace npv {

void runEvaluationPhase() {
    Batch.EvaluationTicks = processClock();
    const uint16_t status = countCombinationsWithLimit();
    if (status != 1) {
        std::fprintf(Console, "\n");
        std::fprintf(Console, "Error, no valid option.");
    }
}

}  // namespace npv

int main(int argc, char** argv) { return npv::runBatch(argc, argv, "netprofile"); }
