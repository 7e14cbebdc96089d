#include "evaluation/evaluation.h"

#include <unistd.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "base/bits.h"
#include "base/console.h"
#include "base/stops.h"
#include "base/threads.h"

namespace npv {

namespace {

// Why a PTG could not be evaluated; raised as a stop by the caller's thread,
// after every PTG before it in order is done, so that the console text and
// the message are those of one thread.
enum class Fault : uint8_t { None, NoStates, WrongCount, Cut, Uncodable, Thrown };

[[noreturn, gnu::cold, gnu::noinline]] void stopZeroCombinations() {
    raiseStop("Error: zero combinations present at this ptg.");
}

[[noreturn, gnu::cold, gnu::noinline]] void stopCutProcedure() {
    std::fprintf(Console, "Error in cut procedure");
    raiseStop("Error in cut procedure");
}

[[noreturn, gnu::cold, gnu::noinline]] void stopWrongCount() {
    std::fprintf(Console, "Wrong number of combinations");
    raiseStop("Wrong number of combinations.");
}

[[noreturn, gnu::cold, gnu::noinline]] void stopUncodable(uint32_t r) {
    raiseStop("A PTG of " + std::to_string(r) + " activities cannot be evaluated");
}

// binomial[n][k] for n, k <= 32.
constexpr auto kBinomial = [] {
    std::array<std::array<uint64_t, 33>, 33> b{};
    for (uint32_t n = 0; n <= 32; ++n) {
        b[n][0] = 1;
        for (uint32_t k = 1; k <= n; ++k) b[n][k] = b[n - 1][k - 1] + (k <= n - 1 ? b[n - 1][k] : 0);
    }
    return b;
}();

// The rank-th l-subset of the bits 0 .. width-1 in increasing numeric order.
uint32_t nthPattern(uint64_t rank, uint32_t l, uint32_t width) {
    uint32_t pattern = 0;
    for (uint32_t j = l; j >= 1; --j) {
        uint32_t c = j - 1;
        while (c + 1 < width && kBinomial[c + 1][j] <= rank) ++c;
        pattern |= 1u << c;
        rank -= kBinomial[c][j];
        width = c;
    }
    return pattern;
}

// ---------------------------------------------------------------------------
// The status line

// What a signal handler may read: whether the line is on the screen.
std::atomic<bool> StatusOnScreen{false};
struct sigaction PreviousInterrupt;
struct sigaction PreviousTerminate;

extern "C" void clearStatusAndResignal(int signal) {
    if (StatusOnScreen.load()) {
        static const char clear[] = "\r\033[K";
        const ssize_t written = write(STDERR_FILENO, clear, sizeof clear - 1);
        (void)written;
    }
    sigaction(signal, signal == SIGINT ? &PreviousInterrupt : &PreviousTerminate, nullptr);
    raise(signal);
}

class StatusLine {
public:
    StatusLine(bool on, uint32_t instance, uint64_t total, double seconds)
        : on_(on), instance_(instance), total_(total), every_(static_cast<int64_t>(seconds * 1e9)) {
        if (!on_) return;
        start_ = std::chrono::steady_clock::now();
        nextShow_.store(sinceStart(std::chrono::nanoseconds(every_)));
        // A signal the process ignores stays ignored.
        struct sigaction clear {};
        clear.sa_handler = clearStatusAndResignal;
        sigemptyset(&clear.sa_mask);
        sigaction(SIGINT, nullptr, &PreviousInterrupt);
        sigaction(SIGTERM, nullptr, &PreviousTerminate);
        if (PreviousInterrupt.sa_handler != SIG_IGN) sigaction(SIGINT, &clear, nullptr);
        if (PreviousTerminate.sa_handler != SIG_IGN) sigaction(SIGTERM, &clear, nullptr);
    }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;
    // Also when a stop ends the evaluation: its message starts a clean line.
    ~StatusLine() {
        if (!on_) return;
        clear();
        sigaction(SIGINT, &PreviousInterrupt, nullptr);
        sigaction(SIGTERM, &PreviousTerminate, nullptr);
    }

    void setDepth(uint32_t depth) { depth_.store(depth, std::memory_order_relaxed); }

    // States just evaluated, from any thread; one of them rewrites the line
    // when it is due.
    void advance(uint64_t states) {
        if (!on_) return;
        const uint64_t done = done_.fetch_add(states, std::memory_order_relaxed) + states;
        const int64_t now = sinceStart(std::chrono::seconds(0));
        int64_t due = nextShow_.load(std::memory_order_relaxed);
        if (now < due || !nextShow_.compare_exchange_strong(due, now + every_)) return;
        std::lock_guard<std::mutex> hold(writing_);
        const double seconds = static_cast<double>(now) / 1e9;
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
        const double left = rate > 0 && total_ > done ? static_cast<double>(total_ - done) / rate : 0.0;
        // Before the line: a signal from here on wipes what of it is there.
        StatusOnScreen.store(true);
        std::fprintf(stderr, "\rinstance %u  depth %u  states %llu of %llu  %.2f M/s  about %.0f s left\033[K",
                     static_cast<unsigned>(instance_), static_cast<unsigned>(depth_.load()),
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_), rate / 1e6,
                     left);
        std::fflush(stderr);
    }

    void clear() {
        if (!on_) return;
        std::lock_guard<std::mutex> hold(writing_);
        if (StatusOnScreen.exchange(false)) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }

private:
    int64_t sinceStart(std::chrono::nanoseconds plus) const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_ + plus)
            .count();
    }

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

// ---------------------------------------------------------------------------
// The evaluation

uint64_t tableBytes(const PtgStates& states) {
    return 4 * static_cast<uint64_t>(states.values.capacity()) + 4 * static_cast<uint64_t>(states.blockOffset.capacity());
}

// Gives the memory back: assigning {} would keep the capacity.
template <class T>
void freeVector(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

uint64_t scratchBytes(const BlockWork& work) {
    return 8 * static_cast<uint64_t>(work.reach.capacity()) + 4 * static_cast<uint64_t>(work.reachedBy.capacity());
}

// What one PTG under evaluation works in; taken from a pool, so that a PTG
// set up while another waits on the same thread never shares its state.
struct PtgWorkspace {
    PtgContext context;
    PtgLayout layout;
    std::vector<BlockWork> work;  // [slot]: one per thread of a level
};

// Threads a level of blocks of 2^k states may take within the bytes granted
// to the PTG: values and index take their part, each thread's scratch 8
// bytes a block state, or 4 when `ranked` is set. The grant is the memory
// check's 8 bytes a state (plus 4) unless the limit is near; the index and
// any one level together hold no more entries than the PTG has states (but
// for one entry when at most one position can be Finished), so one thread
// with the ranked scratch fits in that.
uint32_t threadsWithin(uint64_t grant, const PtgStates& states, uint32_t k, uint32_t threads, bool& ranked) {
    const double room = static_cast<double>(grant) - static_cast<double>(tableBytes(states));
    const double blockStates = static_cast<double>(uint64_t{1} << k);
    const double plain = room / (8.0 * blockStates);
    ranked = plain < 1.0;
    const double fit = ranked ? room / (4.0 * blockStates) : plain;
    if (fit < 2.0) return 1;
    return fit < threads ? static_cast<uint32_t>(fit) : threads;
}

// PTGs of fewer states cost more to hand to another thread than to evaluate.
constexpr uint64_t kThreadedPtgStates = uint64_t{1} << 12;

// The bytes a PTG of `count` states may come to hold while it is evaluated,
// as the memory check counts it.
uint64_t allowance(uint64_t count) { return static_cast<uint64_t>(kBytesPerState) * count + 4; }

class Run {
public:
    Run(const InstanceTables& instance, const PtgNetworkTables& network, const CombinationTables& counts,
        const EvaluationSettings& settings, const EvaluationTuning& tuning, uint32_t threads, StatusLine& status)
        : instance_(instance),
          network_(network),
          counts_(counts),
          settings_(settings),
          tuning_(tuning),
          threads_(threads),
          status_(status),
          referrers_(network.PtgIncoming) {
        const uint32_t n = instance.ActivityCount;
        limitBytes_ = settings.memoryLimitBytes;
        inFlightCap_ = tuning.ptgsInFlight != 0 ? tuning.ptgsInFlight : 2 * threads;
        states_.assign(n, {});
        done_.assign(network.ptgCount(), 0);
        grants_.assign(n, {});
        doneAtDepth_.assign(n, 0);
        orderStart_.assign(n, 0);
        uint64_t before = 0;
        for (uint32_t d = n - 2; d >= 1 && d < n; --d) {
            states_[d].resize(network.PtgCountByDepth[d]);
            grants_[d].assign(network.PtgCountByDepth[d], 0);
            orderStart_[d] = before;
            before += network.PtgCountByDepth[d];
            for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) order_.push_back({d, k});
        }
        started_.assign(order_.size(), 0);
        // The terminal PTG: the end dummy in progress, worth its cash flow, one
        // state without positions.
        states_[n - 1].resize(1);
        PtgStates& terminal = states_[n - 1][0];
        terminal.r = 0;
        terminal.finishable = 0;
        terminal.blockOffset = {0};
        terminal.values = {static_cast<float>(instance.CashFlow[n - 1])};
        admitted_ = tableBytes(terminal);
        hold(static_cast<int64_t>(tableBytes(terminal)));
    }

    // Every PTG, deepest first; those of one depth side by side, and those of
    // the next as soon as their targets are done. Raises the stop of the
    // first PTG in order that failed, after every PTG before it is done.
    void evaluateAll() {
        const uint32_t n = instance_.ActivityCount;
        if (n < 3) return;
        markedDepth_ = n - 2;
        mark(markedDepth_);
        advanceMarkers();
        if (threads_ == 1) {
            for (const PtgSlot& ptg : order_) {
                if (failedAt_ != kNone) break;
                admit(ptg.depth, ptg.index);
                evaluatePtg(ptg.depth, ptg.index, nullptr);
            }
        } else {
            tbb::task_group group;
            {
                std::lock_guard<std::mutex> hold(lock_);
                dispatch(group);
            }
            group.wait();
        }
        if (failedAt_ != kNone) raiseFault();
    }

    float npv() const {
        // The all-Idle state of the PTG at depth 1.
        const PtgStates& states = states_[1][0];
        return states.values[blockOf(states, 0)];
    }

    void finish(Evaluation& result) {
        result.peakBytes = peakBytes_.load();
        result.limitBytes = limitBytes_;
        result.peakPtgsRunning = peakRunning_;
        result.lookups = lookups_.load();
        result.walked = walked_.load();
        if (tuning_.keepTables) result.states = std::move(states_);
    }

private:
    void hold(int64_t bytes) {
        const uint64_t now = static_cast<uint64_t>(heldBytes_.fetch_add(bytes) + bytes);
        uint64_t peak = peakBytes_.load();
        while (now > peak && !peakBytes_.compare_exchange_weak(peak, now)) {
        }
    }

    // Grants PTG (d, k) what it may hold: its allowance, or on one thread or
    // when nothing else runs, what is left of the limit if that is less; it
    // then takes fewer threads for its levels, or at the least a single one.
    void admit(uint32_t d, uint32_t k) {
        const uint64_t need = allowance(counts_.CombinationCount[d][k]);
        const uint64_t left = limitBytes_ > admitted_ ? limitBytes_ - admitted_ : 0;
        grants_[d][k] = std::min(need, left);
        admitted_ += grants_[d][k];
        ++running_;
        peakRunning_ = std::max(peakRunning_, running_);
    }

    uint64_t position(uint32_t d, uint32_t k) const { return orderStart_[d] + k; }

    bool targetsDone(uint32_t d, uint32_t k) const {
        const uint32_t first = network_.PtgLinkStart[d][k];
        const uint32_t last = network_.PtgLinkStart[d][k + 1];
        const LinkTargets& target = network_.PtgLinkTarget[d];
        // Numbers from the terminal PTG's on are the terminal depth's.
        const uint32_t terminal = network_.PtgFirst[instance_.ActivityCount - 1u];
        for (uint32_t j = first; j < last; ++j)
            if (target[j] < terminal && !done_[target[j]]) return false;
        return true;
    }

    // Starts PTGs whose targets are done, taken in the memory check's order
    // within a window. One may pass another that cannot start yet only with
    // room left for that one: so the first PTG not started always fits once
    // its targets are done, and when nothing runs it starts whatever it
    // needs, as in the check's own order, which fits the limit. None after a
    // PTG that failed. Under lock_.
    void dispatch(tbb::task_group& group) {
        while (cursor_ < order_.size() && started_[cursor_]) ++cursor_;
        const uint64_t window = cursor_ + 4 * uint64_t{threads_} + 64;
        uint64_t passed = 0;  // the allowances of the PTGs passed over
        for (uint64_t at = cursor_; at < order_.size() && at < window && running_ < inFlightCap_; ++at) {
            if (started_[at]) continue;
            if (failedAt_ != kNone && at > failedAt_) break;
            const uint32_t d = order_[at].depth, k = order_[at].index;
            const uint64_t need = allowance(counts_.CombinationCount[d][k]);
            const bool fits = admitted_ + passed + need <= limitBytes_;
            if (targetsDone(d, k) && (fits || (running_ == 0 && at == cursor_))) {
                started_[at] = 1;
                admit(d, k);
                group.run([this, d, k, &group] { evaluatePtg(d, k, &group); });
                continue;
            }
            passed += need;
            if (admitted_ + passed > limitBytes_) break;
        }
    }

    // The depth progress: ",d" once every PTG of depth d + 1 is done, as when
    // they run one after another. Under lock_.
    void mark(uint32_t depth) {
        std::fprintf(Console, ",%d", static_cast<int>(depth));
        std::fflush(Console);
        status_.setDepth(depth);
    }
    void advanceMarkers() {
        while (markedDepth_ > 1 && doneAtDepth_[markedDepth_] == network_.PtgCountByDepth[markedDepth_]) {
            --markedDepth_;
            mark(markedDepth_);
        }
    }

    PtgWorkspace* takeWorkspace() {
        std::lock_guard<std::mutex> hold(workspaceLock_);
        if (freeWorkspaces_.empty()) {
            workspaces_.push_back(std::make_unique<PtgWorkspace>());
            return workspaces_.back().get();
        }
        PtgWorkspace* space = freeWorkspaces_.back();
        freeWorkspaces_.pop_back();
        return space;
    }

    void returnWorkspace(PtgWorkspace* space) {
        std::lock_guard<std::mutex> hold(workspaceLock_);
        freeWorkspaces_.push_back(space);
    }

    // Evaluates PTG (d, k) and releases the targets it was the last referrer
    // of; `group` is null on one thread.
    void evaluatePtg(uint32_t d, uint32_t k, tbb::task_group* group) {
        PtgWorkspace* space = takeWorkspace();
        Fault fault = Fault::None;
        std::exception_ptr thrown;
        try {
            fault = evaluateStates(d, k, *space);
        } catch (...) {
            fault = Fault::Thrown;
            thrown = std::current_exception();
        }
        uint64_t scratch = 0;
        for (BlockWork& work : space->work) {
            scratch += scratchBytes(work);
            freeVector(work.reach);
            freeVector(work.reachedBy);
        }
        hold(-static_cast<int64_t>(scratch));
        const uint32_t activities = space->context.r;
        returnWorkspace(space);
        PtgStates& self = states_[d][k];
        if (fault != Fault::None) {
            hold(-static_cast<int64_t>(tableBytes(self)));
            self = PtgStates{};
        }

        // The targets this PTG was the last referrer of go first, and only
        // then does their room count as free.
        std::vector<PtgSlot> released;
        std::vector<PtgStates> garbage;
        uint64_t freed = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            countDownTargets(network_, d, k, referrers_, released);
            if (!tuning_.keepTables) {
                for (const PtgSlot& t : released) {
                    freed += tableBytes(states_[t.depth][t.index]);
                    garbage.push_back(std::move(states_[t.depth][t.index]));
                    states_[t.depth][t.index] = PtgStates{};
                }
            }
        }
        garbage.clear();
        hold(-static_cast<int64_t>(freed));
        {
            std::lock_guard<std::mutex> hold(lock_);
            admitted_ = admitted_ - grants_[d][k] + tableBytes(self) - freed;
            --running_;
            if (fault == Fault::None) {
                done_[network_.number(d, k)] = 1;
                ++doneAtDepth_[d];
                advanceMarkers();
            } else if (position(d, k) < failedAt_) {
                failedAt_ = position(d, k);
                fault_ = fault;
                thrown_ = thrown;
                faultActivities_ = activities;
            }
            if (group != nullptr) dispatch(*group);
        }
    }

    void raiseFault() {
        switch (fault_) {
            case Fault::NoStates: stopZeroCombinations();
            case Fault::WrongCount: stopWrongCount();
            case Fault::Cut: stopCutProcedure();
            case Fault::Uncodable: stopUncodable(faultActivities_);
            case Fault::Thrown: std::rethrow_exception(thrown_);
            case Fault::None: break;
        }
    }

    // The activities, leave sets, targets and link choice of PTG (depth, k).
    Fault buildContext(uint32_t depth, uint32_t k, PtgWorkspace& space) {
        PtgContext& ptg = space.context;
        PtgLayout& layout = space.layout;
        buildPtgLayout(instance_, network_, depth, k, layout);
        const uint16_t* list = layout.activityList.data();
        const uint32_t r = list[0];
        ptg.r = r;
        if (r > kMaxPositions) return Fault::Uncodable;
        const uint32_t links = network_.linkCount(depth, k);
        const uint32_t firstLink = network_.PtgLinkStart[depth][k];
        const LinkTargets& targets = network_.PtgLinkTarget[depth];
        auto linked = [&](uint32_t j) { return targets[firstLink + j]; };
        const uint32_t words = instance_.WordsPerSet;
        const uint32_t n = instance_.ActivityCount;
        ptg.links = links;
        ptg.discountRate = settings_.discountRate;
        for (uint32_t p = 0; p < r; ++p) {
            ptg.rate[p] = instance_.Rate[list[p + 1]];
            ptg.cash[p] = instance_.CashFlow[list[p + 1]];
        }
        ptg.cashExact = exactlySummable(ptg.cash.data(), r);

        ptg.leave.assign(links, 0);
        for (uint32_t j = 0; j < links; ++j)
            for (uint32_t p = 0; p < r; ++p)
                if (layout.leaveFlags[j][p]) ptg.leave[j] |= 1u << p;

        auto targetWord = [&](uint32_t j, uint32_t w) {
            return network_.activitiesOf(linked(j))[w];
        };
        ptg.replaces.assign(static_cast<size_t>(links) * links, 0);
        for (uint32_t c = 0; c < links; ++c) {
            for (uint32_t j = c + 1; j < links; ++j) {
                bool within = true;
                for (uint32_t w = 0; w < words && within; ++w) {
                    const uint32_t fresh = targetWord(c, w) & ~network_.activityWord(w, depth, k);
                    within = (fresh & ~targetWord(j, w)) == 0;
                }
                ptg.replaces[static_cast<size_t>(c) * links + j] = within ? 1 : 0;
            }
        }

        ptg.target.resize(links);
        for (uint32_t j = 0; j < links; ++j) {
            const auto [td, tk] = network_.place(linked(j));
            LinkTarget& target = ptg.target[j];
            target.states = &states_[td][tk];
            if (target.states->values.empty()) return Fault::Cut;
            for (uint32_t p = 0; p < r; ++p) {
                const uint32_t a = list[p + 1];
                target.position[p] = -1;
                // The terminal PTG keeps no position: its one state is all Idle.
                if (td == n - 1 || !network_.hasActivity(a, td, tk)) continue;
                uint32_t below = 0;  // the target's activities before a
                for (uint32_t w = 0; w < a / 32u; ++w) below += static_cast<uint32_t>(std::popcount(network_.activityWord(w, td, tk)));
                below += static_cast<uint32_t>(std::popcount(network_.activityWord(a / 32u, td, tk) & (kBit[a % 32u] - 1u)));
                target.position[p] = static_cast<int8_t>(below);
            }
        }
        ptg.self = &states_[depth][k];
        return Fault::None;
    }

    Fault evaluateStates(uint32_t d, uint32_t k, PtgWorkspace& space) {
        const uint64_t count = counts_.CombinationCount[d][k];
        if (count == 0) return Fault::NoStates;
        if (const Fault fault = buildContext(d, k, space); fault != Fault::None) return fault;
        PtgContext& ptg = space.context;
        PtgStates& self = *ptg.self;
        // Checked before any value is written.
        const uint64_t laidOut = layOutBlocks(ptg.r, ptg.leave, self);
        hold(static_cast<int64_t>(tableBytes(self)));
        if (laidOut != count) return Fault::WrongCount;
        self.values.resize(count);
        hold(static_cast<int64_t>(tableBytes(self) - 4 * static_cast<uint64_t>(self.blockOffset.capacity())));

        const uint32_t width = static_cast<uint32_t>(std::popcount(self.finishable));
        for (uint32_t l = width + 1; l-- > 0;)
            if (!evaluateLevel(space, grants_[d][k], l, width)) return Fault::Cut;
        return Fault::None;
    }

    // Evaluates the blocks of `width`-bit patterns with l bits; returns false
    // on a completion to a state that is not admissible.
    bool evaluateLevel(PtgWorkspace& space, uint64_t grant, uint32_t l, uint32_t width) {
        const PtgContext& ptg = space.context;
        PtgStates& self = *ptg.self;
        const uint32_t k = ptg.r - l;
        const uint64_t blocks = kBinomial[width][l];
        const uint64_t blockStates = uint64_t{1} << k;
        const uint64_t perItem = std::max<uint64_t>(1, tuning_.itemStates / blockStates);
        const uint64_t items = (blocks + perItem - 1) / perItem;

        bool ranked = false;
        uint32_t slots = threadsWithin(grant, self, k, threads_, ranked);
        // A small level stays on one thread: waking the others costs more.
        if ((blocks << k) < tuning_.parallelStates) slots = 1;
        if (items < slots) slots = static_cast<uint32_t>(std::max<uint64_t>(1, items));
        ranked = ranked || tuning_.rankedScratch;

        // Scratch only for the slots that run, of the kind the level uses.
        if (space.work.size() < slots) space.work.resize(slots);
        int64_t change = 0;
        for (uint32_t t = 0; t < space.work.size(); ++t) {
            BlockWork& work = space.work[t];
            const uint64_t before = scratchBytes(work);
            const bool runs = t < slots && ptg.cashExact;
            work.ranked = ranked;
            work.portable = tuning_.portableKernel || !wideLanesSupported();
            if (!runs || work.ranked) freeVector(work.reach);
            if (!runs || !work.ranked) freeVector(work.reachedBy);
            if (runs && work.ranked && work.reachedBy.size() < blockStates) work.reachedBy.resize(blockStates);
            if (runs && !work.ranked && work.reach.size() < blockStates) work.reach.resize(blockStates);
            change += static_cast<int64_t>(scratchBytes(work)) - static_cast<int64_t>(before);
        }
        hold(change);

        std::atomic<bool> failed{false};
        auto runItem = [&](uint64_t item, BlockWork& work) {
            const uint64_t first = item * perItem;
            const uint64_t last = std::min(blocks, first + perItem);
            uint32_t pattern = nthPattern(first, l, width);
            uint64_t states = 0, walked = 0, lookups = 0;
            for (uint64_t b = first; b < last; ++b, pattern = static_cast<uint32_t>(nextPattern(pattern))) {
                if (self.blockOffset[pattern] == kNoBlock) continue;
                if (!prepareBlock(ptg, expandBits(pattern, self.finishable), work)) {
                    failed.store(true, std::memory_order_relaxed);
                    continue;
                }
                const uint64_t walkedHere = evaluateBlock(ptg, work, self.values.data() + work.base);
                states += blockStates;
                walked += walkedHere;
                lookups += blockLookups(k, walkedHere);
            }
            walked_.fetch_add(walked, std::memory_order_relaxed);
            lookups_.fetch_add(lookups, std::memory_order_relaxed);
            status_.advance(states);
        };
        if (slots == 1) {
            for (uint64_t item = 0; item < items; ++item) runItem(item, space.work[0]);
        } else {
            // Each slot takes the next item until none is left, so the slots
            // that start late (their threads busy elsewhere) take fewer.
            std::atomic<uint64_t> nextItem{0};
            tbb::parallel_for(
                tbb::blocked_range<uint32_t>(0, slots, 1),
                [&](const tbb::blocked_range<uint32_t>& range) {
                    for (uint32_t slot = range.begin(); slot != range.end(); ++slot) {
                        BlockWork& work = space.work[slot];
                        for (uint64_t item = nextItem.fetch_add(1); item < items; item = nextItem.fetch_add(1))
                            runItem(item, work);
                    }
                },
                tbb::simple_partitioner());
        }
        return !failed.load();
    }

    const InstanceTables& instance_;
    const PtgNetworkTables& network_;
    const CombinationTables& counts_;
    const EvaluationSettings& settings_;
    const EvaluationTuning& tuning_;
    const uint32_t threads_;
    StatusLine& status_;

    // [d][k]: the states of PTG (d, k) while they are held.
    std::vector<std::vector<PtgStates>> states_;
    // The evaluation's own copy of the referrer counts (by PTG number), counted down.
    std::vector<uint32_t> referrers_;

    std::mutex lock_;  // guards what follows up to the workspaces
    static constexpr uint64_t kNone = UINT64_MAX;
    std::vector<uint64_t> orderStart_;             // [d]: PTGs before depth d in order
    std::vector<uint8_t> done_;                    // [PTG number]: evaluated
    std::vector<std::vector<uint64_t>> grants_;    // [d][k]: bytes it may hold while it runs
    std::vector<uint32_t> doneAtDepth_;            // [d]
    std::vector<PtgSlot> order_;    // the memory check's order: deepest first, by index
    std::vector<uint8_t> started_;  // [position in order_]
    uint64_t cursor_ = 0;           // no PTG before it is still to start
    uint32_t markedDepth_ = 0;
    uint32_t running_ = 0;
    uint32_t peakRunning_ = 0;
    uint32_t inFlightCap_ = 1;
    // The tables of finished PTGs held, plus the grants of those running.
    uint64_t admitted_ = 0;
    uint64_t limitBytes_ = 0;
    uint64_t failedAt_ = kNone;  // position of the first PTG in order that failed
    Fault fault_ = Fault::None;
    std::exception_ptr thrown_;
    uint32_t faultActivities_ = 0;

    std::mutex workspaceLock_;
    std::vector<std::unique_ptr<PtgWorkspace>> workspaces_;
    std::vector<PtgWorkspace*> freeWorkspaces_;

    std::atomic<int64_t> heldBytes_{0};
    std::atomic<uint64_t> peakBytes_{0};
    std::atomic<uint64_t> lookups_{0};
    std::atomic<uint64_t> walked_{0};
};

}  // namespace

uint32_t evaluationThreads(uint32_t threads, uint64_t keepFreeBytes) {
    return startWorkerThreads(threads, keepFreeBytes, "evaluation");
}

Evaluation evaluateExpectedNpv(const InstanceTables& instance, const PtgNetworkTables& network,
                               const CombinationTables& counts, const EvaluationSettings& settings,
                               const EvaluationTuning& tuning) {
    Evaluation result;
    const uint32_t n = instance.ActivityCount;
    if (n < 2) return result;
    std::fprintf(Console, "[%d,%d", static_cast<int>(n), static_cast<int>(n - 1));
    std::fflush(Console);
    uint64_t total = 0, inLarger = 0;
    for (uint32_t d = 1; d + 1 < n; ++d) {
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) {
            const uint64_t count = counts.CombinationCount[d][k];
            total += count;
            if (count >= kThreadedPtgStates) inLarger += count;
        }
    }
    // Little work in PTGs large enough to be worth a task of their own is
    // done on one thread sooner than others could share it.
    const uint32_t threads =
        inLarger < tuning.parallelStates ? 1 : evaluationThreads(settings.threads, settings.memoryLimitBytes);
    StatusLine status(settings.statusLine, settings.instanceNumber, total, tuning.statusSeconds);
    Run run(instance, network, counts, settings, tuning, threads, status);

    if (threads == 1) {
        run.evaluateAll();
    } else {
        workerArena().execute([&] { run.evaluateAll(); });
    }
    status.clear();
    result.npv = run.npv();
    std::fprintf(Console, "]");
    run.finish(result);
    return result;
}

float storedValue(const Evaluation& evaluation, uint32_t depth, uint32_t index, uint32_t finished, uint32_t active) {
    const PtgStates& states = evaluation.states[depth][index];
    const uint32_t offset = blockOf(states, finished);
    if (offset == kNoBlock) stopCutProcedure();
    const uint32_t all = states.r == 0 ? 0 : (1u << states.r) - 1u;
    return states.values[offset + compressBits(active, all & ~finished)];
}

}  // namespace npv
