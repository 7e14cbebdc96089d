// Guards the build tables whose size the memory limit does not bound.
#pragma once

#include <cstdint>

namespace npv {

// Bytes the process may fill before a growing table is refused: 90% of the
// machine's memory, or of the control group's limit when that is lower.
// Zero until first needed; tests may set it.
extern uint64_t MemoryCeilingBytes;

uint64_t usableMemoryBytes();
uint64_t residentBytes();

// Called as a table gains its `items`-th entry; every 16384 entries it
// compares the resident memory with the ceiling and, beyond it, stops the
// run naming the phase, the instance and `what`.
void guardTableGrowth(uint64_t items, const char* what);

}  // namespace npv
