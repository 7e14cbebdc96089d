/*
 * Every stop built here carries kExitFatalStop: raiseStop throws its RunStop at once, while the
 * two stopOfInstance overloads only put the instance number into the message and return the stop
 * for the caller to raise.
 */
#include "base/stops.h"

namespace npv {

void raiseStop(const std::string& message) { throw RunStop{message, kExitFatalStop}; }

RunStop stopOfInstance(const InstanceStop& stop, uint16_t instanceNumber) {
    return RunStop{stop.before + std::to_string(instanceNumber) + stop.after, kExitFatalStop};
}

RunStop stopOfInstance(const MemoryCeilingStop& stop, const char* phase, uint16_t instanceNumber) {
    return RunStop{std::string("Out of memory in the ") + phase + " phase of instance " +
                       std::to_string(instanceNumber) + ": the " + stop.what +
                       " would outgrow the memory of the machine",
                   kExitFatalStop};
}

}  // namespace npv
