#include "driver/dialogue.h"

#include <unistd.h>

#include <cctype>

#include "driver/batch.h"

namespace npv {

namespace {

constexpr size_t kQuotedBytes = 40;

// One word of the answers: its first bytes for the message, its length,
// and its value while it is all digits and within range.
struct AnswerWord {
    bool found = false;  // false: the input ended first
    std::string head;
    uint64_t length = 0;
    bool wholeNumber = true;
    uint64_t value = 0;
    int delimiter = EOF;  // the byte that ended the word
};

AnswerWord readWord(std::FILE* in, uint64_t maxValue) {
    AnswerWord word;
    int c = std::getc(in);
    while (c != EOF && std::isspace(c)) c = std::getc(in);
    for (; c != EOF && !std::isspace(c); c = std::getc(in)) {
        word.found = true;
        if (word.head.size() < kQuotedBytes) word.head.push_back(static_cast<char>(c));
        ++word.length;
        if (c < '0' || c > '9') {
            word.wholeNumber = false;
        } else if (word.wholeNumber) {
            // Saturates one above the maximum, so a long run of digits
            // cannot wrap round into range.
            word.value = word.value * 10 + static_cast<uint64_t>(c - '0');
            if (word.value > maxValue) word.value = maxValue + 1;
        }
    }
    word.delimiter = c;
    return word;
}

// `shown` quoted, then the length of the whole when it was cut.
std::string quoted(std::string_view shown, uint64_t wholeLength) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char byte : shown) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    out += '"';
    if (shown.size() < wholeLength) out += "... (" + std::to_string(wholeLength) + " bytes)";
    return out;
}

}  // namespace

std::string quotedForMessage(std::string_view token) { return quoted(token.substr(0, kQuotedBytes), token.size()); }

uint64_t askQuestion(const Question& question, std::FILE* in) {
    const bool terminal = ::isatty(::fileno(in)) == 1;
    for (;;) {
        std::fputs(question.prompt, Console);
        std::fflush(Console);
        const AnswerWord word = readWord(in, question.maxValue);
        if (word.found && word.wholeNumber && word.value <= question.maxValue) return word.value;

        std::string message = std::string(question.subject) + " must be " + question.expected;
        if (!word.found) {
            message += "; the input ended before an answer";
        } else {
            message += ", not " + quoted(word.head, word.length);
        }
        if (!terminal || !word.found) throw RunStop{message, kExitUsage};
        std::fprintf(stderr, "%s\n", message.c_str());
        // What else was typed on the refused line is not an answer.
        for (int c = word.delimiter; c != '\n' && c != EOF;) c = std::getc(in);
    }
}

uint16_t askFirstInstance() { return static_cast<uint16_t>(askQuestion(kFirstInstanceQuestion, ConsoleInput)); }

}  // namespace npv
