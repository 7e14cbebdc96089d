// Action model: regular actions (activity classes with one predecessor set)
// and merge actions (unions of predecessor sets of classes sharing one).
//
// Built from the reader's Precedence, the transitive reduction of the order,
// so the model depends on the project, not on which implied arcs its file
// lists. pred(a) below is the set of direct predecessors of activity a in
// that relation.
//
// What the network builder relies on:
// - Regular actions are numbered in ascending order of their classes' lowest
//   activities; action 0 is the class of activity 1 with predecessors {0}.
// - The RegActionPreds sets are pairwise different and none is empty; the
//   RegActionLib sets are disjoint, not empty, and with the start dummy
//   cover every activity.
// - Every MrgActionPreds set is the union of the predecessor sets of two or
//   more classes with a common predecessor; they are pairwise different and
//   none equals a class's predecessor set. Merge actions are numbered in the
//   order their first candidate was created.
// - Every table has WordsPerSet rows; row w holds word w of every action's set.
#pragma once

#include <cstdint>

#include "base/bits.h"
#include "base/memory_guard.h"

namespace npv {

struct ProjectInstance;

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

// The action model of `instance`. Stops the run when the instance has more
// than 65535 merge actions or 2^32 - 1 merge candidates (naming the
// instance in progress), or when the candidate table would outgrow the
// machine's memory.
ActionModel buildActions(const ProjectInstance& instance, const MemoryGuard& guard = {});

// The trace of the model: every regular action, then every merge action.
void writeActionTrace(const ActionModel& model);

}  // namespace npv
