#include "driver/dialogue.h"

#include <unistd.h>

#include <cctype>

#include "base/console.h"
#include "base/quote.h"
#include "base/stops.h"

namespace npv {

namespace {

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

}  // namespace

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
            message += ", not " + quotedForMessage(word.head, word.length);
        }
        if (!terminal || !word.found) throw RunStop{message, kExitUsage};
        std::fprintf(stderr, "%s\n", message.c_str());
        // What else was typed on the refused line is not an answer.
        for (int c = word.delimiter; c != '\n' && c != EOF;) c = std::getc(in);
    }
}

uint16_t openBatch() {
    std::fprintf(Console, "\n");
    std::fprintf(Console, "Batch PROBNK 10-120 activities \n");
    return askFirstInstance();
}

uint16_t askFirstInstance() { return static_cast<uint16_t>(askQuestion(kFirstInstanceQuestion, ConsoleInput)); }

}  // namespace npv
