#include "report/results_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/quote.h"
#include "base/stops.h"
#include "report/move_aside.h"
#include "report/result_columns.h"

namespace npv {

namespace {

std::string systemReason(int error) { return std::strerror(error); }

// Quoted: a folder name may hold any byte, a line end among them.
std::string workingFolder() {
    std::error_code ec;
    const std::string folder = std::filesystem::current_path(ec).string();
    return ec ? std::string("the working directory") : quotedForMessage(folder, folder.size());
}

// Closes the descriptor when the scope ends.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Lines of the file that are not the header; -1 when it cannot be read.
long long rowsOf(const char* name, const std::string& header) {
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    FileCloser closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    long long lines = 0;
    bool atLineStart = true, headerFirst = false;
    std::string firstLine;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0) return -1;
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (lines == 0 && firstLine.size() < header.size()) firstLine += block[i];
            if (block[i] == '\n') {
                if (lines == 0) headerFirst = firstLine == header;
                ++lines;
                atLineStart = true;
            } else {
                atLineStart = false;
            }
        }
    }
    if (!atLineStart) ++lines;
    return lines - (headerFirst ? 1 : 0);
}

// The whole text in a new file; "" or the reason it could not be written.
std::string writeNewFile(const char* name, const std::string& text, std::string& tempName) {
    std::string pattern = std::string(name) + ".tmp.XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return systemReason(errno);
    tempName = pattern;
    // Created as any file of the program would be, not private to its owner.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    const ssize_t written = ::write(fd, text.data(), text.size());
    std::string reason;
    if (written < 0) {
        reason = systemReason(errno);
    } else if (written != static_cast<ssize_t>(text.size())) {
        reason = "only " + std::to_string(written) + " of " + std::to_string(text.size()) + " bytes were written";
    }
    if (::close(fd) != 0 && reason.empty()) reason = systemReason(errno);
    return reason;
}

// Header and first row in a fresh file renamed into place, after the earlier
// file has been moved aside; a failure anywhere leaves the earlier file
// where and as it was. Returns "" or the reason.
std::string startFreshFile(const char* name, const std::string& header, const std::string& text) {
    struct stat status {};
    const bool earlier = ::lstat(name, &status) == 0;
    if (earlier && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return "not a regular file";
    std::string tempName;
    std::string reason = writeNewFile(name, text, tempName);
    if (reason.empty()) {
        // An empty file holds nothing to keep.
        const bool keep = earlier && (S_ISLNK(status.st_mode) || status.st_size > 0);
        const long long rows = keep ? rowsOf(name, header) : 0;
        std::string aside;
        if (keep) aside = moveAside(name, reason);
        if (keep && aside.empty()) {
            reason = "the earlier " + std::string(name) + " could not be moved aside (" + reason + ")";
        } else if (::rename(tempName.c_str(), name) != 0) {
            reason = systemReason(errno);
            // Back as it was: a link aside goes, a renamed file comes back.
            if (!aside.empty() && ::lstat(name, &status) == 0) {
                ::unlink(aside.c_str());
            } else if (!aside.empty()) {
                ::rename(aside.c_str(), name);
            }
        } else {
            if (keep) {
                const std::string count =
                    rows < 0 ? "" : " (" + std::to_string(rows) + (rows == 1 ? " row)" : " rows)");
                std::fprintf(stderr, "%s: the earlier file%s was moved aside to %s\n", name,
                             count.c_str(), aside.c_str());
            }
            return "";
        }
    }
    if (!tempName.empty()) ::unlink(tempName.c_str());
    return reason + "; " + name + " was not changed";
}

std::string appendToFile(const char* name, const std::string& text) {
    // A FIFO or device would block the open or swallow the row.
    struct stat status {};
    if (::stat(name, &status) == 0 && !S_ISREG(status.st_mode)) return "not a regular file";
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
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

// The instance of the file's last row, or -1 when it has none or cannot
// be read: the second field of its last line that is not the header.
long long lastRowInstance(const char* name, const std::string& header) {
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    FileCloser closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) return -1;
    // A row is a few hundred bytes.
    const off_t from = status.st_size > 4096 ? status.st_size - 4096 : 0;
    std::string tail(static_cast<size_t>(status.st_size - from), '\0');
    const ssize_t got = ::pread(fd, tail.data(), tail.size(), from);
    if (got <= 0) return -1;
    tail.resize(static_cast<size_t>(got));
    while (!tail.empty() && tail.back() == '\n') tail.pop_back();
    const size_t start = tail.rfind('\n');
    if (start == std::string::npos && from > 0) return -1;
    const std::string line = start == std::string::npos ? tail : tail.substr(start + 1);
    if (line + "\n" == header) return -1;
    const size_t comma = line.find(',');
    if (comma == std::string::npos) return -1;
    const char* field = line.c_str() + comma + 1;
    while (*field == ' ') ++field;
    char* end = nullptr;
    const long long instance = std::strtoll(field, &end, 10);
    if (end == field || (*end != ',' && *end != ' ')) return -1;
    return instance;
}

[[noreturn]] void refuseLock(const std::string& reason) {
    throw RunStop{std::string(kResultsFileName) + " cannot be locked against other runs: " + kResultsLockName +
                      " in " + workingFolder() + " " + reason + "; remove it or run in another folder",
                  kExitUsage};
}

}  // namespace

ResultsFile::ResultsFile() : ResultsFile(kResultsFileName, csvHeader()) {}

ResultsFile::ResultsFile(const char* name, std::string header) : name_(name), header_(std::move(header)) {}

ResultsFile::~ResultsFile() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool ResultsFile::saveRow(uint16_t instance, const std::string& row) {
    if (next_ == NextRow::Undecided) next_ = instance <= 1 ? NextRow::StartsFresh : NextRow::Appends;
    const bool fresh = next_ == NextRow::StartsFresh;
    const std::string failure = fresh ? startFreshFile(name_, header_, header_ + row) : appendToFile(name_, row);
    if (failure.empty()) {
        next_ = NextRow::Appends;
        return true;
    }
    std::fprintf(stderr, "%s: the %s of instance %u could not be saved: %s\n", name_,
                 fresh ? "header and row" : "row", static_cast<unsigned>(instance), failure.c_str());
    return false;
}

void ResultsFile::warnOfRowsOutOfOrder(uint16_t first) const {
    // A first instance of 0 or 1 starts a fresh file.
    if (first <= 1) return;
    const long long last = lastRowInstance(name_, header_);
    if (last < first) return;
    std::fprintf(stderr,
                 "%s: its last row is of instance %lld, so the rows of this run, from instance %u, are appended "
                 "after it out of instance order (scripts/batch puts a file in order when it merges)\n",
                 name_, last, static_cast<unsigned>(first));
}

LockFailure classifyLockFailure(int error) {
    if (error == EWOULDBLOCK) return LockFailure::Busy;
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS) return LockFailure::Unsupported;
    return LockFailure::Refused;
}

void ResultsFile::lock() {
    // Never through a link: a lock elsewhere would not keep out the runs here.
    const int fd = ::open(kResultsLockName, O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        refuseLock(errno == ELOOP ? "is a symbolic link" : "cannot be opened (" + systemReason(errno) + ")");
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        refuseLock("is not a regular file");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lockFd_ = fd;
        return;
    }
    const int error = errno;
    ::close(fd);
    switch (classifyLockFailure(error)) {
        case LockFailure::Busy:
            throw RunStop{std::string("Another run is writing ") + kResultsFileName + " in " + workingFolder() +
                              " (it holds " + kResultsLockName + "); wait for it to end or run in another folder",
                          kExitUsage};
        case LockFailure::Unsupported:
            std::fprintf(stderr,
                         "Warning: %s in %s cannot be locked against other runs (%s: %s); make sure no other run "
                         "writes it\n",
                         kResultsFileName, workingFolder().c_str(), kResultsLockName, systemReason(error).c_str());
            return;
        case LockFailure::Refused:
            refuseLock("cannot be locked (" + systemReason(error) + ")");
    }
}

}  // namespace npv
