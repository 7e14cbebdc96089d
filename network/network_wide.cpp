// The network build again, for processors with POPCNT and BMI: the same
// source, the same network.
#include "base/cpus.h"

#ifdef NPV_WIDE_INSTRUCTIONS
#define NPV_NETWORK_WIDE 1
#include "network/network.cpp"
#endif
