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

// The action model gathered action by action ([j * W + w]), and rows for
// the questions a PTG asks of it. Every set is `words` words, at
// [j * words] for action j. `reach` points into the instance, which
// outlives the build.
//
// A merge action's set is the union of the predecessors of the classes it
// merges, and it may finish only where all of its set has started: there
// every regular action whose predecessors lie within the set and meet the
// PTG's activities is armed, and the set finishes exactly their waiting
// sets, together. Where one such action is armed, the merge finishes that
// action's waiting set and goes the way of its transition; so a merge is
// asked only where two or more are (mergesOver). Members of a set that
// come before another member have finished wherever the set may finish,
// so two merge actions with the same last members act alike: only the
// first is kept in mergesOver and mergesAfter.
struct ActionSets {
    uint32_t n = 0, words = 0, regular = 0, merges = 0, regularWords = 0, mergeWords = 0;
    std::vector<uint32_t> regPreds, regLib, regPreds2, mrgPreds, mrgPreds2;
    std::vector<uint32_t> regularWith;  // [q * regularWords + e]: regular actions with q among their predecessors
    // [j * mergeWords + e]: merge actions whose set holds every predecessor
    // of regular action j.
    std::vector<uint32_t> mergesOver;
    // [q * mergeWords + e]: merge actions with an activity after q in their
    // set; left empty when it would be larger than the settings allow (the
    // merge candidates then ask each action's second-level set).
    std::vector<uint32_t> mergesAfter;
    const ActivityMatrix* reach = nullptr;  // row q: q and every activity after it
    std::vector<uint32_t> everything;   // the n activities

    const uint32_t* preds(uint32_t j) const { return regPreds.data() + size_t{j} * words; }
    const uint32_t* lib(uint32_t j) const { return regLib.data() + size_t{j} * words; }
};

// `mostAfterWords`: the largest mergesAfter kept, in words.
ActionSets gatherActions(const ProjectInstance& instance, const ActionModel& actions, size_t mostAfterWords);

// Bit sets over the positions of a PTG (its activities in ascending
// order), `mw` 64-bit words each.
using Mask = uint64_t;

// Offsets chosen among a PTG's pending masks, `count` of them: the room
// for every mask is kept, so that a choice is written without resizing.
struct Chosen {
    std::vector<uint32_t> room;
    uint32_t count = 0;

    const uint32_t* begin() const { return room.data(); }
    const uint32_t* end() const { return room.data() + count; }
    uint32_t size() const { return count; }
    uint32_t operator[](size_t i) const { return room[i]; }
};

// Scratch of the questions a PTG asks of the action model.
struct PtgScratch {
    std::vector<uint32_t> activity;        // its activities, ascending: the positions
    std::vector<uint32_t> regular, armed;  // bit sets over the regular actions
    std::vector<Mask> regularMasks;        // [j * mw]
    std::vector<uint32_t> merges, blocked;
    std::vector<uint32_t> rank;  // [w]: the positions of the activities of the words before w
};

}  // namespace npv::netbuild
