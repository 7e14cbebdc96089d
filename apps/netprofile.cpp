// netprofile: the state-space pipeline without the evaluation.
#include "combinations/combinations.h"
#include "driver/batch_loop.h"

int main(int argc, char** argv) {
    return npv::runBatch(argc, argv, {"netprofile", npv::countStatesProfiling, nullptr});
}
