// Instance generator: random activity-on-node project networks written in
// the instance file format, reproducible from a seed on every machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace netgen {

// splitmix64, written out so that a seed gives the same stream everywhere.
struct Random {
    uint64_t state = 0;
};
uint64_t nextRandom(Random& rng);
// Uniform in lo..hi (inclusive, lo <= hi), without modulo bias.
int64_t randomInRange(Random& rng, int64_t lo, int64_t hi);
// Uniform in [0, 1) on a grid of 2^-53.
double randomUnit(Random& rng);

struct NetworkParams {
    int realActivities = 10;
    double orderStrength = 0.5;  // target share of ordered pairs of real activities
    int64_t durationLo = 1, durationHi = 10;
    int64_t cashLo = -100, cashHi = 100;
    int64_t finalPayment = 500;
    // Lists some successors twice (the same arcs; the file's counts grow).
    bool duplicateSuccessors = false;
};

// 0-based: activity 0 the start dummy, n-1 the end dummy; successors 0-based
// and ascending (a duplicate listing, when asked for, follows the list).
struct Network {
    std::vector<int64_t> duration;
    std::vector<int64_t> cashFlow;
    std::vector<std::vector<int>> successors;
};

Network generateNetwork(Random& rng, const NetworkParams& params);
Network generateNetwork(uint64_t seed, const NetworkParams& params);

// The file text: n, then one line per activity with duration, cash flow,
// successor count and the 1-based successors.
std::string instanceText(const Network& net);

struct Options {
    std::string outDir = "NETSYN";
    int64_t first = 1;
    int64_t count = 0;  // 0: up to the span's last instance (at least one)
    int64_t activitiesLo = 10, activitiesHi = 120;
    // The instance numbers the activities rise over. Fixed apart from
    // --first and --count, so that a file depends on its number alone and
    // any batch is a piece of the same set.
    int64_t spanFirst = 1, spanLast = 1050;
    double orderStrengthLo = 0.25, orderStrengthHi = 0.75;
    int64_t durationLo = 1, durationHi = 10;
    int64_t cashLo = -100, cashHi = 100;
    int64_t finalPayment = 500;
    uint64_t seed = 1;
};

// Limits of the options.
constexpr int64_t kMaxInstanceNumber = 65535;
constexpr int64_t kMaxRealActivities = 1000;
constexpr int64_t kMaxMagnitude = 1000000000;  // durations, cash flows, final payment

struct ParsedOptions {
    Options options;
    bool help = false;
    bool version = false;
    std::string error;  // empty when the options are valid
};
ParsedOptions parseOptions(const std::vector<std::string>& args);

// Instance `number` of the set that `options` describe, whatever the batch
// (--first, --count) it is written in: its size rises with its number over
// the span (LO below it, HI above it), its order strength and everything
// else is drawn from a stream of its own, seeded by the seed and the number.
int64_t batchCount(const Options& options);
int64_t realActivitiesOf(const Options& options, int64_t number);
Network generateInstance(const Options& options, int64_t number);

extern const char* const kUsage;

// The whole program: 0 done, 1 a file could not be written, 2 bad options.
int runNetgen(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace netgen
