// npveval: the state-space pipeline with the expected-NPV evaluation.
#include <cstdio>

#include "base/console.h"
#include "combinations/combinations.h"
#include "driver/batch.h"
#include "driver/batch_loop.h"
#include "evaluation/evaluation.h"
#include "report/report.h"

namespace npv {

void runEvaluationPhase() {
    Batch.EvaluationTicks = processClock();
    uint16_t status = countCombinations();
    if (status == 1 && !statesCodable()) {
        // Reported as an instance that does not fit.
        Combinations.MemoryFits = 0;
        status = 0;
    }
    if (status == 1) {
        ExpectedNpv = evaluateExpectedNpv();
    } else {
        std::fprintf(Console, "\n");
        std::fprintf(Console, "Error, no valid option.");
    }
}

}  // namespace npv

int main(int argc, char** argv) { return npv::runBatch(argc, argv, "npveval"); }
