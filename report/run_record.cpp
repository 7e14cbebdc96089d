/*
 * Appends one tab-separated line about a run to a record file, creating the file when it does not
 * exist. formatRunRecord builds the line in the column order of runRecordHeader, so the two must
 * change together. appendRunRecord opens, checks, writes and closes the file, and on failure
 * returns false with the reason in why.
 */
#include "report/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace npv {

std::string runRecordHeader() {
    return "start_time\tend_time\tprogram\tversion\tfirst_instance\tlast_instance\tmemory_limit_mb\tthreads\t"
           "discount_rate\thost\texit_status\trows_written\n";
}

std::string utcTime(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    // Takes 20 characters for a four-digit year; time 0 gives 1970-01-01T00:00:00Z.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string hostName() {
    // Zeroed, and filled to at most one byte less than its size, so a name cut short still ends in
    // a terminator.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
    return name;
}

namespace {

// A field may not hold the separators.
std::string field(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

std::string formatRunRecord(const RunRecord& r) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", r.discountRate);
    return utcTime(r.start) + '\t' + utcTime(r.end) + '\t' + field(r.program) + '\t' + field(r.version) + '\t' +
           std::to_string(r.firstInstance) + '\t' + std::to_string(r.lastInstance) + '\t' +
           std::to_string(r.memoryLimitMB) + '\t' + std::to_string(r.threads) + '\t' + rate + '\t' +
           field(r.host) + '\t' + std::to_string(r.exitStatus) + '\t' + std::to_string(r.rowsWritten) + '\n';
}

bool appendRunRecord(const std::string& path, const RunRecord& record, std::string& why) {
    // O_NONBLOCK: a FIFO in its place must not hang the end of the run.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return false;
    }
    // An empty file, new or not, gets the header in the same write as its first line; a file with
    // content gets the line alone.
    const std::string text = (st.st_size == 0 ? runRecordHeader() : std::string()) + formatRunRecord(record);
    const ssize_t written = ::write(fd, text.data(), text.size());
    // Kept at once, since the ftruncate below may overwrite errno.
    const int error = errno;
    if (written != static_cast<ssize_t>(text.size())) {
        // No half line: cut back what reached the file. Should that fail
        // too, the reason given is still the write's.
        if (written > 0) (void)!::ftruncate(fd, st.st_size);
        why = written < 0 ? std::strerror(error) : "the write came up short";
        ::close(fd);
        return false;
    }
    // Some file systems report a failed write only at close, so success is not claimed before it.
    if (::close(fd) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace npv
