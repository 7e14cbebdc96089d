#include "report/results_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/stops.h"
#include "report/report.h"

namespace npv {

namespace {

// Held open, and so locked, until the process ends.
int ResultsLockFd = -1;

std::string systemReason(int error) { return std::strerror(error); }

std::string workingFolder() {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    return ec ? std::string("the working directory") : folder.string();
}

}  // namespace

std::string saveInResults(const std::string& text, bool recreate) {
    // A FIFO or device would block the open or swallow the row.
    struct stat status {};
    if (::stat(kResultsFileName, &status) == 0 && !S_ISREG(status.st_mode)) return "not a regular file";
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC | (recreate ? O_TRUNC : 0);
    const int fd = ::open(kResultsFileName, flags, 0666);
    if (fd < 0) return systemReason(errno);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return "not a regular file";
    }
    // The lock keeps other runs out, so the end of the file stays where it is.
    const off_t before = status.st_size;
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written == static_cast<ssize_t>(text.size())) {
        if (::close(fd) != 0) return systemReason(errno);
        return "";
    }
    std::string reason = written < 0 ? systemReason(errno)
                                     : "only " + std::to_string(written) + " of " + std::to_string(text.size()) +
                                           " bytes were written";
    if (::ftruncate(fd, before) == 0) {
        reason += "; the file was cut back to its " + std::to_string(before) + " bytes before";
    } else {
        reason += "; the file could not be cut back to its " + std::to_string(before) + " bytes before (" +
                  systemReason(errno) + ")";
    }
    ::close(fd);
    return reason;
}

void lockResultsFolder() {
    const int fd = ::open(kResultsLockName, O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ResultsLockFd = fd;
        return;
    }
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (error == EWOULDBLOCK) {
        throw RunStop{std::string("Another run is writing ") + kResultsFileName + " in " + workingFolder() +
                          " (it holds " + kResultsLockName + "); wait for it to end or run in another folder",
                      kExitUsage};
    }
    std::fprintf(stderr, "Warning: %s in %s cannot be locked against other runs (%s: %s); make sure no other run writes it\n",
                 kResultsFileName, workingFolder().c_str(), kResultsLockName, systemReason(error).c_str());
}

}  // namespace npv
