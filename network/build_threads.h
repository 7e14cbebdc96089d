// The network build's worker threads and how it runs work on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "base/threads.h"

namespace npv::netbuild {

// The build's worker threads, started when a depth first has more than one
// block of PTGs: most networks never need them.
struct BuildThreads {
    uint32_t threads = 1;  // asked for, then those that could start
    uint32_t block = 256;
    uint64_t keepFreeBytes = 0;
    const char* kind = "";
    ThreadTeam* team = nullptr;
    tbb::task_arena* arena = nullptr;
    uint32_t partitionBits = 8;  // of a round's missing moves made side by side (RoundMaking)

    // The arena for a depth of `count` PTGs, or null when one thread works it.
    tbb::task_arena* forDepth(uint32_t count) {
        if (threads > 1 && arena == nullptr && count > block) {
            threads = team->start(threads, keepFreeBytes, kind);
            if (threads > 1) arena = &team->arena();
        }
        return count > block ? arena : nullptr;
    }
    // One workspace for each thread the arena may run.
    template <typename Workspace>
    void fit(std::vector<Workspace>& workspaces, uint32_t words) const {
        const size_t wanted = arena == nullptr ? 1 : static_cast<size_t>(arena->max_concurrency());
        if (workspaces.size() < wanted) workspaces.resize(wanted, Workspace(words));
    }
};

// Runs work(first, last, thread) over [begin, end) in ranges of `grain`:
// side by side on `arena`'s threads, or all at once on this one (thread 0)
// when it is null. `thread` picks the caller's workspace.
template <typename Work>
void sideBySide(tbb::task_arena* arena, size_t begin, size_t end, size_t grain, const Work& work) {
    if (arena == nullptr) {
        if (begin < end) work(begin, end, size_t{0});
        return;
    }
    arena->execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(begin, end, grain), [&](const tbb::blocked_range<size_t>& range) {
            work(range.begin(), range.end(), static_cast<size_t>(tbb::this_task_arena::current_thread_index()));
        });
    });
}

}  // namespace npv::netbuild
