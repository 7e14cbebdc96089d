// Generated networks in the form the test helpers take.
#pragma once

#include "netgen/netgen.h"
#include "support/support.h"

namespace npvtest {

inline Network fromGenerated(const netgen::Network& g) {
    Network net;
    net.duration.assign(g.duration.begin(), g.duration.end());
    net.cashFlow.assign(g.cashFlow.begin(), g.cashFlow.end());
    net.successors = g.successors;
    return net;
}

}  // namespace npvtest
