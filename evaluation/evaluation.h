// Expected-NPV evaluation (npveval only).
#pragma once

#include <cstdint>
#include <vector>

namespace npv {

// Entries per chunk of a state table.
inline constexpr uint32_t kChunkEntries = 65535;
inline constexpr double kNoOptionValue = -999999999.0;

// The largest PTG whose ternary state codes fit in 32 bits.
inline constexpr uint32_t kMaxCodableActivities = 20;

// Computes ExpectedNpv (report/report.h) by the backward dynamic programme.
void evaluateExpectedNpv();

}  // namespace npv
