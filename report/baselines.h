// The columns of Baselines.csv, beside Results.csv with --early-start: one
// table, in file order, from which its header line, every row and the
// console line of the baseline are made.
//
// Plain CSV (commas, no blanks), one row an instance, kept by the rules of
// Results.csv (report/results_file.h). "NA" where a value is not to be had:
// the optimal NPV of an instance that failed its memory check, the
// early-start figures of one whose baseline did not fit, the relative gain
// of an early-start NPV of 0, the memory figure of an instance with a PTG
// too wide to code.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace npv {

inline constexpr const char* kBaselinesFileName = "Baselines.csv";

struct BaselineRecord {
    uint16_t instance = 0;
    uint16_t N = 0;  // real activities
    bool optimalShown = false;
    float npvOptimal = 0.0f;  // as Results.csv has it
    bool earlyStartShown = false;
    double npvEarlyStart = 0.0;
    double seconds = 0.0;  // the baseline's check and evaluation
    bool memoryShown = false;
    double memoryMB = 0.0;  // the baseline check's peak

    double gain() const { return static_cast<double>(npvOptimal) - npvEarlyStart; }
};

// How a field is written: a count; a real number in the standard stream's
// default notation (six significant digits, as in Results.csv); or one with
// ten significant digits.
enum class BaselineFormat : uint8_t { Whole, Stream, Precise };

struct BaselineColumn {
    const char* header;
    const char* console;  // its label on the console line, or null
    BaselineFormat format;
    // Whether the record holds the value, and the value.
    bool (*shown)(const BaselineRecord& r);
    double (*value)(const BaselineRecord& r);
};

inline constexpr std::array<BaselineColumn, 8> kBaselineColumns{{
    {"instance", nullptr, BaselineFormat::Whole, [](const BaselineRecord&) { return true; },
     [](const BaselineRecord& r) { return static_cast<double>(r.instance); }},
    {"N", nullptr, BaselineFormat::Whole, [](const BaselineRecord&) { return true; },
     [](const BaselineRecord& r) { return static_cast<double>(r.N); }},
    {"npv_optimal", nullptr, BaselineFormat::Stream, [](const BaselineRecord& r) { return r.optimalShown; },
     [](const BaselineRecord& r) { return static_cast<double>(r.npvOptimal); }},
    {"npv_early_start", "NPV(ES)", BaselineFormat::Precise, [](const BaselineRecord& r) { return r.earlyStartShown; },
     [](const BaselineRecord& r) { return r.npvEarlyStart; }},
    {"gain", "GAIN", BaselineFormat::Precise,
     [](const BaselineRecord& r) { return r.optimalShown && r.earlyStartShown; },
     [](const BaselineRecord& r) { return r.gain(); }},
    {"gain_relative", nullptr, BaselineFormat::Precise,
     [](const BaselineRecord& r) { return r.optimalShown && r.earlyStartShown && r.npvEarlyStart != 0.0; },
     [](const BaselineRecord& r) { return r.gain() / (r.npvEarlyStart < 0.0 ? -r.npvEarlyStart : r.npvEarlyStart); }},
    {"t_early_start_sec", "T_ES(sec)", BaselineFormat::Stream, [](const BaselineRecord& r) { return r.earlyStartShown; },
     [](const BaselineRecord& r) { return r.seconds; }},
    {"mem_early_start_mb", "MEM(MB)(ES)", BaselineFormat::Stream, [](const BaselineRecord& r) { return r.memoryShown; },
     [](const BaselineRecord& r) { return r.memoryMB; }},
}};

// The header line of Baselines.csv, with its line end.
std::string baselinesHeader();
// The row of a record, with its line end.
std::string formatBaselineRow(const BaselineRecord& r);
// "[N][instance]---NPV(ES)[...]---GAIN[...]---T_ES(sec)[...]---MEM(MB)(ES)[...]"
// with two decimals (NA where the row has NA), and a line end.
std::string formatBaselineLine(const BaselineRecord& r);

}  // namespace npv
