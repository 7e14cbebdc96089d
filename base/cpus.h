// The CPUs the process may run on.
#pragma once

#include <cstdint>

namespace npv {

// Threads the process may run on (its CPU affinity), at least 1: the
// evaluation's threads when --threads is not given.
uint32_t availableThreads();

// GCC on x86-64 builds the hot loops a second time for the processors of
// x86-64-v3 (POPCNT, BMI, AVX2): a source includes its hot code (a .inc)
// once in `namespace portable` and once between NPV_WIDE_BEGIN and
// NPV_WIDE_END, which open and close `namespace wide` under that target,
// both after the source's includes; a plain function picks wide:: when
// wideInstructionsSupported() says it runs here.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define NPV_WIDE_INSTRUCTIONS 1
#define NPV_WIDE_BEGIN                                                        \
    _Pragma("GCC push_options") _Pragma("GCC target(\"arch=x86-64-v3\")") \
    namespace wide {
#define NPV_WIDE_END \
    }                \
    _Pragma("GCC pop_options")
#endif

// True when this processor runs the x86-64-v3 code; asked once, then kept.
bool wideInstructionsSupported();

}  // namespace npv
