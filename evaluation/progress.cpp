/*
 * Shows progress in two ways that meet in one place. Evaluating threads add states to StatusLine,
 * which rewrites its line on standard error at most once per interval, and DepthProgress writes
 * marks to Console in falling depth and hands each marked depth to the status line. The flag and
 * the saved dispositions are shared by the whole process, so the code relies on one enabled
 * StatusLine at a time.
 */
#include "evaluation/progress.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "base/console.h"

namespace npv {

namespace {

// Process-wide, as signal dispositions are: the handler's sight of the line and the dispositions it restores.
std::atomic<bool> StatusOnScreen{false};
struct sigaction PreviousInterrupt;
struct sigaction PreviousTerminate;

// Calls only write, sigaction and raise, which may be used in a signal handler; stdio and the
// mutex may not, as the interrupted thread could hold their locks.
extern "C" void clearStatusAndResignal(int signal) {
    if (StatusOnScreen.load()) {
        static const char clear[] = "\r\033[K";
        const ssize_t written = write(STDERR_FILENO, clear, sizeof clear - 1);
        (void)written;
    }
    // The signal is blocked while its handler runs, so the raised one waits until the return and
    // then meets the restored disposition.
    sigaction(signal, signal == SIGINT ? &PreviousInterrupt : &PreviousTerminate, nullptr);
    raise(signal);
}

}  // namespace

StatusLine::StatusLine(bool on, uint32_t instance, uint64_t total, double seconds)
    : on_(on), instance_(instance), total_(total), every_(static_cast<int64_t>(seconds * 1e9)) {
    if (!on_) return;
    start_ = std::chrono::steady_clock::now();
    nextShow_.store(sinceStart(std::chrono::nanoseconds(every_)));
    // A signal the process ignores stays ignored.
    struct sigaction clear {};
    clear.sa_handler = clearStatusAndResignal;
    sigemptyset(&clear.sa_mask);
    // Both dispositions are saved before either handler goes in, since the handler restores from
    // them.
    sigaction(SIGINT, nullptr, &PreviousInterrupt);
    sigaction(SIGTERM, nullptr, &PreviousTerminate);
    if (PreviousInterrupt.sa_handler != SIG_IGN) sigaction(SIGINT, &clear, nullptr);
    if (PreviousTerminate.sa_handler != SIG_IGN) sigaction(SIGTERM, &clear, nullptr);
}

StatusLine::~StatusLine() {
    if (!on_) return;
    clear();
    sigaction(SIGINT, &PreviousInterrupt, nullptr);
    sigaction(SIGTERM, &PreviousTerminate, nullptr);
}

void StatusLine::count(uint64_t states) {
    const uint64_t done = done_.fetch_add(states, std::memory_order_relaxed) + states;
    const int64_t now = sinceStart(std::chrono::seconds(0));
    int64_t due = nextShow_.load(std::memory_order_relaxed);
    // Of the threads that find the line due, one moves nextShow_ on and writes; the others fail
    // the exchange and return without waiting.
    if (now < due || !nextShow_.compare_exchange_strong(due, now + every_)) return;
    std::lock_guard<std::mutex> hold(writing_);
    const double seconds = static_cast<double>(now) / 1e9;
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    // 300 of 900 states in 2 s make 150 a second, so 4 s are left. The test total_ > done keeps
    // the unsigned difference from wrapping.
    const double left = rate > 0 && total_ > done ? static_cast<double>(total_ - done) / rate : 0.0;
    // Before the line: a signal from here on wipes what of it is there.
    StatusOnScreen.store(true);
    std::fprintf(stderr, "\rinstance %u  depth %u  states %llu of %llu  %.2f M/s  about %.0f s left\033[K",
                 static_cast<unsigned>(instance_), static_cast<unsigned>(depth_.load()),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_), rate / 1e6, left);
    std::fflush(stderr);
}

void StatusLine::clear() {
    if (!on_) return;
    std::lock_guard<std::mutex> hold(writing_);
    if (StatusOnScreen.exchange(false)) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

int64_t StatusLine::sinceStart(std::chrono::nanoseconds plus) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_ + plus)
        .count();
}

DepthProgress::DepthProgress(const std::vector<uint32_t>& ptgsAtDepth, StatusLine& status)
    : ptgsAtDepth_(ptgsAtDepth), status_(status), doneAtDepth_(ptgsAtDepth.size(), 0) {}

void DepthProgress::open(uint32_t n) {
    std::fprintf(Console, "[%d,%d", static_cast<int>(n), static_cast<int>(n - 1));
    std::fflush(Console);
}

void DepthProgress::begin(uint32_t n) {
    // Needs n of at least 3, so that the first mark is depth 1 or deeper.
    markedDepth_ = n - 2;
    mark(markedDepth_);
    advance();
}

void DepthProgress::ptgDone(uint32_t depth) {
    ++doneAtDepth_[depth];
    advance();
}

void DepthProgress::advance() {
    // With 3 PTGs at depth 4 and none at depth 3, the third ptgDone(4) prints ",3,2", because 0 ==
    // 0 passes the empty depth at once. PTGs that finish early at a lower depth only raise their
    // count until the mark gets there.
    while (markedDepth_ > 1 && doneAtDepth_[markedDepth_] == ptgsAtDepth_[markedDepth_]) {
        --markedDepth_;
        mark(markedDepth_);
    }
}

void DepthProgress::close() { std::fprintf(Console, "]"); }

void DepthProgress::mark(uint32_t depth) {
    std::fprintf(Console, ",%d", static_cast<int>(depth));
    std::fflush(Console);
    status_.setDepth(depth);
}

}  // namespace npv
