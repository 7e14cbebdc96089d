#include "driver/batch.h"

#include <ctime>

namespace npv {

BatchState Batch;
std::FILE* Console = stdout;
std::FILE* ConsoleInput = stdin;

void raiseStop(const std::string& message) { throw RunStop{message, kExitFatalStop}; }

void raiseEndOfBatch() { throw RunStop{"End of batch; exit application", kExitEndOfBatch}; }

int32_t processClock() {
    return static_cast<int32_t>(static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC);
}

}  // namespace npv
