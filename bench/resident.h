// The process's resident memory as the benchmarks measure it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace benchmem {

// A field of /proc/self/status in KB ("VmRSS:", "VmHWM:"), or -1.
inline long statusKb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, len) == 0) kb = std::strtol(line + len + 1, nullptr, 10);
    }
    std::fclose(f);
    return kb;
}

// Resets the peak resident size so that VmHWM covers what follows.
inline void resetPeakResident() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

}  // namespace benchmem
