// The run's settings: the options, parsed once at the edge, and the
// dialogue's answers. Passed to the loop and from there to the phases as
// arguments.
#pragma once

#include <cstdint>
#include <string>


namespace npv {

inline constexpr uint16_t kLastInstanceOfSet = 1050;

// Continuous discounting at this rate per time unit unless --discount-rate
// is given.
inline constexpr double kDefaultDiscountRate = 0.04;

struct RunSettings {
    // The batch ends after this instance.
    uint16_t lastInstance = kLastInstanceOfSet;
    // Threads of the network build and of the NPV evaluation; 0 for the
    // program's default (npveval: every CPU the process may use;
    // netprofile: one).
    uint32_t threads = 0;
    // A positive finite number.
    double discountRate = kDefaultDiscountRate;
    // --help: the usage goes to standard output and the run ends at once.
    bool help = false;
    // --version: the program's name and version, likewise.
    bool version = false;
    // --print-header: so does the header line of Results.csv.
    bool printHeader = false;
    // --early-start (npveval): the early-start baseline of every instance,
    // a console line and a row of Baselines.csv.
    bool earlyStart = false;
    // --policy DIR (npveval): every evaluated instance's decisions into
    // DIR/Pat<N>.policy, unless the file would pass --policy-max MB.
    std::string policyDir;
    uint64_t policyMaxBytes = uint64_t{1024} << 20;

    // The dialogue's answers, once given; the limit typed in MB, kept in bytes.
    uint64_t memoryLimitBytes = 0;
    uint16_t firstInstance = 0;
};

// The threads of the network build and of the evaluation: --threads, or
// the program's default (npveval, which `evaluates`: every CPU the process
// may use; netprofile: one, since batches run many side by side).
uint32_t runThreads(const RunSettings& settings, bool evaluates);

// The options of `argv`, each as "--name value" or "--name=value". A bad or
// unknown option raises a stop of status kExitUsage whose message says why
// (with the usage after it when the option is unknown). `evaluates` tells
// the usage what --threads sets: netprofile has no evaluation, and builds
// on one thread unless asked.
RunSettings parseRun(int argc, char** argv, const char* programName, bool evaluates);

// The usage text, ending in a line end.
std::string usageText(const char* programName, bool evaluates);

}  // namespace npv
