// The two console questions: each answer is one whitespace-separated word
// that must be a whole number in the range of its field.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace npv {

struct Question {
    const char* prompt;    // written to the console before each asking
    const char* subject;   // names the answer in a refusal
    const char* expected;  // what the answer must be, for the refusal
    uint64_t maxValue;
};

inline constexpr Question kMemoryQuestion{
    "Please indicate the maximum of system memory (in MB) available for processing:\n", "The memory limit",
    "a whole number of MB from 0 to 2147483647", 2147483647};
inline constexpr Question kFirstInstanceQuestion{"Choose NETSYN instance (1-1050)", "The first instance",
                                                 "a whole number from 0 to 65535", 65535};

// Writes the question and returns the answer read from `in`. A refused
// answer is asked again when `in` is a terminal; otherwise (a pipe, a file,
// or the input ended) it raises a stop of status kExitUsage that quotes it,
// before anything else of the batch happens.
uint64_t askQuestion(const Question& question, std::FILE* in);

// Opens the batch on the console: the banner, then the first-instance
// question; returns the answer.
uint16_t openBatch();

// Asks for the first instance of the batch.
uint16_t askFirstInstance();

}  // namespace npv
