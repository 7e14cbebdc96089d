/*
 * Builds the tab-separated line that describes a run and appends it to a record file.
 * InstanceRanges and InstanceFilesDigest gather their figures one instance at a time, and their
 * text() results have the form of the record's last two fields. formatRunRecord joins the fields
 * in the header's order, and appendRunRecord checks the file's first line against that header
 * before it writes. A file that starts differently is moved aside, so lines of two layouts do not
 * mix.
 */
#include "report/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include "report/move_aside.h"

namespace npv {

std::string runRecordHeader() {
    return "start_time\tend_time\tprogram\tversion\tfirst_instance\tlast_instance\tmemory_limit_mb\tthreads\t"
           "discount_rate\thost\texit_status\trows_written\tinstances\tinstance_files_sha256\n";
}

std::string utcTime(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string hostName() {
    // One byte less than the array is offered, so the last zero stays and a name cut to fit is
    // still terminated.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
    return name;
}

namespace {

// A field may not hold the separators.
std::string field(std::string text) {
    // Each separator becomes one blank, so a host or program name with a tab cannot shift the
    // later columns.
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

std::string formatRunRecord(const RunRecord& r) {
    // The shortest text that reads back as the rate the run used.
    char rate[32];
    *std::to_chars(rate, rate + sizeof rate - 1, r.discountRate).ptr = '\0';
    // The order must match runRecordHeader field for field. A change to the header also makes
    // appendRunRecord move existing files aside.
    return utcTime(r.start) + '\t' + utcTime(r.end) + '\t' + field(r.program) + '\t' + field(r.version) + '\t' +
           std::to_string(r.firstInstance) + '\t' + std::to_string(r.lastInstance) + '\t' +
           std::to_string(r.memoryLimitMB) + '\t' + std::to_string(r.threads) + '\t' + rate + '\t' +
           field(r.host) + '\t' + std::to_string(r.exitStatus) + '\t' + std::to_string(r.rowsWritten) + '\t' +
           field(r.instances) + '\t' + field(r.instanceFilesDigest) + '\n';
}

void InstanceRanges::add(uint32_t instance) {
    // Finds the first range that does not end before the instance. It is the only one that can
    // contain it, and with its predecessor the only one that can touch it.
    auto at = std::lower_bound(ranges_.begin(), ranges_.end(), instance,
                               [](const std::pair<uint32_t, uint32_t>& r, uint32_t i) { return r.second < i; });
    // An instance already covered changes nothing, so duplicates are harmless.
    if (at != ranges_.end() && at->first <= instance) return;
    const bool joinsBefore = at != ranges_.begin() && std::prev(at)->second + 1 == instance;
    const bool joinsAfter = at != ranges_.end() && at->first == instance + 1;
    // With 3-3 and 5-7 held, adding 4 touches both: the first range is stretched to 7 and the
    // second erased, leaving 3-7. The end is copied first because erase invalidates the iterator.
    if (joinsBefore && joinsAfter) {
        std::prev(at)->second = at->second;
        ranges_.erase(at);
    } else if (joinsBefore) {
        std::prev(at)->second = instance;
    } else if (joinsAfter) {
        at->first = instance;
    } else {
        ranges_.insert(at, {instance, instance});
    }
}

std::string InstanceRanges::text() const {
    if (ranges_.empty()) return "-";
    std::string out;
    for (const auto& [first, last] : ranges_) {
        if (!out.empty()) out += ',';
        out += std::to_string(first);
        // A range of one number is written without a dash, as in "3,5-7".
        if (last != first) out += '-' + std::to_string(last);
    }
    return out;
}

void InstanceFilesDigest::add(uint32_t instance, const Sha256Digest& file) {
    // The digest depends on the order of the calls: the same files added in another order give
    // another text.
    sha_.add("Pat" + std::to_string(instance) + ".dat " + hexDigest(file) + "\n");
    any_ = true;
}

std::string InstanceFilesDigest::text() const {
    if (!any_) return "-";
    // Finishing a copy leaves the running hash as it was, so text() can be const and further files
    // can still be added.
    Sha256 copy = sha_;
    return hexDigest(copy.digest());
}

namespace {

// The first line of the file at `fd`, up to a header's length and a byte.
std::string firstLineOf(int fd, size_t most) {
    std::string line(most, '\0');
    const ssize_t got = ::pread(fd, line.data(), line.size(), 0);
    line.resize(got > 0 ? static_cast<size_t>(got) : 0);
    const size_t end = line.find('\n');
    // A first line longer than the limit comes back without its line end and so cannot equal a
    // header.
    return end == std::string::npos ? line : line.substr(0, end + 1);
}

}  // namespace

bool appendRunRecord(const std::string& path, const RunRecord& record, std::string& why) {
    // A file of an older layout keeps its lines under its own header.
    const int old = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (old >= 0) {
        struct stat st {};
        const std::string header = runRecordHeader();
        // An empty file is not another layout; it stays in place and receives the header below.
        const bool other = ::fstat(old, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                           firstLineOf(old, header.size() + 1) != header;
        ::close(old);
        if (other) {
            std::string reason;
            const std::string aside = moveAside(path, reason);
            if (aside.empty()) {
                why = "the earlier file, of another layout, could not be moved aside (" + reason + ")";
                return false;
            }
            struct stat still {};
            // If the name still exists after the move it is removed, or the open below would
            // append to the file of the old layout.
            if (::lstat(path.c_str(), &still) == 0) ::unlink(path.c_str());
            std::fprintf(stderr, "%s: the earlier file, of another layout, was moved aside to %s\n", path.c_str(),
                         aside.c_str());
        }
    }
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
    // Header and record go out in one write, and st_size, taken before it, is the length to cut
    // back to if the write is short.
    const std::string text = (st.st_size == 0 ? runRecordHeader() : std::string()) + formatRunRecord(record);
    const ssize_t written = ::write(fd, text.data(), text.size());
    // Saved at once, because ftruncate may overwrite errno before the reason is given.
    const int error = errno;
    if (written != static_cast<ssize_t>(text.size())) {
        // No half line: cut back what reached the file. Should that fail
        // too, the reason given is still the write's.
        if (written > 0) (void)!::ftruncate(fd, st.st_size);
        why = written < 0 ? std::strerror(error) : "the write came up short";
        ::close(fd);
        return false;
    }
    // Some file systems report a failed write only at close, so an error here also counts as a
    // record not appended.
    if (::close(fd) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace npv
