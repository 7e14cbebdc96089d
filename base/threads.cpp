#include "base/threads.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace npv {

namespace {

struct ProbeGate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    bool failed = false;  // a started thread found no room beside its stack
};

// Allocator arenas the worker threads share.
constexpr uint32_t kAllocatorArenas = 4;

// Address space a worker of the thread library takes beside its stack, with
// a margin.
constexpr size_t kWorkerExtraBytes = size_t{16} << 20;

extern "C" void* waitAtGate(void* argument) {
    // A worker allocates, which gives it an allocator arena of its own and
    // takes address space too: so does the probe.
    void* volatile block = std::malloc(64);
    std::free(block);
    // And room for what the thread library allocates for a worker.
    void* extra = mmap(nullptr, kWorkerExtraBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    auto* gate = static_cast<ProbeGate*>(argument);
    {
        std::unique_lock<std::mutex> hold(gate->lock);
        if (extra == MAP_FAILED) gate->failed = true;
        gate->opened.wait(hold, [gate] { return gate->open; });
    }
    if (extra != MAP_FAILED) munmap(extra, kWorkerExtraBytes);
    return nullptr;
}

// Starts up to `wanted` threads with stacks of `stackBytes`, all alive at
// once, then ends them; returns how many started, and in `error` why the
// next one did not. The thread library aborts the process when it cannot
// start a worker, so it is given only as many as were started here.
uint32_t startableThreads(uint32_t wanted, size_t stackBytes, int& error) {
    error = 0;
    ProbeGate gate;
    std::vector<pthread_t> started;
    started.reserve(wanted);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return 0;
    pthread_attr_setstacksize(&attributes, stackBytes);
    while (started.size() < wanted) {
        pthread_t thread;
        error = pthread_create(&thread, &attributes, waitAtGate, &gate);
        if (error != 0) break;
        started.push_back(thread);
        std::lock_guard<std::mutex> hold(gate.lock);
        if (gate.failed) {
            error = ENOMEM;
            break;
        }
    }
    pthread_attr_destroy(&attributes);
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.open = true;
    }
    gate.opened.notify_all();
    for (pthread_t thread : started) pthread_join(thread, nullptr);
    // The last one found no room; it may have found so only after the
    // others had started, so the reason is set here too.
    if (gate.failed && error == 0) error = ENOMEM;
    if (gate.failed && !started.empty()) return static_cast<uint32_t>(started.size()) - 1;
    return static_cast<uint32_t>(started.size());
}

// Has the arena's workers start now, while the room the probe found is still
// there (they would start as work comes, later, when the tables may have
// taken it), and stay: one task a thread, each waiting until all have come
// (on a crowded machine that can take a while), or ten seconds at most.
void joinEveryThread(tbb::task_arena& arena, uint32_t threads) {
    ProbeGate gate;
    uint32_t joined = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<uint32_t>(0, threads, 1),
            [&](const tbb::blocked_range<uint32_t>&) {
                std::unique_lock<std::mutex> hold(gate.lock);
                if (++joined == threads) gate.opened.notify_all();
                gate.opened.wait_until(hold, until, [&] { return joined >= threads; });
            },
            tbb::static_partitioner());
    });
}

}  // namespace

ThreadTeam::ThreadTeam() = default;
ThreadTeam::~ThreadTeam() = default;

uint32_t ThreadTeam::start(uint32_t threads, uint64_t keepFreeBytes, const char* kind) {
    threads = std::max<uint32_t>(1, threads);
    if (threads == 1) return 1;
    if (asked_ == threads) return running_;
    arena_.reset();
    control_.reset();
    // The workers allocate seldom and mostly large blocks; an allocator
    // arena for each would reserve 64 MB of address space a thread. A
    // setting of the process's allocator, as its threads are.
    mallopt(M_ARENA_MAX, static_cast<int>(kAllocatorArenas));
    // Room for the tables first (a reservation of address space that holds
    // no memory), kept until the workers run, so that the threads' stacks
    // and allocator arenas do not take what the tables need.
    void* keep = keepFreeBytes == 0 ? MAP_FAILED
                                    : mmap(nullptr, keepFreeBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Stacks of the workers' own size: those the probe leaves in the C
    // library's cache are the ones the workers then take.
    const size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
    int error = 0;
    uint32_t workers = startableThreads(threads - 1, stack, error);
    // Where they ran out, an eighth are left out: what the workers take
    // beside what the probe took must not find the room just filled.
    if (workers < threads - 1) workers -= (workers + 7) / 8;
    asked_ = threads;
    running_ = workers + 1;
    if (workers + 1 < threads)
        std::fprintf(stderr, "Only %u of the %u %s threads could be started (%s); going on with %u\n",
                     static_cast<unsigned>(running_), static_cast<unsigned>(threads), kind, std::strerror(error),
                     static_cast<unsigned>(running_));
    if (running_ > 1) {
        control_ = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, running_);
        arena_ = std::make_unique<tbb::task_arena>(static_cast<int>(running_));
        joinEveryThread(*arena_, running_);
    }
    if (keep != MAP_FAILED) munmap(keep, keepFreeBytes);
    return running_;
}

tbb::task_arena& ThreadTeam::arena() { return *arena_; }

}  // namespace npv
