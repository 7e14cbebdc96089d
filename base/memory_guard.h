// Guards the build tables whose size the memory limit does not bound.
#pragma once

#include <cstdint>
#include <string>

namespace npv {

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

// Refuses a growing table once the process fills more than its ceiling:
// the tables whose size the memory limit does not bound (the instance's
// matrices, the action model, the network) are checked as they grow. A run
// makes one at start-up and hands it to those phases; the default has no
// ceiling.
struct MemoryGuard {
    uint64_t ceilingBytes = UINT64_MAX;

    // 90% of what this machine, or the process's control groups, let it use.
    static MemoryGuard ofThisMachine();

    // Called as a table gains its `items`-th entry; every 16384 entries it
    // compares the resident memory with the ceiling and, beyond it, raises
    // a MemoryCeilingStop naming `what` (the batch loop adds the phase and
    // the instance).
    void checkGrowth(uint64_t items, const char* what) const {
        if ((items & 0x3FFFu) == 0 && ceilingBytes != UINT64_MAX) checkResident(what);
    }

  private:
    void checkResident(const char* what) const;
};

}  // namespace npv
