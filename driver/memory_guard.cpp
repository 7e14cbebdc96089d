/*
 * Stops the run once the process's resident memory passes a ceiling, measured while tables grow.
 * The ceiling is computed on first use and kept in a global, so a non-zero value set beforehand is
 * used as it stands.
 */
#include "driver/memory_guard.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "driver/batch.h"

namespace npv {

uint64_t MemoryCeilingBytes = 0;

uint64_t usableMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // An unknown memory size counts as unlimited, which a control-group limit can still lower.
    uint64_t usable = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                                                : UINT64_MAX;
    std::ifstream group("/sys/fs/cgroup/memory.max");
    std::string limit;
    if (group >> limit && limit != "max") {
        try {
            const uint64_t bytes = std::stoull(limit);
            if (bytes > 0 && bytes < usable) usable = bytes;
        } catch (...) {
        }
    }
    return usable;
}

uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    // Zero is never above the ceiling, so an unreadable file lets the table grow.
    if (!(statm >> size >> resident)) return 0;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGE_SIZE));
}

void guardTableGrowth(uint64_t items, const char* what) {
    if ((items & 0x3FFFu) != 0) return;
    // Dividing first keeps the product from overflowing when the size is UINT64_MAX.
    if (MemoryCeilingBytes == 0) MemoryCeilingBytes = usableMemoryBytes() / 10 * 9;
    if (residentBytes() <= MemoryCeilingBytes) return;
    const std::string message = std::string("Out of memory in the ") + Batch.CurrentPhase + " phase of instance " +
                                std::to_string(Batch.InstanceNumber) + ": the " + what +
                                " would outgrow the memory of the machine";
    std::fputs(message.c_str(), Console);
    raiseStop(message);
}

}  // namespace npv
