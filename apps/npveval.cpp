// npveval: the state-space pipeline with the expected-NPV evaluation.
#include "combinations/combinations.h"
#include "driver/batch_loop.h"
#include "evaluation/evaluation.h"

namespace {

// An instance whose PTGs the evaluation cannot code is reported as one that
// does not fit.
uint16_t countForEvaluation() {
    if (npv::countCombinations() != 1) return 0;
    if (!npv::statesCodable()) {
        npv::Combinations.MemoryFits = 0;
        return 0;
    }
    return 1;
}

float evaluate(const npv::RunSettings&) { return npv::evaluateExpectedNpv(); }

}  // namespace

int main(int argc, char** argv) { return npv::runBatch(argc, argv, {"npveval", countForEvaluation, evaluate}); }
