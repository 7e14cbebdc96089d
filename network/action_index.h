// The network build's index of the action model: the sets of every action
// gathered action by action, and rows by activity for the questions a PTG
// asks of them (which actions it can take, which merges may finish part of
// it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "actions/actions.h"
#include "reader/instance.h"

namespace npv::netbuild {

// The action model gathered action by action ([j * W + w]), and rows by
// activity for the questions a PTG asks of it. Every set is `words` words,
// at [j * words] for action j. regularWith and mergesWith hold a row for
// each of the n activities (regularWords and mergeWords words): bit j of
// row q is set exactly when q is a predecessor of regular action j, or is
// among the last members of merge action j's set (no member of the set
// after it), j being the first of the merge actions with those last
// members. `reach` points into the instance, which outlives the build.
struct ActionSets {
    uint32_t n = 0, words = 0, regular = 0, merges = 0, regularWords = 0, mergeWords = 0;
    std::vector<uint32_t> regPreds, regLib, regPreds2, mrgPreds, mrgPreds2;
    std::vector<uint32_t> regularWith;  // [q * regularWords + e]: regular actions with q among their predecessors
    std::vector<uint32_t> mergesWith;   // [q * mergeWords + e]: merge actions with q in their set
    // [q * mergeWords + e]: merge actions with an activity after q in their
    // set; left empty when it would be large (the merge candidates then ask
    // each action's second-level set).
    std::vector<uint32_t> mergesAfter;
    const ActivityMatrix* reach = nullptr;  // row q: q and every activity after it
    std::vector<uint32_t> everything;   // the n activities

    const uint32_t* preds(uint32_t j) const { return regPreds.data() + size_t{j} * words; }
    const uint32_t* lib(uint32_t j) const { return regLib.data() + size_t{j} * words; }
};

ActionSets gatherActions(const ProjectInstance& instance, const ActionModel& actions);

// Bit sets over the positions of a PTG (its activities in ascending
// order), `mw` 64-bit words each.
using Mask = uint64_t;

// Scratch of the questions a PTG asks of the action model.
struct PtgScratch {
    std::vector<uint32_t> activity;        // its activities, ascending: the positions
    std::vector<uint32_t> regular, armed;  // bit sets over the regular actions
    std::vector<Mask> regularMasks;        // [j * mw]
    std::vector<uint32_t> merges, blocked;
    std::vector<uint32_t> rank;  // [w]: the positions of the activities of the words before w
};

}  // namespace npv::netbuild
