// The early-start baseline: the expected NPV of the policy that starts every
// idle activity at once, by the optimal evaluation's backward recursion with
// that decision fixed.
//
// Under early start no state keeps an idle activity past its decision: in
// block f (state_layout.h) only the state with every non-finished position
// Active is ever waited in. So a PTG holds one value a finished pattern, and
// the value of pattern f is the waiting value from that state, where a
// completion into a target PTG also pays, undiscounted, the cash flows of
// the target's new activities (they start the moment they are entered).
// Values are stored as floats, the arithmetic is double, as in the optimal
// evaluation; the project's value (the depth-1 PTG, every activity started
// at time 0) is kept in double.
//
// Memory: a PTG's table is held from its evaluation until its last referrer
// is done (countDownTargets, as in the optimal evaluation). It is the index
// of the optimal layout (4 bytes a finishable pattern) and a float a
// pattern that is admissible; the check counts every indexed pattern as
// admissible, so the tables held never pass its figure: kEarlyStartBytes-
// PerPattern bytes a pattern, the one rule that check and evaluation share.
#pragma once

#include <cstdint>
#include <vector>

#include "combinations/combinations.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv {

inline constexpr uint64_t kEarlyStartBytesPerPattern = 8;

// The bytes the check counts for a PTG whose index has 2^width patterns.
inline constexpr uint64_t earlyStartBytes(uint32_t width) { return kEarlyStartBytesPerPattern << width; }

// What the memory check of the baseline concludes.
struct EarlyStartCheck {
    // Every PTG can be coded (at most kMaxPositions activities) and the peak
    // is within the limit.
    bool fits = false;
    bool codable = true;
    uint64_t peakBytes = 0;  // the most bytes held at once, by the rule above
};

// Replays the evaluation's holding and release (terminal PTG included) with
// each PTG's bytes by the rule above; nothing per state is allocated.
EarlyStartCheck checkEarlyStart(const ProjectInstance& instance, const PtgNetwork& network,
                                uint64_t memoryLimitBytes);

struct EarlyStart {
    bool evaluated = false;  // the check passed and the baseline was computed
    EarlyStartCheck check;
    double npv = 0.0;
    uint64_t states = 0;     // values stored: the admissible patterns of every PTG
    uint64_t heldPeak = 0;   // the most bytes its tables held at once, as allocated
    double seconds = 0.0;    // wall-clock time of check and evaluation
};

// The early-start NPV of the instance when its check passes within
// `memoryLimitBytes`. One thread. Stops the run as the optimal evaluation
// does when a completion meets a state that is not admissible.
EarlyStart evaluateEarlyStart(const ProjectInstance& instance, const PtgNetwork& network, double discountRate,
                              uint64_t memoryLimitBytes);

}  // namespace npv
