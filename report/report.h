// Results reporting: the console block and the Results.csv row.
#pragma once

#include <cstdint>
#include <string>

namespace npv {

// Set by the NPV evaluation of npveval; stays 0 in netprofile.
extern float ExpectedNpv;

inline constexpr const char* kResultsFileName = "Results.csv";

// The result record of one instance.
struct ResultRecord {
    uint16_t N = 0;
    uint16_t instance = 0;
    uint64_t ptgs = 0;
    uint64_t combos = 0;
    uint64_t links = 0;
    uint16_t doubles = 0;
    uint16_t mpa = 0;
    double apa = 0.0;
    float memMB = 0.0f;
    float memEffMB = 0.0f;
    double memAvgMB = 0.0;
    uint32_t mptg = 0;
    double aptg = 0.0;
    float udcSeconds = 0.0f;
    float npvSeconds = 0.0f;
    bool memoryFits = false;
    float npv = 0.0f;
    float enu = 0.0f;
    float enuSeconds = 0.0f;
};

std::string formatConsoleBlock(const ResultRecord& r);
std::string formatCsvRow(const ResultRecord& r);
std::string csvHeader();

// Derives the record from the phases' tables, writes the console block and
// appends the row (recreating the file with its header for instance 1).
void reportResults();

}  // namespace npv
