#include "reader/instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bits.h"
#include "base/console.h"
#include "base/memory_guard.h"
#include "base/sha256.h"
#include "base/quote.h"
#include "base/stops.h"

namespace npv {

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

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The whitespace-separated tokens of an instance, read a block at a time
// from a file, or from text already in memory. A token is kept up to
// kLongestToken + 1 bytes and no further, so an endless token costs no more
// than a short one: the caller refuses it at once.
struct TokenStream {
    int fd = -1;  // the file read; -1 for text in memory
    const std::string& source;
    const char* data = nullptr;  // the bytes at hand are data[pos, end)
    size_t pos = 0;
    size_t end = 0;
    std::vector<char> block;
    std::string token;
    Sha256 digest;  // of the file's bytes as they are read

    explicit TokenStream(const std::string& name) : source(name) { token.reserve(kLongestToken + 1); }
    TokenStream(const TokenStream&) = delete;
    TokenStream& operator=(const TokenStream&) = delete;
    ~TokenStream() {
        if (fd >= 0) ::close(fd);
    }

    bool refill() {
        if (fd < 0) return false;
        for (;;) {
            const ssize_t got = ::read(fd, block.data(), block.size());
            if (got > 0) {
                digest.add(block.data(), static_cast<size_t>(got));
                data = block.data();
                pos = 0;
                end = static_cast<size_t>(got);
                return true;
            }
            if (got == 0) return false;
            if (errno != EINTR) unableToOpen(source, errno);
        }
    }

    // Moves to the next token; false at the end of the input.
    bool next() {
        token.clear();
        for (;;) {
            while (pos < end && isSpace(data[pos])) ++pos;
            if (pos < end) break;
            if (!refill()) return false;
        }
        for (;;) {
            const size_t start = pos;
            while (pos < end && !isSpace(data[pos])) ++pos;
            token.append(data + start, std::min(pos - start, kLongestToken + 1 - token.size()));
            if (overlong() || pos < end || !refill()) return true;
        }
    }

    bool overlong() const { return token.size() > kLongestToken; }
};

// What a number of the file is, named only when a message needs it: a
// string per number would cost more than reading it.
struct Field {
    const char* name;       // "the duration of", or the whole name when activity is 0
    uint32_t activity = 0;  // 1-based

    std::string text() const {
        return activity == 0 ? std::string(name) : std::string(name) + " activity " + std::to_string(activity);
    }
};

// Walks the numbers of an instance file. Every malformation stops the run
// naming the file, so no later phase sees a half-read network.
struct InstanceScanner {
    TokenStream& in;
    const std::string& fileName;

    [[noreturn]] void refuse(const std::string& what) const { refuseFile(fileName, what); }

    // The current token for a message. Of one cut short only the head is
    // known, and that it is longer than any number.
    std::string quoted() const {
        if (!in.overlong()) return quotedForMessage(in.token);
        return quotedForMessage(std::string_view(in.token).substr(0, kQuotedBytes), kQuotedBytes) +
               "... (more than " + std::to_string(kLongestToken) + " bytes)";
    }

    uint32_t readUnsigned(const Field& field, uint32_t maxValue) {
        if (!in.next()) refuse("the file ends before " + field.text());
        for (char c : in.token) {
            if (c < '0' || c > '9') refuse(field.text() + " is not a whole number: " + quoted());
        }
        if (in.overlong()) refuse(field.text() + " " + quoted() + " is out of range");
        uint64_t value = 0;
        for (char c : in.token) {
            value = value * 10 + static_cast<uint64_t>(c - '0');
            if (value > maxValue) refuse(field.text() + " " + quoted() + " is out of range");
        }
        return static_cast<uint32_t>(value);
    }

    double readReal(const Field& field) {
        if (!in.next()) refuse("the file ends before " + field.text());
        if (in.overlong()) refuse(field.text() + " is not a number: " + quoted());
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(in.token.c_str(), &end);
        if (end != in.token.c_str() + in.token.size() || !std::isfinite(value))
            refuse(field.text() + " is not a number: " + quoted());
        return value;
    }
};

// Adds a row of zeros to `m`. The two matrices take n^2 / 4 bytes together
// (1 GB at n = 65535), so they grow a row at a time under the memory guard.
struct RowsHeld {
    MemoryGuard guard;
    uint64_t count = 0;
};

void appendRow(ActivityMatrix& m, RowsHeld& rowsHeld) {
    m.bits.resize(m.bits.size() + m.words, 0);
    rowsHeld.guard.checkGrowth(++rowsHeld.count, "precedence tables");
}

void dumpMatrix(const char* heading, const ActivityMatrix& m, uint32_t n) {
    std::fprintf(Console, "\n");
    std::fprintf(Console, "%s", heading);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) std::fprintf(Console, "%d", m.has(i, j) ? 1 : 0);
        std::fprintf(Console, "\n");
    }
}

// Builds the closure and drops the implied arcs in one pass. Successors are
// numbered above their activity, so in descending order every successor's
// row is complete before its predecessors take it: row i is {i} united
// with the rows of i's direct successors. Taken in ascending order, a
// successor j that the rows already united reach follows from a lower
// successor, the only kind that can reach it, and is dropped without its
// union; every other one is kept. What stays is the transitive reduction,
// and the work is one union per kept arc. A successor j's row has no member
// below j, so the union starts at j's word.
void closeAndReduce(ProjectInstance& instance, RowsHeld& rowsHeld) {
    ActivityMatrix& direct = instance.Precedence;
    ActivityMatrix& closure = instance.Transitive;
    const uint32_t n = instance.ActivityCount;
    const uint32_t words = direct.words;
    closure.words = words;
    closure.bits.clear();
    closure.bits.reserve(size_t{n} * words);
    for (uint32_t i = 0; i < n; ++i) appendRow(closure, rowsHeld);
    for (uint32_t i = n; i-- > 0;) {
        uint32_t* row = closure.row(i);
        uint32_t* successors = direct.row(i);
        for (uint32_t v = i / 32u; v < words; ++v) {
            for (uint32_t rest = successors[v]; rest != 0; rest &= rest - 1u) {
                const uint32_t bit = rest & (~rest + 1u);
                if ((row[v] & bit) != 0) {
                    successors[v] &= ~bit;
                    continue;
                }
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
void checkNumbers(ProjectInstance& instance, const std::string& fileName) {
    const uint32_t n = instance.ActivityCount;
    instance.Rate.assign(n, 0.0);
    double rateSum = 0.0;
    for (uint32_t i = 1; i + 1 < n; ++i) {
        const double duration = instance.Duration[i];
        const std::string what = "the duration of activity " + std::to_string(i + 1) + " is " + shownNumber(duration);
        if (duration == 0.0) raiseStop("Zero activity duration. " + fileName + ": activity " + std::to_string(i + 1));
        if (!(duration > 0.0)) refuseFile(fileName, what + "; a real activity needs a positive duration");
        const double rate = 1.0 / duration;
        if (!std::isfinite(rate)) refuseFile(fileName, what + "; its rate 1/duration is not a finite number");
        rateSum += rate;
        if (!std::isfinite(rateSum))
            refuseFile(fileName, what + "; the rates of the real activities add up beyond every finite number");
        instance.Rate[i] = rate;
    }
    double magnitude = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        magnitude += std::fabs(instance.CashFlow[i]);
        if (!(magnitude < kCashFlowMagnitudeBound))
            refuseFile(fileName, "the cash flow of activity " + std::to_string(i + 1) + " is " +
                                     shownNumber(instance.CashFlow[i]) +
                                     "; the magnitudes of the cash flows must add up to less than 1e30");
    }
}

ProjectInstance parseInstance(TokenStream& tokens, const std::string& fileName, const MemoryGuard& guard) {
    InstanceScanner in{tokens, fileName};
    const uint32_t n = in.readUnsigned({"the number of activities"}, 65535);
    if (n < 3) in.refuse("the number of activities " + std::to_string(n) + " is below 3");

    ProjectInstance instance;
    const uint32_t words = wordsForActivities(n);
    instance.ActivityCount = static_cast<uint16_t>(n);
    instance.SuccessorCount.assign(n, 0);
    instance.Precedence = ActivityMatrix{words, {}};
    instance.Precedence.bits.reserve(size_t{n} * words);
    instance.Duration.assign(n, 0.0);
    instance.CashFlow.assign(n, 0.0);
    RowsHeld rowsHeld{guard, 0};

    std::vector<uint8_t> hasPredecessor(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t activity = i + 1;
        instance.Duration[i] = in.readReal({"the duration of", activity});
        instance.CashFlow[i] = in.readReal({"the cash flow of", activity});
        appendRow(instance.Precedence, rowsHeld);
        const uint32_t s = in.readUnsigned({"the successor count of", activity}, 65535);
        instance.SuccessorCount[i] = static_cast<uint16_t>(s);
        for (uint32_t t = 0; t < s; ++t) {
            const uint32_t succ = in.readUnsigned({"a successor of", activity}, 65535);
            if (succ < 1 || succ > n || succ <= activity) {
                const std::string head = "successor " + std::to_string(succ) + " of activity " + std::to_string(activity);
                if (succ < 1 || succ > n) in.refuse(head + " is outside 1.." + std::to_string(n));
                in.refuse(head + " is not numbered above it");
            }
            instance.Precedence.add(i, succ - 1);
            hasPredecessor[succ - 1] = 1;
        }
    }
    for (uint32_t i = 1; i < n; ++i) {
        if (!hasPredecessor[i]) in.refuse("activity " + std::to_string(i + 1) + " has no predecessor");
    }
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (instance.SuccessorCount[i] == 0) in.refuse("activity " + std::to_string(i + 1) + " has no successor");
    }

    closeAndReduce(instance, rowsHeld);
    checkNumbers(instance, fileName);
    instance.WordsPerSet = static_cast<uint16_t>(words);
    return instance;
}

[[noreturn]] void refuseKind(const std::string& fileName, mode_t mode) {
    const char* kind = S_ISDIR(mode)                    ? "a directory"
                       : S_ISFIFO(mode)                 ? "a FIFO"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode)                 ? "a socket"
                                                        : "of another kind";
    refuseFile(fileName, std::string("not a regular file (") + kind + ")");
}

}  // namespace

std::string instanceFileName(uint16_t instanceNumber) {
    return "NETSYN/Pat" + std::to_string(instanceNumber) + ".dat";
}

// Opened without blocking, so that a FIFO is refused rather than waited
// on. What is not a regular file is refused by its kind whether or not it
// opens: a socket does not, a device without its driver neither.
ProjectInstance readInstanceFile(const std::string& path, const MemoryGuard& guard) {
    TokenStream tokens(path);
    tokens.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (tokens.fd < 0) {
        const int error = errno;
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) refuseKind(path, info.st_mode);
        unableToOpen(path, error);
    }
    if (::fstat(tokens.fd, &info) != 0) unableToOpen(path, errno);
    if (!S_ISREG(info.st_mode)) refuseKind(path, info.st_mode);
    ::posix_fadvise(tokens.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    tokens.block.resize(size_t{1} << 16);
    ProjectInstance instance = parseInstance(tokens, path, guard);
    // The digest covers every byte, those after the last number too.
    while (tokens.refill()) {
    }
    instance.FileDigest = tokens.digest.digest();
    return instance;
}

ProjectInstance parseInstanceText(std::string_view text, const std::string& label, const MemoryGuard& guard) {
    TokenStream tokens(label);
    tokens.data = text.data();
    tokens.end = text.size();
    return parseInstance(tokens, label, guard);
}

void writeInstanceTrace(const ProjectInstance& instance) {
    dumpMatrix("Precedence relationship matrix: \n", instance.Precedence, instance.ActivityCount);
    dumpMatrix("Transitive relationship matrix: \n", instance.Transitive, instance.ActivityCount);
}

}  // namespace npv
