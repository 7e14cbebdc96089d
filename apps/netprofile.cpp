// netprofile: the state-space pipeline without the evaluation.
#include "combinations/combinations.h"
#include "driver/batch_loop.h"

namespace {

// One thread unless --threads asks for more: batches run many netprofile
// processes side by side.
npv::NetworkSettings networkSettings(const npv::RunSettings& run) {
    npv::NetworkSettings settings;
    settings.threads = run.threads != 0 ? run.threads : 1;
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    return npv::runBatch(argc, argv, {"netprofile", npv::countStatesProfiling, nullptr, networkSettings});
}
