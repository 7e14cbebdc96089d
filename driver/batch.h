// Batch state: the run's settings and the instance's progress, shared by the
// loop and the phases until each phase takes them as arguments.
#pragma once

#include <cstdint>

#include "base/console.h"
#include "base/stops.h"

namespace npv {

inline constexpr uint16_t kLastInstanceOfSet = 1050;

struct BatchState {
    int32_t MemoryLimitMB = 0;
    uint16_t RealActivityCount = 0;
    uint16_t InstanceNumber = 0;
    bool QuietFlag = true;
    bool BatchStarted = false;
    // The batch ends after this instance (1050 unless --last is given).
    uint16_t LastInstance = kLastInstanceOfSet;
    // Threads of the NPV evaluation; 0 for every CPU the process may use.
    uint32_t Threads = 0;
    // Name of the phase running, for the allocation-failure stop.
    const char* CurrentPhase = "start-up";
};

extern BatchState Batch;

// Asks for the first instance of the batch (driver/dialogue.cpp).
uint16_t askFirstInstance();

}  // namespace npv
