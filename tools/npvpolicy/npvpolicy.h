// npvpolicy: queries and Monte Carlo runs of an exported policy (or of early
// start) on the project of an instance file.
//
// A project state is (F, A): the finished and the active real activities
// (0-based here, numbered from 1 in the file and on every line). Its place
// in the PTG network is found by completing F in ascending order from the
// start, each completion taking the evaluation's own link choice; its
// decision is then the policy's entry first[PTG] + offset(f) + rank(a).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "combinations/combinations.h"
#include "evaluation/block.h"
#include "evaluation/state_layout.h"
#include "network/network.h"
#include "reader/instance.h"
#include "report/policy_file.h"

namespace npvpolicy {

// The project and its PTG network with every PTG's layout and link choice.
struct Project {
    npv::ProjectInstance instance;
    npv::PtgNetwork network;
    std::vector<std::vector<npv::PtgStates>> layout;   // [d][k]: offsets only (one dummy value)
    std::vector<std::vector<npv::PtgContext>> context;  // [d][k]
    std::vector<std::vector<std::vector<uint16_t>>> activities;  // [d][k]: its activities, ascending
};

Project loadProject(const std::string& instanceFile);

// Where a project state lies: PTG (depth, index) and its finished positions;
// depth n-1 once every real activity is finished.
struct Place {
    uint32_t depth = 1;
    uint32_t index = 0;
    uint32_t finished = 0;
};

// The place after activity x (active in `place`) completes; false when x is
// not in the PTG or the completion leads nowhere admissible.
bool complete(const Project& p, Place& place, uint32_t x);

// The place of finished set F (activity numbers, 0-based, ascending), or ""
// unless an error text.
std::string locate(const Project& p, const std::vector<uint32_t>& finished, Place& place);

// The decision of the policy at (place, active activities): the activities
// to start (0-based, ascending).
std::vector<uint32_t> decide(const Project& p, const npv::PolicyFile& policy, const Place& place,
                             const std::vector<uint32_t>& active);

// Answers one query line ("finished: 2 5 7; active: 3 4") with its answer
// line, without line end.
std::string answer(const Project& p, const npv::PolicyFile& policy, const std::string& line);

// "" or why `policy` is not that of `p` (digest) or cannot serve it.
std::string checkPolicy(const Project& p, const npv::PolicyFile& policy);

struct Simulation {
    std::vector<double> npv;       // [run]
    std::vector<double> makespan;  // [run]
};

// `runs` runs of the project under `policy` (null: early start), run r from
// its own random stream of (seed, r), on `threads` threads.
Simulation simulate(const Project& p, const npv::PolicyFile* policy, double discountRate, uint64_t runs,
                    uint64_t seed, uint32_t threads);

// The "name value" lines of a simulation.
std::string summary(const Simulation& s);

// The whole program: 0 done, 1 a failure of a file, 2 bad usage.
int runNpvpolicy(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace npvpolicy
