// Guards the build tables whose size the memory limit does not bound.
#pragma once

#include <cstdint>
#include <string>

namespace npv {

// Bytes the process may fill before a growing table is refused: 90% of the
// machine's memory, or of the control groups' limit when that is lower.
// Zero until first needed; tests may set it.
extern uint64_t MemoryCeilingBytes;

// The machine's memory or the limit of the process's control groups,
// whichever is lower.
uint64_t usableMemoryBytes();
uint64_t residentBytes();

// The memory limit that binds the process through its control groups, or
// UINT64_MAX when none is set or readable. `membership` lists the process's
// groups in the form of /proc/self/cgroup; `unifiedRoot` is where the
// version 2 hierarchy is mounted, `memoryRoot` where the version 1 memory
// controller is. A limit binds every group below it, so the smallest one on
// the way from the process's group up to the root counts.
uint64_t controlGroupLimitBytes(const std::string& membership, const std::string& unifiedRoot,
                                const std::string& memoryRoot);

// Called as a table gains its `items`-th entry; every 16384 entries it
// compares the resident memory with the ceiling and, beyond it, raises a
// MemoryCeilingStop naming `what` (the batch loop adds the phase and the
// instance).
void guardTableGrowth(uint64_t items, const char* what);

}  // namespace npv
