// The run: what lives from start-up to the end of the batch. The batch loop
// owns one and passes it by reference; each phase is handed the parts it
// needs (the guard, the team, the settings) as arguments.
#pragma once

#include <cstdint>

#include "base/memory_guard.h"
#include "base/threads.h"
#include "driver/run_settings.h"
#include "driver/run_tally.h"
#include "network/network.h"
#include "reader/instance.h"
#include "report/baselines.h"
#include "report/results_file.h"

namespace npv {

// What tells the two programs apart where the loop is shared.
struct Program {
    const char* name;
    // npveval: the instances that fit are evaluated, and --early-start
    // gives each instance its baseline (runBaselinePhase).
    bool evaluates;
};

// The console on a terminal that stderr shares is written through a
// stream that remembers its last byte, so that no message of the run lands
// on the end of an open console line.
struct ConsoleLine {
    bool watched = false;
    char last = '\n';
};

struct Run {
    explicit Run(const Program& of) : program(of) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    const Program& program;
    RunSettings settings;
    // Set at start-up, before any phase or thread reads it.
    MemoryGuard guard;
    ThreadTeam team;
    ResultsFile results;
    // With --early-start; under the lock of `results`.
    ResultsFile baselines{kBaselinesFileName, baselinesHeader()};
    ConsoleLine consoleLine;
    // Where the batch is, for the stops: the phase under way and the instance.
    const char* phase = "start-up";
    uint16_t instanceNumber = 0;
    RunTally tally;
};

}  // namespace npv
