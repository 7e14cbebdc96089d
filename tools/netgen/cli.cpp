/*
 * Turns command-line arguments into checked options and writes one generated project network per
 * instance number into the output directory. Parsing stops at the first error and carries it as
 * text, which the program prints before it creates or writes anything. Size and random stream are
 * worked out from the options and the instance number alone, never from the position in the batch,
 * so a file comes out the same in whichever batch it is written.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/version.h"
#include "netgen/netgen.h"

namespace netgen {

// The values in parentheses repeat the defaults of Options, and the limits repeat the constants
// beside it; a change to either has to be made here too.
const char* const kUsage =
    "Usage: netgen [--out DIR] [--first N] [--count K] [--activities LO-HI]\n"
    "              [--order-strength LO-HI] [--durations LO-HI] [--cash LO-HI]\n"
    "              [--final-payment X] [--seed S] [--span A-B]\n"
    "\n"
    "Writes random project networks as DIR/Pat<N>.dat, N = first .. first+count-1.\n"
    "\n"
    "  --out DIR               directory of the files, created if missing (NETSYN)\n"
    "  --first N               number of the first instance, 1-65535 (1)\n"
    "  --count K               number of instances (as many as end at B of --span;\n"
    "                          one when N is above B)\n"
    "  --activities LO-HI      real activities per network, 1-1000, rising with\n"
    "                          the instance number over the span (10-120)\n"
    "  --span A-B              the instance numbers the activities rise over,\n"
    "                          1-65535 (1-1050): LO below A, HI above B\n"
    "  --order-strength LO-HI  share of ordered pairs of real activities, 0-1,\n"
    "                          drawn per instance (0.25-0.75)\n"
    "  --durations LO-HI       integer durations, at least 1, drawn per activity (1-10)\n"
    "  --cash LO-HI            integer cash flows, drawn per activity (-100-100)\n"
    "  --final-payment X       integer cash flow of the end dummy (500)\n"
    "  --seed S                seed, 0 to 18446744073709551615 (1)\n"
    "  --help                  this text\n"
    "  --version               the version of netgen\n"
    "\n"
    "A range may be a single value; --name=value works as well as --name value.\n"
    "A file depends only on its number and the other options, not on --first or\n"
    "--count: --count K writes the first K files of the set, --first N --count K\n"
    "its files N to N+K-1. For a small set of every size, add --span 1-K.\n"
    "The same options give the same files on every machine.\n";

namespace {

// Succeeds only when the number takes up the whole text: "12x", an empty text, a leading space or
// plus sign, and a value too large for T all fail.
template <typename T>
bool parseWhole(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// "LO-HI" or a single value; LO may be negative, so the separator is the
// first '-' after the first number.
template <typename T>
bool parseRange(const std::string& text, T& lo, T& hi) {
    // For "-100-100" the first parse takes -100 and stops at the second '-', and the rest gives
    // 100. "-5--1" likewise gives -5 and -1, since only one '-' is skipped.
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto first = std::from_chars(begin, end, lo);
    if (first.ec != std::errc()) return false;
    if (first.ptr == end) {
        hi = lo;
        return true;
    }
    if (*first.ptr != '-') return false;
    const auto second = std::from_chars(first.ptr + 1, end, hi);
    return second.ec == std::errc() && second.ptr == end;
}

// Returns an empty string when the range is accepted. The bounds are parsed straight into lo and
// hi, so they may already be overwritten when an error is returned.
std::string checkIntRange(const std::string& name, const std::string& text, int64_t& lo, int64_t& hi,
                          int64_t min, int64_t max) {
    if (!parseRange(text, lo, hi)) return name + ": '" + text + "' is not an integer range LO-HI";
    if (lo > hi) return name + ": '" + text + "' has LO above HI";
    // With lo <= hi established above, one test at each end keeps both values within min to max.
    if (lo < min || hi > max)
        return name + ": '" + text + "' is outside " + std::to_string(min) + " to " + std::to_string(max);
    return {};
}

std::string checkInt(const std::string& name, const std::string& text, int64_t& value, int64_t min,
                     int64_t max) {
    if (!parseWhole(text, value)) return name + ": '" + text + "' is not an integer";
    if (value < min || value > max)
        return name + ": '" + text + "' is outside " + std::to_string(min) + " to " + std::to_string(max);
    return {};
}

// Applies one option and returns the error text, empty on success. An option given twice is simply
// applied twice, so the last value holds.
std::string applyOption(Options& o, const std::string& name, const std::string& value) {
    if (name == "--out") {
        if (value.empty()) return "--out: the directory name is empty";
        o.outDir = value;
        return {};
    }
    if (name == "--first") return checkInt(name, value, o.first, 1, kMaxInstanceNumber);
    // The minimum of 1 keeps 0 free to mean "not given", which batchCount relies on.
    if (name == "--count") return checkInt(name, value, o.count, 1, kMaxInstanceNumber);
    if (name == "--activities")
        return checkIntRange(name, value, o.activitiesLo, o.activitiesHi, 1, kMaxRealActivities);
    if (name == "--span") return checkIntRange(name, value, o.spanFirst, o.spanLast, 1, kMaxInstanceNumber);
    if (name == "--durations") return checkIntRange(name, value, o.durationLo, o.durationHi, 1, kMaxMagnitude);
    if (name == "--cash") return checkIntRange(name, value, o.cashLo, o.cashHi, -kMaxMagnitude, kMaxMagnitude);
    if (name == "--final-payment") return checkInt(name, value, o.finalPayment, -kMaxMagnitude, kMaxMagnitude);
    if (name == "--order-strength") {
        double lo = 0, hi = 0;
        // from_chars also reads "inf" and "nan" as numbers. A NaN would pass both comparisons
        // below, as they are false for it, so it has to be refused here.
        if (!parseRange(value, lo, hi) || !std::isfinite(lo) || !std::isfinite(hi))
            return name + ": '" + value + "' is not a range LO-HI of numbers";
        if (lo > hi) return name + ": '" + value + "' has LO above HI";
        if (lo < 0.0 || hi > 1.0) return name + ": '" + value + "' is outside 0 to 1";
        o.orderStrengthLo = lo;
        o.orderStrengthHi = hi;
        return {};
    }
    if (name == "--seed") {
        // Parsed directly into the unsigned 64-bit seed, because checkInt works in int64_t and
        // could not hold the upper half of the range.
        if (value.empty() || value[0] == '-' || !parseWhole(value, o.seed))
            return "--seed: '" + value + "' is not an integer from 0 to 18446744073709551615";
        return {};
    }
    return "unknown option '" + name + "'";
}

// The splitmix64 finaliser: spreads neighbouring instance numbers over
// unrelated streams.
uint64_t mix(uint64_t z) {
    // Each step can be undone (a xor with its own shifted bits, a multiplication by an odd
    // constant modulo 2^64), so two different inputs never give the same result.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    // Help and version are looked for before anything is parsed, so they win even beside invalid
    // options; the first of them in the list decides.
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return parsed;
        }
        if (arg == "--version") {
            parsed.version = true;
            return parsed;
        }
    }
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (arg.rfind("--", 0) != 0) {
            parsed.error = "unexpected argument '" + arg + "'";
            return parsed;
        }
        std::string name = arg, value;
        // Split at the first '=', so a value may itself contain one, as in --out=a=b.
        if (const size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else if (name == "--out" || name == "--first" || name == "--count" || name == "--activities" ||
                   name == "--order-strength" || name == "--durations" || name == "--cash" ||
                   name == "--final-payment" || name == "--seed" || name == "--span") {
            if (k + 1 == args.size()) {
                parsed.error = "option " + name + " needs a value";
                return parsed;
            }
            // The next argument is taken as it stands, even with a leading '-', which lets "--cash
            // -100-100" work. An unknown name never gets here: it goes on with an empty value, and
            // applyOption reports it.
            value = args[++k];
        }
        parsed.error = applyOption(parsed.options, name, value);
        if (!parsed.error.empty()) return parsed;
    }
    const Options& o = parsed.options;
    // Checked after the loop because the batch size may depend on --first and --span, which can
    // come in any order. For example, --first 65000 --count 1000 would end at 65999, above 65535.
    if (o.first + batchCount(o) - 1 > kMaxInstanceNumber)
        parsed.error = "--first and --count reach beyond instance " + std::to_string(kMaxInstanceNumber);
    return parsed;
}

// Without --count the batch runs to the end of the span: with the default span, --first 1000 gives
// 1050 - 1000 + 1 = 51 files, and --first 1051 gives one.
int64_t batchCount(const Options& options) {
    if (options.count > 0) return options.count;
    return options.first <= options.spanLast ? options.spanLast - options.first + 1 : 1;
}

int64_t realActivitiesOf(const Options& options, int64_t number) {
    if (number > options.spanLast) return options.activitiesHi;
    // Numbers below the span are raised to its first, so they get place 0 and the smallest size.
    const int64_t place = std::max(number, options.spanFirst) - options.spanFirst;
    const int64_t sizes = options.activitiesHi - options.activitiesLo + 1;
    // Multiplies before dividing, so that the integer division splits the span into nearly equal
    // steps. By default there are 111 sizes over 1050 numbers: instance 10 gives 9 * 111 / 1050 =
    // 0 and size 10, instance 11 gives 1110 / 1050 = 1 and size 11, and instance 1050 gives 110
    // and size 120.
    return options.activitiesLo + place * sizes / (options.spanLast - options.spanFirst + 1);
}

Network generateInstance(const Options& options, int64_t number) {
    NetworkParams params;
    params.realActivities = static_cast<int>(realActivitiesOf(options, number));
    params.durationLo = options.durationLo;
    params.durationHi = options.durationHi;
    params.cashLo = options.cashLo;
    params.cashHi = options.cashHi;
    params.finalPayment = options.finalPayment;
    // The number is mixed before it meets the seed. With a plain xor, seed 1 with instance 2 and
    // seed 2 with instance 1 would both start from 3 and share a stream.
    Random rng{mix(options.seed ^ mix(static_cast<uint64_t>(number)))};
    // This is the first draw from the stream, made even when both bounds are equal, and the
    // network continues from there. Moving it or adding a draw before it changes the networks
    // generated for a given seed.
    params.orderStrength =
        options.orderStrengthLo + randomUnit(rng) * (options.orderStrengthHi - options.orderStrengthLo);
    return generateNetwork(rng, params);
}

int runNetgen(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    namespace fs = std::filesystem;
    ParsedOptions parsed = parseOptions(args);
    if (parsed.help) {
        std::fputs(kUsage, out);
        return 0;
    }
    if (parsed.version) {
        std::fprintf(out, "netgen %s\n", npv::programVersion());
        return 0;
    }
    const Options& o = parsed.options;
    std::error_code ec;
    // Tested with the option errors, so an --out that names an existing file ends with code 2 and
    // the hint to --help, not with the code 1 of a failed creation.
    if (parsed.error.empty() && fs::exists(o.outDir, ec) && !fs::is_directory(o.outDir, ec))
        parsed.error = "--out: '" + o.outDir + "' exists and is not a directory";
    if (!parsed.error.empty()) {
        std::fprintf(err, "netgen: %s\nTry 'netgen --help' for the options.\n", parsed.error.c_str());
        return 2;
    }

    // A directory that already exists is no error here; ec is set only on a real failure.
    fs::create_directories(o.outDir, ec);
    if (ec) {
        std::fprintf(err, "netgen: cannot create directory '%s': %s\n", o.outDir.c_str(), ec.message().c_str());
        return 1;
    }
    const int64_t count = batchCount(o);
    for (int64_t number = o.first; number < o.first + count; ++number) {
        const std::string text = instanceText(generateInstance(o, number));
        const fs::path file = fs::path(o.outDir) / ("Pat" + std::to_string(number) + ".dat");
        // Binary mode keeps line ends untranslated, so the bytes are the same on every platform.
        std::FILE* f = std::fopen(file.c_str(), "wb");
        bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // Buffered data may reach the disk only on closing, so a full disk can first show here;
        // the file counts as written only if the close succeeds too.
        if (f && std::fclose(f) != 0) written = false;
        if (!written) {
            std::fprintf(err, "netgen: cannot write '%s'\n", file.c_str());
            // The batch ends at the first failure, and files written before it stay in place.
            return 1;
        }
    }
    const int64_t last = o.first + count - 1;
    std::fprintf(out, "netgen: wrote Pat%lld.dat to Pat%lld.dat (%lld files) in %s\n",
                 static_cast<long long>(o.first), static_cast<long long>(last), static_cast<long long>(count),
                 o.outDir.c_str());
    // Sizes follow the number, not the batch: say so when a batch holds
    // only part of the range, which a short --count often does.
    const int64_t smallest = realActivitiesOf(o, o.first), largest = realActivitiesOf(o, last);
    // Sizes never fall as the number rises, so the first and last instances give the extremes.
    // With the defaults and --count 5, instances 1 to 5 all have 10 activities, and as 10 is below
    // 120 the note is printed.
    if (smallest > o.activitiesLo || largest < o.activitiesHi) {
        const std::string sizes = smallest == largest ? std::to_string(smallest)
                                                      : std::to_string(smallest) + " to " + std::to_string(largest);
        std::fprintf(out,
                     "netgen: they have %s real activities: --activities %lld-%lld rises over instances "
                     "%lld to %lld (--span)\n",
                     sizes.c_str(), static_cast<long long>(o.activitiesLo), static_cast<long long>(o.activitiesHi),
                     static_cast<long long>(o.spanFirst), static_cast<long long>(o.spanLast));
    }
    return 0;
}

}  // namespace netgen
