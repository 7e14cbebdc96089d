// Why a PTG could not be evaluated, and the stops that say so.
//
// A fault is noted where it happens, on any thread, and raised as a stop by
// the caller's thread once every PTG before the failed one in order is done,
// so that the console text and the message are those of one thread.
#pragma once

#include <cstdint>
#include <exception>

namespace npv {

enum class Fault : uint8_t { None, NoStates, WrongCount, Cut, Uncodable, Thrown };

// What a failed PTG leaves for its stop.
struct PtgFault {
    Fault fault = Fault::None;
    uint32_t activities = 0;    // the PTG's, for Uncodable
    std::exception_ptr thrown;  // for Thrown
};

// Raises the stop of `fault`, after its console text where it has one;
// nothing for Fault::None.
void raiseFault(const PtgFault& fault);

// "Error in cut procedure": a state looked up that is not admissible.
[[noreturn, gnu::cold, gnu::noinline]] void stopCutProcedure();

}  // namespace npv
