// What every fuzz target does first: the process-wide set-up once (bit
// tables, console to nowhere), then the input as an instance file's text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/bits.h"
#include "base/console.h"

namespace npvfuzz {

inline std::string fuzzInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        npv::Console = std::fopen("/dev/null", "w");
        return true;
    }();
    (void)ready;
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace npvfuzz
