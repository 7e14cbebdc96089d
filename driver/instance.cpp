/*
 * Reads one project instance from text into the global Instance tables, refusing malformed input,
 * then derives the transitive closure and the activity rates. readInstance picks the number and
 * passes the file name to loadInstanceFile, which hands the whole content to parseInstanceText.
 * Instance and Batch are shared globals overwritten in place, so a stop part way through leaves
 * them partly filled. The closure depends on the numbering rule enforced while the successors are
 * read.
 */
#include "driver/instance.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "driver/batch.h"
#include "driver/bits.h"

namespace npv {

InstanceTables Instance;
double DiscountRate = 0.0;


namespace {

// Walks the whitespace-separated numbers of an instance file. Every
// malformation stops the run naming the file, so no later phase sees a
// half-read network.
struct InstanceScanner {
    const std::string& text;
    const std::string& fileName;
    size_t pos = 0;

    [[noreturn]] void refuse(const std::string& what) const {
        const std::string message = "Invalid instance file " + fileName + ": " + what;
        std::fputs(message.c_str(), Console);
        raiseStop(message);
    }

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
            if (c < '0' || c > '9') refuse(what + " is not a whole number: \"" + token + "\"");
            value = value * 10 + static_cast<uint64_t>(c - '0');
            // Checked after every digit, so the 64-bit value cannot wrap, however long the token
            // is.
            if (value > maxValue) refuse(what + " " + token + " is out of range");
        }
        return static_cast<uint32_t>(value);
    }

    double readReal(const std::string& what) {
        std::string token;
        if (!nextToken(token)) refuse("the file ends before " + what);
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(token.c_str(), &end);
        // strtod must consume the whole token, so 3.5x is refused; the finite test also turns away
        // inf, nan and values that overflow.
        if (end != token.c_str() + token.size() || !std::isfinite(value))
            refuse(what + " is not a number: \"" + token + "\"");
        return value;
    }
};

void dumpMatrix(const char* heading, const std::vector<std::vector<uint8_t>>& m) {
    std::fprintf(Console, "\n");
    std::fprintf(Console, "%s", heading);
    for (const auto& row : m) {
        for (uint8_t v : row) std::fprintf(Console, "%d", v);
        std::fprintf(Console, "\n");
    }
}

}  // namespace

std::string instanceFileName(uint16_t instanceNumber) {
    return "NETSYN/Pat" + std::to_string(instanceNumber) + ".dat";
}

void parseInstanceText(const std::string& text, const std::string& fileName) {
    InstanceScanner in{text, fileName};
    const uint32_t n = in.readUnsigned("the number of activities", 65535);
    // Two dummies and at least one real activity, which also keeps n - 2 positive below.
    if (n < 3) in.refuse("the number of activities " + std::to_string(n) + " is below 3");

    Instance.ActivityCount = static_cast<uint16_t>(n);
    Instance.SuccessorCount.assign(n, 0);
    Instance.Precedence.assign(n, {});
    Instance.Transitive.assign(n, {});
    Instance.Duration.assign(n, 0.0);
    Instance.CashFlow.assign(n, 0.0);
    Batch.RealActivityCount = static_cast<uint16_t>(n - 2);

    std::vector<uint8_t> hasPredecessor(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const std::string who = "activity " + std::to_string(i + 1);
        Instance.Duration[i] = in.readReal("the duration of " + who);
        Instance.CashFlow[i] = in.readReal("the cash flow of " + who);
        Instance.Precedence[i].assign(n, 0);
        Instance.Transitive[i].assign(n, 0);
        const uint32_t s = in.readUnsigned("the successor count of " + who, 65535);
        // Kept as read: a successor listed twice counts twice but sets one matrix cell.
        Instance.SuccessorCount[i] = static_cast<uint16_t>(s);
        for (uint32_t t = 0; t < s; ++t) {
            const uint32_t succ = in.readUnsigned("a successor of " + who, 65535);
            if (succ < 1 || succ > n)
                in.refuse("successor " + std::to_string(succ) + " of " + who + " is outside 1.." + std::to_string(n));
            // i is zero-based and succ one-based, so activity 3 (i = 2) needs a successor of 4 or
            // more. This rules out cycles and makes a single closure pass enough.
            if (succ <= i + 1)
                in.refuse("successor " + std::to_string(succ) + " of " + who + " is not numbered above it");
            Instance.Precedence[i][succ - 1] = 1;
            Instance.Transitive[i][succ - 1] = 1;
            hasPredecessor[succ - 1] = 1;
        }
    }
    // With the numbering rule, these two checks leave activity 1 as the sole start and activity n
    // as the sole end.
    for (uint32_t i = 1; i < n; ++i) {
        if (!hasPredecessor[i]) in.refuse("activity " + std::to_string(i + 1) + " has no predecessor");
    }
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (Instance.SuccessorCount[i] == 0) in.refuse("activity " + std::to_string(i + 1) + " has no successor");
    }

    if (!Batch.QuietFlag) dumpMatrix("Precedence relationship matrix: \n", Instance.Precedence);

    // One ascending pass closes every row: successors are numbered above
    // their activity, so row j is complete before row i merges it.
    for (uint32_t i = 0; i < n; ++i) {
        std::vector<uint8_t>& row = Instance.Transitive[i];
        for (uint32_t j = 0; j < n; ++j) {
            // Bits merged from row j all lie above j, so this same scan reaches them later. For
            // the chain 1-2-3-4, row 0 starts with column 1, gains column 2 from row 1, then
            // column 3 from row 2.
            if (row[j] == 1) {
                const std::vector<uint8_t>& other = Instance.Transitive[j];
                for (uint32_t k = 0; k < n; ++k) row[k] |= other[k];
            }
        }
        row[i] = 1;
    }

    if (!Batch.QuietFlag) dumpMatrix("Transitive relationship matrix: \n", Instance.Transitive);

    Instance.Rate.assign(n, 0.0);
    // The first and last activities are dummies: they keep rate 0 and may have duration 0. A
    // duration of 4 gives rate 0.25.
    for (uint32_t i = 1; i + 1 < n; ++i) {
        if (Instance.Duration[i] == 0.0) raiseStop("Zero activity duration.");
        Instance.Rate[i] = 1.0 / Instance.Duration[i];
    }
    Instance.WordsPerSet = static_cast<uint16_t>(wordsForActivities(n));
}

void loadInstanceFile(const std::string& fileName) {
    std::ifstream file(fileName);
    if (!file) {
        std::fprintf(Console, "Unable to open file");
        raiseStop("Unable to open file");
    }
    std::ostringstream content;
    content << file.rdbuf();
    file.close();
    parseInstanceText(content.str(), fileName);
}

// The first call asks for the starting number and sets the discount rate; later calls step by one.
void readInstance() {
    if (!Batch.BatchStarted) {
        std::fprintf(Console, "\n");
        std::fprintf(Console, "Batch PROBNK 10-120 activities \n");
        Batch.BatchStarted = true;
        Batch.InstanceNumber = 1;
        DiscountRate = 0.04;
        Batch.InstanceNumber = askFirstInstance();
    } else {
        // Compared before the increment: with LastInstance 1050, the call after instance 1050 ends
        // the batch instead of moving to 1051.
        if (Batch.InstanceNumber >= Batch.LastInstance) raiseEndOfBatch();
        Batch.InstanceNumber = static_cast<uint16_t>(Batch.InstanceNumber + 1);
    }
    loadInstanceFile(instanceFileName(Batch.InstanceNumber));
}

}  // namespace npv
