// The columns of Results.csv: one table, in file order, from which the
// header line, every row, the field count and the console block are made.
// A new column is one entry here and the record's field it is read from.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "report/result_record.h"

namespace npv {

inline constexpr const char* kResultsFileName = "Results.csv";

// A field's value: a count, printed as a whole number, or a real number,
// printed in the standard stream's default notation in the file and with
// two decimals on the console.
struct ResultValue {
    bool whole = true;
    uint64_t count = 0;
    double real = 0.0;
};

inline constexpr ResultValue countValue(uint64_t n) { return {true, n, 0.0}; }
inline constexpr ResultValue realValue(double x) { return {false, 0, x}; }

// When a field holds its value rather than "NA".
enum class Shown : uint8_t {
    Always,
    WhenEvaluated,   // the instance passed the memory check
    WhenEnumerated,  // an instance of at most kEnumeratedActivities real activities
};

struct ResultColumn {
    const char* header;   // its name in the header line
    const char* console;  // its label on the console, or null where it has none
    Shown shown;
    ResultValue (*value)(const ResultRecord& r);
    // The format writes a blank before this field's comma.
    bool blankBeforeComma = false;
};

inline constexpr std::array<ResultColumn, 19> kResultColumns{{
    {"N", nullptr, Shown::Always, [](const ResultRecord& r) { return countValue(r.N); }},
    {"INSTANCE", nullptr, Shown::Always, [](const ResultRecord& r) { return countValue(r.instance); }},
    {"# UDC", "PTGs", Shown::Always, [](const ResultRecord& r) { return countValue(r.ptgs); }},
    {"# COMBINATIONS", "COMBOs", Shown::Always, [](const ResultRecord& r) { return countValue(r.combos); }},
    {"# OUTGOING LINKS", "LINKS", Shown::Always, [](const ResultRecord& r) { return countValue(r.links); }},
    {"MAX # PARALLEL ACTIVITIES", "MPA", Shown::Always, [](const ResultRecord& r) { return countValue(r.mpa); }},
    {"AVG # PARALLEL ACTIVITIES", "APA", Shown::Always, [](const ResultRecord& r) { return realValue(r.apa); }},
    {"# DOUBLE LINKS", "DOUBLES", Shown::Always, [](const ResultRecord& r) { return countValue(r.doubles); }},
    {"NPV", "NPV", Shown::WhenEvaluated, [](const ResultRecord& r) { return realValue(r.npv); }},
    {"MAX MEMORY (ABSOLUTE)", "MEM(MB)", Shown::Always, [](const ResultRecord& r) { return realValue(r.memMB); }},
    {"MAX MEMORY (1)", "MEM(MB)(EFF)", Shown::Always, [](const ResultRecord& r) { return realValue(r.memEffMB); }},
    {"MAX MEMORY (2)", nullptr, Shown::Always, [](const ResultRecord& r) { return realValue(r.memEffMB); }, true},
    {"AVG MEMORY", "MEM(MB)(AVG)", Shown::Always, [](const ResultRecord& r) { return realValue(r.memAvgMB); }},
    {"MAX # UDC IN MEMORY", "MPTG", Shown::Always, [](const ResultRecord& r) { return countValue(r.mptg); }},
    {"AVG # UDC IN MEMORY", "APTG", Shown::Always, [](const ResultRecord& r) { return realValue(r.aptg); }},
    {"UDC CPU TIME", "T_UDC(sec)", Shown::Always, [](const ResultRecord& r) { return realValue(r.udcSeconds); }},
    {"NPV CPU TIME", "T_NPV(sec)", Shown::WhenEvaluated,
     [](const ResultRecord& r) { return realValue(r.npvSeconds); }},
    {"NPV (ENU)", "ENU", Shown::WhenEnumerated, [](const ResultRecord& r) { return realValue(r.enu); }},
    {"CPU TIME (ENU)", "TIME(sec)", Shown::WhenEnumerated,
     [](const ResultRecord& r) { return realValue(r.enuSeconds); }},
}};

// Fields of the header and of every row.
inline constexpr uint32_t kResultsFieldCount = kResultColumns.size();

// The header line of Results.csv, with its line end.
std::string csvHeader();
// The row of a record, with its line end.
std::string formatCsvRow(const ResultRecord& r);
// The console block of a record: the network line, the NPV line (or the
// memory line of an instance that was not evaluated) and, for an
// enumerated instance, the enumeration line.
std::string formatConsoleBlock(const ResultRecord& r);

}  // namespace npv
