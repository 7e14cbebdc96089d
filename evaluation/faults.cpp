/*
 * Turns a noted PtgFault into its stop: raiseFault picks a helper by the kind of fault, and the
 * helper writes its console text, where it has one, before it raises the stop. An exception kept
 * from the evaluation is rethrown as it was.
 */
#include "evaluation/faults.h"

#include <cstdio>
#include <string>

#include "base/console.h"
#include "base/stops.h"

namespace npv {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void stopZeroCombinations() {
    raiseStop("Error: zero combinations present at this ptg.");
}

[[noreturn, gnu::cold, gnu::noinline]] void stopWrongCount() {
    std::fprintf(Console, "Wrong number of combinations");
    raiseStop("Wrong number of combinations.");
}

[[noreturn, gnu::cold, gnu::noinline]] void stopUncodable(uint32_t r) {
    raiseStop("A PTG of " + std::to_string(r) + " activities cannot be evaluated");
}

}  // namespace

void stopCutProcedure() {
    std::fprintf(Console, "Error in cut procedure");
    raiseStop("Error in cut procedure");
}

void raiseFault(const PtgFault& fault) {
    // The cases need no break: each helper is noreturn, so only None comes back to the caller.
    switch (fault.fault) {
        case Fault::NoStates: stopZeroCombinations();
        case Fault::WrongCount: stopWrongCount();
        case Fault::Cut: stopCutProcedure();
        case Fault::Uncodable: stopUncodable(fault.activities);
        case Fault::Thrown: std::rethrow_exception(fault.thrown);
        case Fault::None: break;
    }
}

}  // namespace npv
