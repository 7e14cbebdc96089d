/*
 * Turns the command line into a RunSettings, and gives the usage text and thread count that go
 * with it. parseRun takes the arguments from left to right and splits each valued option into name
 * and value; the two number parsers return 0 for malformed text, which the range check of each
 * option then refuses. A refusal throws a RunStop, so the caller gets no half-filled settings.
 * Pass the same `evaluates` throughout, or the usage, the accepted options and the default thread
 * count disagree.
 */
#include "driver/run_settings.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>

#include "base/cpus.h"
#include "base/stops.h"

namespace npv {

namespace {

// The value of a numeric option, 0 unless it is 1 to 5 digits alone:
// strtoul by itself would take " 5" and "+5".
unsigned long decimalOption(const std::string& value) {
    // Five digits stay within 99999, so strtoul cannot overflow. "65536" passes here and is left
    // to the caller's range check.
    const bool digits =
        !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
    return digits ? std::strtoul(value.c_str(), nullptr, 10) : 0;
}

// A rate in decimal notation ("0.05", "5e-2"), or 0 when `value` is not
// one: strtod alone would also take " 0.05", "inf", "nan" and hex floats.
double rateOption(const std::string& value) {
    // The minus sign is let through: "-1" comes back as -1, and the caller refuses it for not
    // being positive.
    if (value.empty() || value.find_first_not_of("0123456789.eE+-") != std::string::npos) return 0.0;
    if (value.find_first_of("0123456789") == std::string::npos) return 0.0;
    char* end = nullptr;
    const double rate = std::strtod(value.c_str(), &end);
    // strtod stops at the first character it cannot use, so "0.05-" ends early and is refused;
    // "1e999" overflows to infinity and fails the finite test.
    if (end != value.c_str() + value.size() || !std::isfinite(rate)) return 0.0;
    return rate;
}

[[noreturn]] void refuse(const char* programName, const std::string& why) {
    throw RunStop{std::string(programName) + ": " + why, kExitUsage};
}

}  // namespace

std::string usageText(const char* programName, bool evaluates) {
    std::string text = std::string("Usage: ") + programName +
                       " [--last N] [--threads N] [--discount-rate R]\n"
                       "       " + std::string(programName) + " --print-header\n"
                       "Asks for the memory limit (MB) and the first instance on standard input,\n"
                       "then processes NETSYN/Pat<N>.dat up to instance 1050 (or N with --last)\n"
                       "and appends one row per instance to Results.csv.\n"
                       "  --last N             end the batch after instance N (1..65535)\n";
    if (evaluates) {
        text += "  --threads N          threads of the network build and the NPV evaluation\n"
                "                       (default: every CPU the process may use)\n"
                "  --early-start        also the expected NPV of starting every activity at\n"
                "                       once: a console line an instance, rows in Baselines.csv\n"
                "  --policy DIR         the best decision of every state of each evaluated\n"
                "                       instance into DIR/Pat<N>.policy (docs/policy.md)\n"
                "  --policy-max MB      no policy file larger than this (default 1024)\n";
    } else {
        text += "  --threads N          threads of the network build (default: one)\n";
    }
    text += "  --discount-rate R    continuous discount rate per time unit, a positive\n"
            "                       number (default 0.04)\n"
            "  --print-header       print the header line of Results.csv and exit\n"
            "  --help               show this text\n"
            "  --version            show the program's version\n"
            "Options take their value as \"--name value\" or \"--name=value\".\n";
    return text;
}

uint32_t runThreads(const RunSettings& settings, bool evaluates) {
    // 0 can only mean "not given", since parseRun refuses --threads 0.
    if (settings.threads != 0) return settings.threads;
    return evaluates ? availableThreads() : 1;
}

RunSettings parseRun(int argc, char** argv, const char* programName, bool evaluates) {
    RunSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns at once: arguments after it are not checked, while a bad one before it has
        // already thrown.
        if (arg == "--help" || arg == "-h") {
            settings.help = true;
            return settings;
        }
        if (arg == "--version") {
            settings.version = true;
            return settings;
        }
        // Unlike --help, parsing goes on, so a bad option after it is still refused.
        if (arg == "--print-header") {
            settings.printHeader = true;
            continue;
        }
        // Without `evaluates` this falls through and is refused as unknown, as is
        // "--early-start=1".
        if (arg == "--early-start" && evaluates) {
            settings.earlyStart = true;
            continue;
        }
        // "--name=value" or "--name value".
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        // Only the first '=' splits, so "--policy=a=b" names the directory "a=b". "--last=" counts
        // as having an empty value and fails its range check below.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        const bool known = name == "--last" || name == "--threads" || name == "--discount-rate" ||
                           (evaluates && (name == "--policy" || name == "--policy-max"));
        // The next argument is taken whatever it looks like: in "--last --threads 4" the value of
        // --last is "--threads", which is refused as a number.
        if (known && !hasValue && i + 1 < argc) {
            value = argv[++i];
            hasValue = true;
        }
        if (!known || !hasValue) {
            std::string usage = usageText(programName, evaluates);
            usage.pop_back();  // the stop adds the line end
            refuse(programName, "unknown or incomplete option \"" + arg + "\"\n" + usage);
        }
        if (name == "--last") {
            const unsigned long last = decimalOption(value);
            // The upper bound also keeps the cast to 16 bits from wrapping.
            if (last < 1 || last > 65535)
                refuse(programName, "--last needs an instance number from 1 to 65535, not \"" + value + "\"");
            settings.lastInstance = static_cast<uint16_t>(last);
        } else if (name == "--policy") {
            // With an error code, is_directory returns false for a path it cannot examine instead
            // of throwing a filesystem error.
            std::error_code ec;
            if (value.empty() || !std::filesystem::is_directory(value, ec))
                refuse(programName, "--policy needs an existing directory, not \"" + value + "\"");
            settings.policyDir = value;
        } else if (name == "--policy-max") {
            const unsigned long mb = decimalOption(value);
            if (mb < 1) refuse(programName, "--policy-max needs a number of MB from 1 to 99999, not \"" + value + "\"");
            // Widened before the shift: 99999 MB is 104856551424 bytes, beyond 32 bits.
            settings.policyMaxBytes = uint64_t{mb} << 20;
        } else if (name == "--threads") {
            const unsigned long threads = decimalOption(value);
            if (threads < 1 || threads > 1024)
                refuse(programName, "--threads needs a number from 1 to 1024, not \"" + value + "\"");
            settings.threads = static_cast<uint32_t>(threads);
        } else {
            // Only --discount-rate is left here; a new name in `known` needs its own branch above.
            const double rate = rateOption(value);
            if (!(rate > 0.0)) refuse(programName, "--discount-rate needs a positive number, not \"" + value + "\"");
            settings.discountRate = rate;
        }
    }
    return settings;
}

}  // namespace npv
