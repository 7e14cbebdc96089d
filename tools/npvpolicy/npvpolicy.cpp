/*
 * Answers queries about a project and simulates it, following its state as a walk through a
 * network of PTGs. loadProject builds the network with a layout and link data for each PTG, and
 * complete moves a Place through it by one finished activity, for locate and for simulate alike.
 * decide turns a Place and the active activities into an index into the policy's decisions, so the
 * policy must first pass checkPolicy against the same Project, as loadChecked arranges. simulate
 * fills one slot a run and summary reduces the slots to statistics. Activities are 0-based inside
 * and gain 1 only in text.
 */
#include "npvpolicy/npvpolicy.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "base/sha256.h"
#include "base/stops.h"
#include "evaluation/faults.h"
#include "evaluation/ptg_evaluator.h"

namespace npvpolicy {

namespace {

constexpr const char* kUsage =
    "Usage: npvpolicy query POLICY INSTANCE\n"
    "       npvpolicy simulate POLICY INSTANCE --runs K --seed S [--threads T] [--samples FILE.csv]\n"
    "       npvpolicy simulate INSTANCE --early-start --runs K --seed S [--threads T] [--samples FILE.csv]\n"
    "                          [--discount-rate R]\n"
    "query reads states from standard input, one a line, \"finished: 2 5 7; active: 3 4\"\n"
    "(activity numbers as in the instance file, dummies never listed), and answers\n"
    "each with \"start: 6 8\", \"start: -\" (wait) or \"error: ...\".\n"
    "simulate runs the project K times under the policy (or early start) and\n"
    "writes \"name value\" lines: runs, mean, stderr, ci95_low, ci95_high, q05, q25,\n"
    "q50, q75, q95, p_negative, makespan_mean.\n";

// Binary search, so the list must be ascending. A missing activity gives UINT32_MAX, which callers
// must test before they shift by the result.
uint32_t positionIn(const std::vector<uint16_t>& list, uint32_t activity) {
    const auto it = std::lower_bound(list.begin(), list.end(), activity);
    return it != list.end() && *it == activity ? static_cast<uint32_t>(it - list.begin()) : UINT32_MAX;
}

// Mask of the r lowest positions, 3 giving 0b111. r must stay below 32, the width of the shifted
// value.
uint32_t allOf(uint32_t r) { return r == 0 ? 0 : (1u << r) - 1u; }

// splitmix64 of one stream a run.
struct Stream {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in (0, 1].
    double unit() { return (static_cast<double>(next() >> 11) + 1.0) * 0x1.0p-53; }
};

// Turns 0-based activities into the numbers of the instance file, so {5, 7} becomes "6 8". An
// empty list becomes "-", the wait answer.
std::string numberList(const std::vector<uint32_t>& activities) {
    if (activities.empty()) return "-";
    std::string text;
    for (const uint32_t a : activities) {
        if (!text.empty()) text += ' ';
        text += std::to_string(a + 1);
    }
    return text;
}

// "label: n n n" with blanks anywhere between; false when malformed.
bool parseList(const std::string& part, const char* label, std::vector<uint32_t>& out, std::string& bad) {
    std::istringstream in(part);
    std::string word;
    // The label has to be a word of its own: "finished: 2" is read, while "finished:2" is one word
    // and fails the comparison.
    if (!(in >> word) || word != label) {
        bad = std::string("expected \"") + label + "\"";
        return false;
    }
    while (in >> word) {
        // Digits only, which also refuses signs, and at most five of them, so the value is at most
        // 99999 and the conversion cannot overflow. The range for this project is tested later, in
        // answer.
        if (word.find_first_not_of("0123456789") != std::string::npos || word.size() > 5) {
            bad = "\"" + word + "\" is not an activity number";
            return false;
        }
        out.push_back(static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 10)));
    }
    return true;
}

}  // namespace

// Builds all that complete and decide look up, indexed by depth and then by PTG within that depth.
// The stops thrown on a bad instance or an oversized PTG pass through to loadChecked.
Project loadProject(const std::string& instanceFile) {
    Project p;
    p.instance = npv::readInstanceFile(instanceFile);
    p.network = npv::buildPtgNetwork(p.instance, npv::buildActions(p.instance));
    const uint32_t n = p.instance.ActivityCount;
    p.layout.assign(n, {});
    p.context.assign(n, {});
    p.activities.assign(n, {});
    for (uint32_t d = 0; d < n; ++d) {
        p.layout[d].resize(p.network.PtgCountByDepth[d]);
        p.context[d].resize(p.network.PtgCountByDepth[d]);
        p.activities[d].resize(p.network.PtgCountByDepth[d]);
    }
    // Without a real activity between the two dummies there is no PTG to lay out, and n - 2 below
    // would not be a valid starting depth.
    if (n < 3) return p;
    // The last depth stands for the finished project: one state, one block at offset 0. This makes
    // blockOf succeed for a Place that has arrived there with an empty finished mask.
    npv::PtgStates& terminal = p.layout[n - 1][0];
    terminal.blockOffset = {0};
    terminal.values = {0.0f};
    npv::PtgLayout layout;
    // Deepest first, because buildPtgContext is handed p.layout and a PTG's links lead to PTGs
    // whose layouts must be filled by then. The loop ends at depth 1; depth 0 keeps its empty
    // entries.
    for (uint32_t d = n - 2; d >= 1; --d) {
        for (uint32_t k = 0; k < p.network.PtgCountByDepth[d]; ++k) {
            npv::PtgContext& ctx = p.context[d][k];
            const npv::Fault fault = npv::buildPtgContext(p.instance, p.network, 0.0, d, k, p.layout, layout, ctx);
            if (fault == npv::Fault::Uncodable)
                throw npv::RunStop{"a PTG has more than " + std::to_string(npv::kMaxPositions) + " activities",
                                   1};
            npv::layOutBlocks(ctx.r, ctx.leave, p.layout[d][k]);
            p.layout[d][k].values = {0.0f};  // its targets' only check
            // Skips the first entry of the list and keeps the next r. Bit i of each position mask
            // for this PTG refers to element i of this list.
            p.activities[d][k].assign(layout.activityList.begin() + 1, layout.activityList.begin() + 1 + ctx.r);
        }
    }
    return p;
}

// Either marks x finished within the current PTG or follows one link to another PTG and renumbers
// the finished positions for it. The place may already have been changed when the last check
// returns false, so a caller must not go on using it after a failure.
bool complete(const Project& p, Place& place, uint32_t x) {
    const uint32_t n = p.instance.ActivityCount;
    if (place.depth >= n - 1) return false;
    const npv::PtgContext& ctx = p.context[place.depth][place.index];
    const uint32_t pos = positionIn(p.activities[place.depth][place.index], x);
    // An activity that this PTG does not hold, or that has already finished in it, cannot complete
    // here.
    if (pos == UINT32_MAX || (place.finished >> pos & 1u)) return false;
    const uint32_t f = place.finished;
    const uint32_t open = allOf(ctx.r) & ~f;
    // The evaluation's link choice (prepareBlock).
    uint32_t chosen = ctx.links;
    for (uint32_t j = 0; j < ctx.links; ++j) {
        // What link j still waits for. With leave 0b0110 and finished 0b0010 the rest is 0b0100,
        // so the link is taken only if position 2 completes now. Two or more bits left, found by
        // rest & (rest - 1), cannot be cleared by a single completion.
        const uint32_t rest = ctx.leave[j] & ~f;
        if (rest != 0 && (rest & (rest - 1)) != 0) continue;
        // If nothing is left to wait for, completing any open position takes the link; otherwise
        // it must be the one position left.
        if (((rest == 0 ? open : rest) >> pos & 1u) == 0) continue;
        // The first usable link is taken, and a later one displaces it only where the replaces
        // table, with the current choice as row and j as column, says so.
        if (chosen == ctx.links || ctx.replaces[static_cast<size_t>(chosen) * ctx.links + j]) chosen = j;
    }
    // No link applies: the project stays in this PTG with one more finished bit, provided the
    // layout has a block for that set.
    if (chosen == ctx.links) {
        place.finished = f | 1u << pos;
        return npv::blockOf(p.layout[place.depth][place.index], place.finished) != npv::kNoBlock;
    }
    // Link targets of a depth lie in one flat array. PtgLinkStart gives where this PTG's links
    // begin, and chosen counts from there.
    const uint32_t target = p.network.PtgLinkTarget[place.depth][p.network.PtgLinkStart[place.depth][place.index] + chosen];
    const auto at = p.network.place(target);
    uint32_t finished = 0;
    // Carries each finished bit, including the one for x, over to its position in the target PTG.
    // A negative position means the target does not hold that activity, so its bit is dropped.
    for (uint32_t rest = f | 1u << pos; rest != 0; rest &= rest - 1) {
        const int8_t q = ctx.target[chosen].position[std::countr_zero(rest)];
        if (q >= 0) finished |= 1u << q;
    }
    // At the last depth the mask is forced to 0, the only state laid out there.
    place = Place{at.depth, at.index, at.depth == n - 1 ? 0u : finished};
    return npv::blockOf(p.layout[at.depth][at.index], place.finished) != npv::kNoBlock;
}

std::string locate(const Project& p, const std::vector<uint32_t>& finished, Place& place) {
    // Starts from depth 1, index 0 with nothing finished, whatever the caller passed in. The first
    // activity that cannot complete ends the walk, and its number goes into the text.
    place = Place{};
    for (const uint32_t x : finished)
        if (!complete(p, place, x))
            return "not an admissible state: activity " + std::to_string(x + 1) +
                   " cannot have finished with the others listed";
    return "";
}

// Reads one entry of the decision table. The place must lie before the last depth, and each active
// activity must be an unfinished one of this PTG: positionIn is not tested here, so answer does
// that beforehand.
std::vector<uint32_t> decide(const Project& p, const npv::PolicyFile& policy, const Place& place,
                             const std::vector<uint32_t>& active) {
    const std::vector<uint16_t>& list = p.activities[place.depth][place.index];
    const npv::PtgStates& layout = p.layout[place.depth][place.index];
    const uint32_t open = allOf(layout.r) & ~place.finished;
    uint32_t a = 0;
    for (const uint32_t x : active) a |= 1u << positionIn(list, x);
    // Three parts add up to the index: where the PTG begins, where the block of its finished set
    // begins, and the rank of the active set among the open positions. With 100, 8 and 2 the entry
    // is 110.
    const uint64_t at = policy.first[p.network.number(place.depth, place.index)] + npv::blockOf(layout, place.finished) +
                        npv::compressBits(a, open);
    // Entries are stored over the open positions only, so the bits are spread back to positions of
    // the PTG before they index the list.
    const uint32_t start = npv::expandBits(policy.decisions[at], open);
    std::vector<uint32_t> out;
    // Takes the lowest bit first, so the result is ascending like the list. Active activities are
    // masked out, which lets callers insert the result into active without duplicates.
    for (uint32_t rest = start & ~a; rest != 0; rest &= rest - 1) out.push_back(list[std::countr_zero(rest)]);
    return out;
}

// Checks run from syntax to number range, duplicates and admissibility, and the first failure
// becomes the reply. Only a state that passes them all reaches decide.
std::string answer(const Project& p, const npv::PolicyFile& policy, const std::string& line) {
    const size_t semicolon = line.find(';');
    if (semicolon == std::string::npos || line.find(';', semicolon + 1) != std::string::npos)
        return "error: malformed line: expected \"finished: ...; active: ...\"";
    std::vector<uint32_t> finished, active;
    std::string bad;
    if (!parseList(line.substr(0, semicolon), "finished:", finished, bad) ||
        !parseList(line.substr(semicolon + 1), "active:", active, bad))
        return "error: malformed line: " + bad;
    const uint32_t n = p.instance.ActivityCount;
    // Shared by both lists, so an activity given as finished and as active is also reported as
    // listed twice.
    std::vector<uint8_t> seen(n, 0);
    for (uint32_t& x : finished) {
        // Numbers are still 1-based here, with 1 and n the dummies: for n = 10, 2 to 9 pass. The
        // decrement inside seen[--x] then makes x 0-based in place, hence the + 1 in the message
        // after it.
        if (x < 2 || x > n - 1)
            return "error: activity " + std::to_string(x) + " is out of range (the real activities are 2 to " +
                   std::to_string(n - 1) + ")";
        if (seen[--x]++) return "error: activity " + std::to_string(x + 1) + " is listed twice";
    }
    for (uint32_t& x : active) {
        if (x < 2 || x > n - 1)
            return "error: activity " + std::to_string(x) + " is out of range (the real activities are 2 to " +
                   std::to_string(n - 1) + ")";
        if (seen[--x]++) return "error: activity " + std::to_string(x + 1) + " is listed twice";
    }
    // locate walks in ascending order and the inserts below rely on a sorted active list, whereas
    // the user may write the numbers in any order.
    std::sort(finished.begin(), finished.end());
    std::sort(active.begin(), active.end());
    Place place;
    if (const std::string why = locate(p, finished, place); !why.empty()) return "error: " + why;
    // The last depth has no decisions, so it must be answered before decide is called.
    if (place.depth == n - 1) {
        if (!active.empty()) return "error: not an admissible state: every activity has finished";
        return "start: -";
    }
    const std::vector<uint16_t>& list = p.activities[place.depth][place.index];
    for (const uint32_t x : active) {
        const uint32_t pos = positionIn(list, x);
        if (pos == UINT32_MAX || (place.finished >> pos & 1u))
            return "error: not an admissible state: activity " + std::to_string(x + 1) +
                   " cannot be active while a predecessor has not finished";
    }
    // A start may lead to a state whose own decision starts more (their
    // values round to the same float): the answer is the whole chain, so
    // that asked again where it leads, the tool says wait.
    std::vector<uint32_t> started;
    // Ends because each nonempty step adds activities that were not active before, and the PTG
    // holds finitely many. The place stays the same, since starting an activity finishes nothing.
    for (std::vector<uint32_t> step = decide(p, policy, place, active); !step.empty();
         step = decide(p, policy, place, active)) {
        for (const uint32_t x : step) {
            active.insert(std::lower_bound(active.begin(), active.end(), x), x);
            started.insert(std::lower_bound(started.begin(), started.end(), x), x);
        }
    }
    return "start: " + numberList(started);
}

// Compares digest, PTG count, table length of each PTG and finally each decision. The texts
// continue a sentence that loadChecked begins with the policy's file name.
std::string checkPolicy(const Project& p, const npv::PolicyFile& policy) {
    if (policy.instanceDigest != p.instance.FileDigest)
        return "is the policy of another instance file (SHA-256 " + npv::hexDigest(policy.instanceDigest) +
               ", this one's " + npv::hexDigest(p.instance.FileDigest) + ")";
    if (policy.first.size() != p.network.ptgCount()) return "does not fit the instance's PTG network";
    for (uint32_t d = 0; d < p.layout.size(); ++d) {
        for (uint32_t k = 0; k < p.layout[d].size(); ++k) {
            const uint32_t t = p.network.number(d, k);
            // A PTG's entries run up to where the next PTG's begin, or to the end of the table for
            // the last one.
            const uint64_t end = t + 1 < policy.first.size() ? policy.first[t + 1] : policy.decisions.size();
            uint64_t count = 0;
            const npv::PtgStates& l = p.layout[d][k];
            if (d >= 1 && d + 1 < p.layout.size()) {
                for (uint64_t g = 0; g < l.blockOffset.size(); ++g)
                    if (l.blockOffset[g] != npv::kNoBlock)
                        count += uint64_t{1} << (l.r - std::popcount(npv::expandBits(static_cast<uint32_t>(g), l.finishable)));
            }
            if (end - policy.first[t] != count) return "does not fit the instance's PTG network";
            // Every decision starts idle positions of its block only.
            for (uint64_t g = 0; g < l.blockOffset.size() && count != 0; ++g) {
                if (l.blockOffset[g] == npv::kNoBlock) continue;
                const uint32_t k2 = l.r - static_cast<uint32_t>(std::popcount(npv::expandBits(static_cast<uint32_t>(g), l.finishable)));
                for (uint32_t a = 0; a < (1u << k2); ++a) {
                    const uint32_t decision = policy.decisions[policy.first[t] + l.blockOffset[g] + a];
                    // With 3 open positions and a = 0b010 only bits of 0b101 may be started.
                    // Waiting is refused when nothing is active, because no completion could then
                    // ever move the project on.
                    if ((decision & ~(allOf(k2) & ~a)) != 0 || (decision == 0 && a == 0))
                        return "holds a decision that is no option of its state (corrupted?)";
                }
            }
        }
    }
    return "";
}

// Draws each run as a chain of completions: start what the policy or early start says, wait an
// exponential time, finish one active activity, repeat. Project and policy are only read, so the
// threads share them.
Simulation simulate(const Project& p, const npv::PolicyFile* policy, double discountRate, uint64_t runs,
                    uint64_t seed, uint32_t threads) {
    Simulation s;
    s.npv.assign(runs, 0.0);
    s.makespan.assign(runs, 0.0);
    const uint32_t n = p.instance.ActivityCount;
    auto one = [&](uint64_t r) {
        // The seed is mixed with the run number, not the thread number, so a run gives the same
        // result for any thread count.
        Stream rng{seed * 0x9e3779b97f4a7c15ull ^ (r + 1) * 0xd1b54a32d192ed03ull};
        Place place;
        std::vector<uint32_t> active;
        double t = 0.0, value = 0.0;
        while (n >= 3 && place.depth < n - 1) {
            const std::vector<uint16_t>& list = p.activities[place.depth][place.index];
            // Asks again after each batch of starts until the answer is to wait, all at the same
            // time t. Early start gets its empty answer on the second pass, when everything open
            // is active.
            for (;;) {
                std::vector<uint32_t> start;
                if (policy != nullptr) {
                    start = decide(p, *policy, place, active);
                } else {
                    for (uint32_t pos = 0; pos < list.size(); ++pos)
                        if (!(place.finished >> pos & 1u) && !std::binary_search(active.begin(), active.end(), list[pos]))
                            start.push_back(list[pos]);
                }
                if (start.empty()) break;
                for (const uint32_t x : start) {
                    // Cash flow falls due at the start of the activity and is discounted
                    // continuously from time t.
                    value += p.instance.CashFlow[x] * std::exp(-discountRate * t);
                    active.insert(std::lower_bound(active.begin(), active.end(), x), x);
                }
            }
            if (active.empty()) break;  // a policy that waits with nothing under way
            // The earliest of several independent exponential durations is itself exponential with
            // the sum of their rates. Durations have no memory, so those still active need no
            // record of their elapsed time.
            double lambda = 0.0;
            for (const uint32_t x : active) lambda += p.instance.Rate[x];
            t += -std::log(rng.unit()) / lambda;
            // Picks the finishing activity in proportion to its rate. With rates 1 and 3, a pick
            // of 0.7 takes the first and 2.5 the second. The last activity is never tested, so
            // rounding in the subtractions cannot run past the end.
            double pick = rng.unit() * lambda;
            size_t which = 0;
            while (which + 1 < active.size() && pick > p.instance.Rate[active[which]]) pick -= p.instance.Rate[active[which++]];
            const uint32_t x = active[which];
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(which));
            complete(p, place, x);
        }
        // The final dummy's cash flow falls due when the project ends, at the makespan.
        value += p.instance.CashFlow[n - 1] * std::exp(-discountRate * t);
        s.npv[r] = value;
        s.makespan[r] = t;
    };
    threads = std::max<uint32_t>(1, threads);
    std::vector<std::thread> team;
    for (uint32_t w = 0; w < threads; ++w)
        team.emplace_back([&, w] {
            // Thread w takes runs w, w + threads and so on: with 10 runs and 4 threads, thread 1
            // does 1, 5 and 9. Each run writes its own slots only, so no lock is needed.
            for (uint64_t r = w; r < runs; r += threads) one(r);
        });
    for (std::thread& thread : team) thread.join();
    return s;
}

// Needs at least one run, since the sums are divided by the count and the quantiles read the first
// element; runNpvpolicy refuses --runs 0.
std::string summary(const Simulation& s) {
    const double k = static_cast<double>(s.npv.size());
    double sum = 0.0, negative = 0.0, span = 0.0;
    for (size_t r = 0; r < s.npv.size(); ++r) {
        sum += s.npv[r];
        span += s.makespan[r];
        if (s.npv[r] < 0.0) negative += 1.0;
    }
    const double mean = sum / k;
    double squares = 0.0;
    for (const double v : s.npv) squares += (v - mean) * (v - mean);
    // Sample deviation with k - 1 as divisor; a single run has no spread to estimate and reports
    // 0.
    const double sd = s.npv.size() > 1 ? std::sqrt(squares / (k - 1.0)) : 0.0;
    const double se = sd / std::sqrt(k);
    std::vector<double> sorted = s.npv;
    std::sort(sorted.begin(), sorted.end());
    auto quantile = [&](double q) {
        // Interpolates between neighbouring order statistics. For 4 runs and q = 0.5, h is 1.5,
        // halfway between sorted[1] and sorted[2]. The cap on hi matters when lo is already the
        // last element, as with one run.
        const double h = (k - 1.0) * q;
        const size_t lo = static_cast<size_t>(std::floor(h));
        const size_t hi = std::min(lo + 1, sorted.size() - 1);
        return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
    };
    char line[128];
    std::string out;
    auto add = [&](const char* name, double v) {
        std::snprintf(line, sizeof line, "%s %.10g\n", name, v);
        out += line;
    };
    add("runs", k);
    add("mean", mean);
    add("stderr", se);
    // 1.959963985 is the 97.5% point of the standard normal distribution, so the interval rests on
    // the mean being roughly normal.
    add("ci95_low", mean - 1.959963985 * se);
    add("ci95_high", mean + 1.959963985 * se);
    add("q05", quantile(0.05));
    add("q25", quantile(0.25));
    add("q50", quantile(0.50));
    add("q75", quantile(0.75));
    add("q95", quantile(0.95));
    add("p_negative", negative / k);
    add("makespan_mean", span / k);
    return out;
}

namespace {

// Loads the project first, as the policy can only be checked against it. A null policyFile means
// early start and leaves policy untouched. On false the reason has already been written to err.
bool loadChecked(const std::string& instanceFile, const std::string* policyFile, Project& p, npv::PolicyFile& policy,
                 std::FILE* err) {
    try {
        p = loadProject(instanceFile);
    } catch (const npv::RunStop& stop) {
        std::fprintf(err, "npvpolicy: %s: %s\n", instanceFile.c_str(), stop.message.c_str());
        return false;
    } catch (const npv::InstanceStop& stop) {
        std::fprintf(err, "npvpolicy: %s: %s%s\n", instanceFile.c_str(), stop.before.c_str(), stop.after.c_str());
        return false;
    }
    if (policyFile == nullptr) return true;
    std::string why = npv::readPolicyFile(*policyFile, policy);
    if (why.empty()) why = checkPolicy(p, policy);
    if (!why.empty()) {
        std::fprintf(err, "npvpolicy: %s %s\n", policyFile->c_str(), why.c_str());
        return false;
    }
    return true;
}

bool numberOption(const std::string& text, uint64_t& out) {
    // At most 19 digits: the largest such number is below 2^64, so strtoull cannot overflow.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

int runNpvpolicy(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err) {
    auto usage = [&](const std::string& why) {
        if (!why.empty()) std::fprintf(err, "npvpolicy: %s\n", why.c_str());
        std::fputs(kUsage, err);
        return 2;
    };
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, out);
        return 0;
    }
    if (args.empty()) return usage("");
    if (args[0] == "query") {
        if (args.size() != 3) return usage("query takes POLICY and INSTANCE");
        Project p;
        npv::PolicyFile policy;
        if (!loadChecked(args[2], &args[1], p, policy, err)) return 1;
        std::string line;
        // The second condition lets a last line without a line end still be answered; the break
        // below then stops the loop. A blank line also gets its reply, a malformed-line error, so
        // replies match input lines one to one.
        for (int c; (c = std::fgetc(in)) != EOF || !line.empty();) {
            if (c != EOF && c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::fprintf(out, "%s\n", answer(p, policy, line).c_str());
            // Flushed after each reply so that a program driving this one through pipes can read
            // the answer before it sends the next line.
            std::fflush(out);
            line.clear();
            if (c == EOF) break;
        }
        return 0;
    }
    if (args[0] != "simulate") return usage("unknown command \"" + args[0] + "\"");
    std::vector<std::string> files;
    bool early = false;
    uint64_t runs = 0, seed = 0, threads = 1;
    bool haveRuns = false, haveSeed = false;
    std::string samples;
    double rate = 0.04;
    bool haveRate = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps i on to the option's value, so the loop does not take that value for a file name.
        // A missing value and a malformed one both give false.
        auto value = [&](uint64_t& v) { return i + 1 < args.size() && numberOption(args[++i], v); };
        if (a == "--early-start") {
            early = true;
        } else if (a == "--runs") {
            if (!value(runs) || runs == 0) return usage("--runs needs a positive number");
            haveRuns = true;
        } else if (a == "--seed") {
            if (!value(seed)) return usage("--seed needs a number");
            haveSeed = true;
        } else if (a == "--threads") {
            if (!value(threads) || threads == 0 || threads > 1024) return usage("--threads needs a number from 1 to 1024");
        } else if (a == "--samples") {
            if (i + 1 >= args.size()) return usage("--samples needs a file name");
            samples = args[++i];
        } else if (a == "--discount-rate") {
            char* end = nullptr;
            if (i + 1 >= args.size()) return usage("--discount-rate needs a positive number");
            rate = std::strtod(args[++i].c_str(), &end);
            // Text after the number is refused. Writing the test as !(rate > 0.0) turns away NaN
            // as well as zero and negatives, and infinity is caught separately.
            if (*end != '\0' || !(rate > 0.0) || !std::isfinite(rate)) return usage("--discount-rate needs a positive number");
            haveRate = true;
        } else if (a.rfind("--", 0) == 0) {
            return usage("unknown option \"" + a + "\"");
        } else {
            files.push_back(a);
        }
    }
    if (!haveRuns || !haveSeed) return usage("simulate needs --runs and --seed");
    if (files.size() != (early ? 1u : 2u))
        return usage(early ? "simulate --early-start takes INSTANCE" : "simulate takes POLICY and INSTANCE");
    if (!early && haveRate) return usage("--discount-rate is the policy's own; it goes with --early-start only");
    Project p;
    npv::PolicyFile policy;
    // The instance is the last file in both forms of the command, and the policy, if there is one,
    // the first.
    if (!loadChecked(files.back(), early ? nullptr : &files[0], p, policy, err)) return 1;
    if (!early) rate = policy.discountRate;
    const Simulation s = simulate(p, early ? nullptr : &policy, rate, runs, seed, static_cast<uint32_t>(threads));
    if (!samples.empty()) {
        std::FILE* file = std::fopen(samples.c_str(), "w");
        if (file == nullptr) {
            std::fprintf(err, "npvpolicy: %s cannot be written\n", samples.c_str());
            return 1;
        }
        std::fputs("run,npv,makespan\n", file);
        for (size_t r = 0; r < s.npv.size(); ++r) std::fprintf(file, "%zu,%.10g,%.10g\n", r + 1, s.npv[r], s.makespan[r]);
        // Output is buffered, so a write error such as a full disk may show only on closing.
        if (std::fclose(file) != 0) {
            std::fprintf(err, "npvpolicy: %s cannot be written\n", samples.c_str());
            return 1;
        }
    }
    std::fputs(summary(s).c_str(), out);
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace npvpolicy
