#include "reader/instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bits.h"
#include "base/console.h"
#include "base/memory_guard.h"
#include "base/quote.h"
#include "base/stops.h"
#include "driver/batch.h"

namespace npv {

InstanceTables Instance;
double DiscountRate = 0.0;


namespace {

// Values beyond this bound could leave the range of the stored
// single-precision state values: no state is worth more than the sum of the
// magnitudes of all cash flows.
constexpr double kCashFlowMagnitudeBound = 1e30;

[[noreturn]] void refuseFile(const std::string& fileName, const std::string& what) {
    const std::string message = "Invalid instance file " + fileName + ": " + what;
    std::fputs(message.c_str(), Console);
    raiseStop(message);
}

[[noreturn]] void unableToOpen(const std::string& fileName, int error) {
    const std::string message = "Unable to open file " + fileName + ": " + std::strerror(error);
    std::fputs(message.c_str(), Console);
    raiseStop(message);
}

// The shortest text that reads back as `value`.
std::string shownNumber(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc{} ? std::string(text, end) : std::string("?");
}

// Walks the whitespace-separated numbers of an instance file. Every
// malformation stops the run naming the file, so no later phase sees a
// half-read network.
struct InstanceScanner {
    const std::string& text;
    const std::string& fileName;
    size_t pos = 0;

    [[noreturn]] void refuse(const std::string& what) const { refuseFile(fileName, what); }

    // Returns false at the end of the text.
    bool nextToken(std::string& token) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos >= text.size()) return false;
        const size_t start = pos;
        while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        token.assign(text, start, pos - start);
        return true;
    }

    uint32_t readUnsigned(const std::string& what, uint32_t maxValue) {
        std::string token;
        if (!nextToken(token)) refuse("the file ends before " + what);
        uint64_t value = 0;
        for (char c : token) {
            if (c < '0' || c > '9') refuse(what + " is not a whole number: " + quotedForMessage(token));
        }
        for (char c : token) {
            value = value * 10 + static_cast<uint64_t>(c - '0');
            if (value > maxValue) refuse(what + " " + quotedForMessage(token) + " is out of range");
        }
        return static_cast<uint32_t>(value);
    }

    double readReal(const std::string& what) {
        std::string token;
        if (!nextToken(token)) refuse("the file ends before " + what);
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(token.c_str(), &end);
        if (end != token.c_str() + token.size() || !std::isfinite(value))
            refuse(what + " is not a number: " + quotedForMessage(token));
        return value;
    }
};

// Adds a row of zeros to `m`. The two matrices take n^2 / 4 bytes together
// (1 GB at n = 65535), so they grow a row at a time under the memory guard.
void appendRow(ActivityMatrix& m, uint64_t& rowsHeld) {
    m.bits.resize(m.bits.size() + m.words, 0);
    guardTableGrowth(++rowsHeld, "precedence tables");
}

void dumpMatrix(const char* heading, const ActivityMatrix& m, uint32_t n) {
    std::fprintf(Console, "\n");
    std::fprintf(Console, "%s", heading);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) std::fprintf(Console, "%d", m.has(i, j) ? 1 : 0);
        std::fprintf(Console, "\n");
    }
}

// Successors are numbered above their activity, so in descending order
// every successor's row is complete before its predecessors take it: row i
// is {i} united with the rows of i's direct successors. A successor j's row
// has no member below j, so the union starts at j's word.
void closePrecedence(uint32_t n, uint64_t& rowsHeld) {
    const ActivityMatrix& direct = Instance.Precedence;
    ActivityMatrix& closure = Instance.Transitive;
    const uint32_t words = direct.words;
    closure.words = words;
    closure.bits.clear();
    closure.bits.reserve(size_t{n} * words);
    for (uint32_t i = 0; i < n; ++i) appendRow(closure, rowsHeld);
    for (uint32_t i = n; i-- > 0;) {
        uint32_t* row = closure.row(i);
        const uint32_t* successors = direct.row(i);
        for (uint32_t v = i / 32u; v < words; ++v) {
            for (uint32_t rest = successors[v]; rest != 0; rest &= rest - 1u) {
                const uint32_t j = 32u * v + static_cast<uint32_t>(std::countr_zero(rest));
                const uint32_t* other = closure.row(j);
                for (uint32_t w = v; w < words; ++w) row[w] |= other[w];
            }
        }
        closure.add(i, i);
    }
}

// The numbers that the evaluation divides by or adds up. Zero durations
// keep their own stop and are found at the lowest activity first.
void checkNumbers(const std::string& fileName, uint32_t n) {
    Instance.Rate.assign(n, 0.0);
    double rateSum = 0.0;
    for (uint32_t i = 1; i + 1 < n; ++i) {
        const double duration = Instance.Duration[i];
        const std::string what = "the duration of activity " + std::to_string(i + 1) + " is " + shownNumber(duration);
        if (duration == 0.0) raiseStop("Zero activity duration. " + fileName + ": activity " + std::to_string(i + 1));
        if (!(duration > 0.0)) refuseFile(fileName, what + "; a real activity needs a positive duration");
        const double rate = 1.0 / duration;
        if (!std::isfinite(rate)) refuseFile(fileName, what + "; its rate 1/duration is not a finite number");
        rateSum += rate;
        if (!std::isfinite(rateSum))
            refuseFile(fileName, what + "; the rates of the real activities add up beyond every finite number");
        Instance.Rate[i] = rate;
    }
    double magnitude = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        magnitude += std::fabs(Instance.CashFlow[i]);
        if (!(magnitude < kCashFlowMagnitudeBound))
            refuseFile(fileName, "the cash flow of activity " + std::to_string(i + 1) + " is " +
                                     shownNumber(Instance.CashFlow[i]) +
                                     "; the magnitudes of the cash flows must add up to less than 1e30");
    }
}

// The whole content of a regular file. Opened without blocking, so that a
// FIFO is refused rather than waited on.
std::string readRegularFile(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) unableToOpen(fileName, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) unableToOpen(fileName, errno);
    if (!S_ISREG(info.st_mode)) {
        const char* kind = S_ISDIR(info.st_mode)    ? "a directory"
                           : S_ISFIFO(info.st_mode) ? "a FIFO"
                           : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                           : S_ISSOCK(info.st_mode) ? "a socket"
                                                    : "of another kind";
        refuseFile(fileName, std::string("not a regular file (") + kind + ")");
    }
    std::string content;
    content.reserve(static_cast<size_t>(info.st_size));
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            unableToOpen(fileName, errno);
        }
        content.append(block, static_cast<size_t>(got));
    }
    return content;
}

}  // namespace

std::string instanceFileName(uint16_t instanceNumber) {
    return "NETSYN/Pat" + std::to_string(instanceNumber) + ".dat";
}

void parseInstanceText(const std::string& text, const std::string& fileName) {
    InstanceScanner in{text, fileName};
    const uint32_t n = in.readUnsigned("the number of activities", 65535);
    if (n < 3) in.refuse("the number of activities " + std::to_string(n) + " is below 3");

    const uint32_t words = wordsForActivities(n);
    Instance.ActivityCount = static_cast<uint16_t>(n);
    Instance.SuccessorCount.assign(n, 0);
    Instance.Precedence = ActivityMatrix{words, {}};
    Instance.Precedence.bits.reserve(size_t{n} * words);
    Instance.Transitive = ActivityMatrix{};
    Instance.Duration.assign(n, 0.0);
    Instance.CashFlow.assign(n, 0.0);
    Batch.RealActivityCount = static_cast<uint16_t>(n - 2);
    uint64_t rowsHeld = 0;

    std::vector<uint8_t> hasPredecessor(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const std::string who = "activity " + std::to_string(i + 1);
        Instance.Duration[i] = in.readReal("the duration of " + who);
        Instance.CashFlow[i] = in.readReal("the cash flow of " + who);
        appendRow(Instance.Precedence, rowsHeld);
        const uint32_t s = in.readUnsigned("the successor count of " + who, 65535);
        Instance.SuccessorCount[i] = static_cast<uint16_t>(s);
        for (uint32_t t = 0; t < s; ++t) {
            const uint32_t succ = in.readUnsigned("a successor of " + who, 65535);
            if (succ < 1 || succ > n)
                in.refuse("successor " + std::to_string(succ) + " of " + who + " is outside 1.." + std::to_string(n));
            if (succ <= i + 1)
                in.refuse("successor " + std::to_string(succ) + " of " + who + " is not numbered above it");
            Instance.Precedence.add(i, succ - 1);
            hasPredecessor[succ - 1] = 1;
        }
    }
    for (uint32_t i = 1; i < n; ++i) {
        if (!hasPredecessor[i]) in.refuse("activity " + std::to_string(i + 1) + " has no predecessor");
    }
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (Instance.SuccessorCount[i] == 0) in.refuse("activity " + std::to_string(i + 1) + " has no successor");
    }

    if (!Batch.QuietFlag) dumpMatrix("Precedence relationship matrix: \n", Instance.Precedence, n);
    closePrecedence(n, rowsHeld);
    if (!Batch.QuietFlag) dumpMatrix("Transitive relationship matrix: \n", Instance.Transitive, n);

    checkNumbers(fileName, n);
    Instance.WordsPerSet = static_cast<uint16_t>(words);
}

void loadInstanceFile(const std::string& fileName) { parseInstanceText(readRegularFile(fileName), fileName); }

void readInstance() {
    if (!Batch.BatchStarted) {
        std::fprintf(Console, "\n");
        std::fprintf(Console, "Batch PROBNK 10-120 activities \n");
        Batch.BatchStarted = true;
        Batch.InstanceNumber = 1;
        DiscountRate = 0.04;
        Batch.InstanceNumber = askFirstInstance();
    } else {
        if (Batch.InstanceNumber >= Batch.LastInstance) raiseEndOfBatch();
        Batch.InstanceNumber = static_cast<uint16_t>(Batch.InstanceNumber + 1);
    }
    loadInstanceFile(instanceFileName(Batch.InstanceNumber));
}

}  // namespace npv
