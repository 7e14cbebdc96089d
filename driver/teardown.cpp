/*
 * Resets the globals holding one instance's network, state counts, activity tables and actions to
 * empty values, sparing the two action counts.
 */
#include "actions/actions.h"
#include "combinations/combinations.h"
#include "driver/batch_loop.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv {

void releaseInstance() {
    Network = PtgNetwork{};
    Combinations.CombinationCount = {};
    Instance.Precedence = {};
    Instance.Transitive = {};
    Instance.CashFlow = {};
    Instance.Duration = {};
    Instance.Rate = {};
    Instance.SuccessorCount = {};
    // Read before the whole model is replaced, which would otherwise lose both counts.
    const uint16_t r = Actions.RegularActionCount;
    const uint16_t m = Actions.MergeActionCount;
    Actions = ActionModel{};
    // The counts are plain values that the next instance overwrites.
    Actions.RegularActionCount = r;
    Actions.MergeActionCount = m;
}

}  // namespace npv
