#include "report/move_aside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace npv {

std::string moveAside(const std::string& name, std::string& reason) {
    for (unsigned n = 1; n < 1000000; ++n) {
        const std::string aside = name + "." + std::to_string(n);
        if (::linkat(AT_FDCWD, name.c_str(), AT_FDCWD, aside.c_str(), 0) == 0) return aside;
        if (errno == EEXIST) continue;
        if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno == EEXIST) continue;
        // A file system without either: the name was free a moment ago, and
        // the lock keeps the other runs out.
        if (errno == EINVAL || errno == ENOSYS) {
            struct stat taken {};
            if (::lstat(aside.c_str(), &taken) == 0) continue;
            if (::rename(name.c_str(), aside.c_str()) == 0) return aside;
        }
        reason = std::strerror(errno);
        return "";
    }
    reason = "every name up to " + name + ".999999 is taken";
    return "";
}

}  // namespace npv
