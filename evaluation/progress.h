// What the evaluation shows while it runs: the depth progress on the
// console and the status line on standard error.
//
// The depth progress reads as one thread prints it, whatever the order in
// which PTGs finish: "[n,n-1" at the start, ",d" for the depths d from n-2
// down to 1 (one without PTGs too), each once every PTG deeper than d is
// done, and "]" at the end.
//
// The status line is on the screen only from a write to the next clear. It
// is cleared at the end, when the StatusLine goes (so also at a stop, whose
// message then starts a clean line), and by SIGINT or SIGTERM before the
// signal's previous disposition takes over.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace npv {

class StatusLine {
public:
    // Off unless `on`; `total` states in all, a line every `seconds`.
    StatusLine(bool on, uint32_t instance, uint64_t total, double seconds);
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;
    ~StatusLine();

    void setDepth(uint32_t depth) { depth_.store(depth, std::memory_order_relaxed); }

    // States just evaluated, from any thread; one of them rewrites the line
    // when it is due.
    void advance(uint64_t states) {
        if (on_) count(states);
    }

    void clear();

private:
    void count(uint64_t states);
    int64_t sinceStart(std::chrono::nanoseconds plus) const;

    bool on_;
    uint32_t instance_;
    uint64_t total_;
    int64_t every_;  // nanoseconds between two lines
    std::chrono::steady_clock::time_point start_;
    std::atomic<int64_t> nextShow_{0};
    std::atomic<uint64_t> done_{0};
    std::atomic<uint32_t> depth_{0};
    std::mutex writing_;
};

// The ",d" marks of the depth progress; the caller serialises its calls.
class DepthProgress {
public:
    // [d]: the PTGs of depth d.
    DepthProgress(const std::vector<uint32_t>& ptgsAtDepth, StatusLine& status);

    // "[n,n-1", before any PTG of an instance of n activities.
    static void open(uint32_t n);
    // ",n-2", and the marks of the depths without PTGs below it.
    void begin(uint32_t n);
    // A PTG of `depth` is done.
    void ptgDone(uint32_t depth);
    // "]", after the last PTG.
    static void close();

private:
    // The marks of the depths whose deeper PTGs are all done.
    void advance();
    void mark(uint32_t depth);

    const std::vector<uint32_t>& ptgsAtDepth_;
    StatusLine& status_;
    std::vector<uint32_t> doneAtDepth_;  // [d]
    uint32_t markedDepth_ = 0;           // the last mark printed
};

}  // namespace npv
