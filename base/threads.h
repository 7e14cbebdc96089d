// The process's worker threads, shared by the phases that run on many.
#pragma once

#include <cstdint>

#include <oneapi/tbb/task_arena.h>

namespace npv {

// The threads a phase runs on when asked for `threads`: as many as could be
// started, the caller's own among them. The first call for a count starts
// them (and says on stderr, naming them "<kind> threads", when fewer than
// asked could be); later calls reuse them. `keepFreeBytes` of address space
// are kept out of reach of the threads' stacks, for the tables. The thread
// library aborts the process when it cannot start a worker, so it is only
// ever given as many as a probe could start.
uint32_t startWorkerThreads(uint32_t threads, uint64_t keepFreeBytes, const char* kind);

// The arena of the threads last started; only when that call returned more
// than one.
tbb::task_arena& workerArena();

}  // namespace npv
