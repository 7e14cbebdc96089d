#include "base/memory_guard.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "base/stops.h"

namespace npv {

namespace {

// The number a limit file holds, or UINT64_MAX for "max", a missing file and
// anything else that is not a positive decimal number.
uint64_t limitIn(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text)) return UINT64_MAX;
    uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (error != std::errc() || end != text.data() + text.size() || bytes == 0) return UINT64_MAX;
    return bytes;
}

// The smallest limit in `limitFile` of the group `group` (a path from the
// hierarchy's root, "/" for the root) and of every group above it. A group
// whose folder is not there (one outside this mount's view) just sets none.
uint64_t smallestLimitUpFrom(const std::string& root, std::string group, const char* limitFile) {
    uint64_t smallest = UINT64_MAX;
    for (;;) {
        while (group.size() > 1 && group.back() == '/') group.pop_back();
        const bool atRoot = group.empty() || group == "/";
        smallest = std::min(smallest, limitIn(root + (atRoot ? "" : group) + "/" + limitFile));
        if (atRoot) return smallest;
        group.erase(group.rfind('/'));
    }
}

// Whether the comma-separated `list` holds `name`.
bool listHolds(std::string_view list, std::string_view name) {
    for (;;) {
        const size_t comma = list.find(',');
        if (list.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace

uint64_t controlGroupLimitBytes(const std::string& membership, const std::string& unifiedRoot,
                                const std::string& memoryRoot) {
    std::ifstream in(membership);
    std::string line;
    uint64_t limit = UINT64_MAX;
    // Lines are "hierarchy:controllers:path"; version 2 has hierarchy 0 and
    // no controllers, version 1 lists its controllers with commas.
    while (std::getline(in, line)) {
        const std::string_view text(line);
        const size_t first = text.find(':');
        const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
        if (second == std::string_view::npos || second + 1 == text.size() || text[second + 1] != '/') continue;
        const std::string_view hierarchy = text.substr(0, first);
        const std::string_view controllers = text.substr(first + 1, second - first - 1);
        const std::string group(text.substr(second + 1));
        if (hierarchy == "0" && controllers.empty())
            limit = std::min(limit, smallestLimitUpFrom(unifiedRoot, group, "memory.max"));
        else if (listHolds(controllers, "memory"))
            limit = std::min(limit, smallestLimitUpFrom(memoryRoot, group, "memory.limit_in_bytes"));
    }
    return limit;
}

uint64_t usableMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    const uint64_t machine = pages > 0 && pageSize > 0
                                 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                                 : UINT64_MAX;
    return std::min(machine, controlGroupLimitBytes("/proc/self/cgroup", "/sys/fs/cgroup", "/sys/fs/cgroup/memory"));
}

uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGE_SIZE));
}

MemoryGuard MemoryGuard::ofThisMachine() { return MemoryGuard{usableMemoryBytes() / 10 * 9}; }

void MemoryGuard::checkResident(const char* what) const {
    if (residentBytes() > ceilingBytes) throw MemoryCeilingStop{what};
}

}  // namespace npv
