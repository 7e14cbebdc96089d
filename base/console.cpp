/*
 * Holds the redirectable console streams and converts the process's CPU time to milliseconds.
 */
#include "base/console.h"

#include <ctime>

namespace npv {

std::FILE* Console = stdout;
std::FILE* ConsoleInput = stdin;

int32_t processClock() {
    return static_cast<int32_t>(static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC);
}

}  // namespace npv
