// npveval: the state-space pipeline with the expected-NPV evaluation.
#include <cstdio>

#include "combinations/combinations.h"
#include "driver/batch.h"
#include "driver/batch_loop.h"
#include "evaluation/evaluation.h"

namespace npv {

void runEvaluationPhase() {
    Batch.EvaluationTicks = processClock();
    uint16_t status = countCombinations();
    if (status == 1 && Combinations.MaxParallelActivities > kMaxCodableActivities) {
        // Ternary codes of such a PTG wrap in 32 bits, so its lookups would be
        // wrong; the instance is reported as not evaluable.
        std::fprintf(stderr, "Instance %u not evaluated: a PTG holds %u activities, more than the %u whose states can be coded\n",
                     static_cast<unsigned>(Batch.InstanceNumber),
                     static_cast<unsigned>(Combinations.MaxParallelActivities),
                     static_cast<unsigned>(kMaxCodableActivities));
        Combinations.MemoryFits = 0;
        status = 0;
    }
    if (status == 1) {
        evaluateExpectedNpv();
    } else {
        std::fprintf(Console, "\n");
        std::fprintf(Console, "Error, no valid option.");
    }
}

}  // namespace npv

int main(int argc, char** argv) { return npv::runBatch(argc, argv, "npveval"); }
