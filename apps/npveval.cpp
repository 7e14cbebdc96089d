// npveval: the state-space pipeline with the expected-NPV evaluation.
#include "combinations/combinations.h"
#include "driver/batch_loop.h"
#include "evaluation/evaluation.h"
#include "evaluation/state_layout.h"

// The memory check refuses what the evaluation cannot code.
static_assert(npv::kMaxPositions >= npv::kMaxCodableActivities);

namespace {

float evaluate(const npv::RunSettings&) { return npv::evaluateExpectedNpv(); }

}  // namespace

int main(int argc, char** argv) { return npv::runBatch(argc, argv, {"npveval", npv::countStates, evaluate}); }
