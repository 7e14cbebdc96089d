// Action model: regular actions (activity classes with one predecessor set)
// and merge actions (unions of predecessor sets of classes sharing one).
#pragma once

#include <cstdint>

#include "base/bits.h"

namespace npv {

inline constexpr uint32_t kMaxMergeCandidates = 65535;

struct ActionModel {
    uint16_t RegularActionCount = 0;  // R
    uint16_t MergeActionCount = 0;    // M
    // Word-major set tables: [w][action].
    WordMajorTable RegActionPreds;   // common direct-predecessor set of the class
    WordMajorTable RegActionLib;     // the activities of the class
    WordMajorTable RegActionPreds2;  // union of pred(q) over q in RegActionPreds
    WordMajorTable MrgActionPreds;   // union of the predecessor sets merged
    WordMajorTable MrgActionPreds2;  // union of pred(q) over q in MrgActionPreds
};

extern ActionModel Actions;

// Reads Instance.Precedence; fills Actions; writes the action trace when
// Batch.QuietFlag is false.
void buildActions();

}  // namespace npv
