/*
 * Starts a run's tally on two clocks: calendar time for its start, steady milliseconds, unmoved by
 * clock changes, for its length.
 */
#include "driver/run_tally.h"

#include <chrono>

namespace npv {

int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

RunTally startTally() {
    RunTally tally;
    tally.startTime = std::time(nullptr);
    tally.startMilliseconds = steadyMilliseconds();
    return tally;
}

}  // namespace npv
