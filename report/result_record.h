// The result record of one instance: every figure of its console block and
// of its Results.csv row (report/result_columns.h says which goes where).
#pragma once

#include <cstdint>

namespace npv {

// Instances of at most this many real activities have the enumeration's
// fields (ENU); no enumeration is run, so they hold 0.
inline constexpr uint16_t kEnumeratedActivities = 10;

struct ResultRecord {
    uint16_t N = 0;  // real activities
    uint16_t instance = 0;
    uint64_t ptgs = 0;
    uint64_t combos = 0;
    uint64_t links = 0;
    uint16_t doubles = 0;
    uint16_t mpa = 0;
    double apa = 0.0;
    // MB figures and times are those of the format: single precision.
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

    bool enumerated() const { return N <= kEnumeratedActivities; }
};

}  // namespace npv
