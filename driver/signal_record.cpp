#include "driver/signal_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

namespace npv {

namespace {

// The line in three parts around its end time and its exit status.
struct PreparedLine {
    char head[64];    // "<start>\t"
    char middle[1024];  // "\t<program> ... <host>\t"
    char tail[512];   // "\t<rows>\t<instances>\t<digest>\n"
};

// Signal state is the process's, as its handlers are. Two lines, so that
// a signal during a preparation finds the one ready before it.
PreparedLine Lines[2];
std::atomic<int> ReadyLine{-1};
std::atomic<bool> Armed{false};
char Header[512];
char RecordPath[64];

size_t append(char* out, size_t at, size_t size, const char* text) {
    const size_t length = std::strlen(text);
    if (at + length >= size) return at;
    std::memcpy(out + at, text, length);
    return at + length;
}

// Digits of `value` at `out`, for a handler; returns their count.
size_t digits(char* out, long long value, int width) {
    char reversed[24];
    size_t n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 || static_cast<int>(n) < width);
    for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

// "2026-12-18T23:05:09Z" of seconds since the epoch, without the C
// library's time functions (a handler may not call them).
size_t utcStamp(char* out, long long seconds) {
    const long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const long long inDay = seconds - days * 86400;
    // Days to a civil date, the proleptic Gregorian calendar.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    size_t n = digits(out, year, 4);
    out[n++] = '-';
    n += digits(out + n, month, 2);
    out[n++] = '-';
    n += digits(out + n, day, 2);
    out[n++] = 'T';
    n += digits(out + n, inDay / 3600, 2);
    out[n++] = ':';
    n += digits(out + n, inDay / 60 % 60, 2);
    out[n++] = ':';
    n += digits(out + n, inDay % 60, 2);
    out[n++] = 'Z';
    return n;
}

extern "C" void appendRecordAndResignal(int signal) {
    const int ready = ReadyLine.load();
    if (Armed.exchange(false) && ready >= 0) {
        const PreparedLine& line = Lines[ready];
        char text[sizeof(PreparedLine) + 64];
        size_t n = append(text, 0, sizeof text, line.head);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        n += utcStamp(text + n, now.tv_sec);
        n = append(text, n, sizeof text, line.middle);
        n += digits(text + n, 128 + signal, 1);
        n = append(text, n, sizeof text, line.tail);
        const int fd = ::open(RecordPath, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                const size_t headerSize = std::strlen(Header);
                char first[sizeof Header];
                const bool fresh = st.st_size == 0;
                // A file of another layout is moved aside by the next run
                // that ends as it should; a line is not put under its header.
                const bool sameLayout =
                    fresh || (::pread(fd, first, headerSize, 0) == static_cast<ssize_t>(headerSize) &&
                              std::memcmp(first, Header, headerSize) == 0);
                if (fresh) (void)!::write(fd, Header, headerSize);
                if (sameLayout) (void)!::write(fd, text, n);
            }
            ::close(fd);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool copyInto(char* out, size_t size, const std::string& text) {
    if (text.size() >= size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void armSignalRecord() {
    copyInto(Header, sizeof Header, runRecordHeader());
    copyInto(RecordPath, sizeof RecordPath, kRunRecordFileName);
    struct sigaction action {};
    action.sa_handler = appendRecordAndResignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
    Armed = true;
}

void prepareSignalRecord(const RunRecord& record) {
    // The line as the run would write it, cut at its end time and its exit
    // status: fields 2 and 11.
    const std::string line = formatRunRecord(record);
    size_t cut[12];
    size_t tabs = 0;
    for (size_t i = 0; i < line.size() && tabs < 12; ++i)
        if (line[i] == '\t') cut[tabs++] = i;
    if (tabs < 12) return;
    const int next = ReadyLine.load() == 0 ? 1 : 0;
    PreparedLine& out = Lines[next];
    const bool fits = copyInto(out.head, sizeof out.head, line.substr(0, cut[0] + 1)) &&
                      copyInto(out.middle, sizeof out.middle, line.substr(cut[1], cut[9] - cut[1] + 1)) &&
                      copyInto(out.tail, sizeof out.tail, line.substr(cut[10]));
    if (fits) ReadyLine = next;
}

void disarmSignalRecord() { Armed = false; }

}  // namespace npv
