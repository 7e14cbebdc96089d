/*
 * Ends a run by throwing a RunStop that carries message and exit code.
 */
#include "base/stops.h"

namespace npv {

void raiseStop(const std::string& message) { throw RunStop{message, kExitFatalStop}; }

void raiseEndOfBatch() { throw RunStop{"End of batch; exit application", kExitEndOfBatch}; }

}  // namespace npv
