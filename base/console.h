// The console streams and the process clock.
#pragma once

#include <cstdint>
#include <cstdio>

namespace npv {

// The process's standard streams, and so process-wide: every phase's stop
// text and the evaluation's progress go to the one console.
// All console text goes here; stdout unless a test redirects it (or the run
// watches a terminal's line through it).
extern std::FILE* Console;
// Answers to the prompts come from here; stdin unless a test redirects it.
extern std::FILE* ConsoleInput;

// Milliseconds of process time (1000 ticks per second).
int32_t processClock();

}  // namespace npv
