// The console streams and the process clock.
#pragma once

#include <cstdint>
#include <cstdio>

namespace npv {

// All console text goes here; stdout unless a test redirects it.
extern std::FILE* Console;
// Answers to the prompts come from here; stdin unless a test redirects it.
extern std::FILE* ConsoleInput;

// Milliseconds of process time (1000 ticks per second).
int32_t processClock();

}  // namespace npv
