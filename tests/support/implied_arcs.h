// The same project written with implied arcs: arcs i -> j that other arcs
// already imply (i before k before j). A file and its forms with implied
// arcs are the same project, so every figure must agree between them.
#pragma once

#include <random>
#include <vector>

#include "support/support.h"

namespace npvtest {

// reach[i][j]: j follows i through one or more arcs, by a walk of the arcs.
std::vector<std::vector<bool>> reachability(const Network& net);

// The arcs no other path implies, ascending per activity; a successor
// listed twice is one arc.
Network transitiveReduction(const Network& net);

// Every activity lists every activity after it: the transitive closure.
Network withClosure(const Network& net);

// Each implied arc of the closure added with probability `share`, and each
// list shuffled.
Network withSomeImpliedArcs(const Network& net, std::mt19937& rng, double share);

// The start dummy lists every activity and every activity lists the end.
Network withDummiesLinkedToAll(const Network& net);

}  // namespace npvtest
