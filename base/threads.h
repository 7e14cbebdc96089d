// The worker threads of a run, shared by the phases that run on many.
#pragma once

#include <cstdint>
#include <memory>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

namespace npv {

// A run owns one team and lends it to its phases. The thread library
// aborts the process when it cannot start a worker, so a team only ever
// gives it as many as a probe could start.
class ThreadTeam {
  public:
    ThreadTeam();
    ~ThreadTeam();
    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

    // The threads a phase runs on when asked for `threads`: as many as could
    // be started, the caller's own among them. The first call for a count
    // starts them (and says on stderr, naming them "<kind> threads", when
    // fewer than asked could be); later calls for it reuse them, a call for
    // another count starts them anew. `keepFreeBytes` of address space are
    // kept out of reach of the threads' stacks, for the tables.
    uint32_t start(uint32_t threads, uint64_t keepFreeBytes, const char* kind);

    // The threads running for a call for `threads` made before, or 1 when
    // none was: a phase that only joins the threads another started asks
    // this, so that it starts none (nor says anything) of its own.
    uint32_t runningFor(uint32_t threads) const { return threads > 1 && asked_ == threads ? running_ : 1; }

    // The arena of the threads last started; only when that call returned
    // more than one.
    tbb::task_arena& arena();

  private:
    uint32_t asked_ = 0;
    uint32_t running_ = 1;
    // Declared in this order so that the arena goes before its control.
    std::unique_ptr<tbb::global_control> control_;
    std::unique_ptr<tbb::task_arena> arena_;
};

}  // namespace npv
