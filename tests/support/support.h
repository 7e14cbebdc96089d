// Test helpers: temporary working directories, instance files, processes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace npv {
struct ProjectInstance;
}

namespace npvtest {

// A fresh directory removed at the end of the test.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A project network: activity i (0-based) with duration, cash flow and
// 0-based successors, written in the instance file format.
struct Network {
    std::vector<double> duration;
    std::vector<double> cashFlow;
    std::vector<std::vector<int>> successors;
};

// `count` parallel chains of two activities (durations 3, cash flows 1):
// every chain's second activity is a class of its own, so the PTGs are the
// 2^count ways of being at the first or the second activity of each chain.
Network parallelChains(int count);

std::string instanceText(const Network& net);
void writeFile(const std::filesystem::path& file, const std::string& text);
std::string readFile(const std::filesystem::path& file);

// Writes `net` as NETSYN/Pat<number>.dat below `dir`.
void writeInstance(const std::filesystem::path& dir, int number, const Network& net);

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// `err` without the summary line a batch that ran to its end writes before
// its stop message; "(no summary line)" is appended when there is none, so
// that a comparison with the rest fails.
std::string withoutSummaryLine(const std::string& err);

// Runs `program` with `args` in `dir`, feeding `input` on standard input;
// a non-zero `addressSpaceBytes` limits the child's address space.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& dir, const std::string& input,
                         uint64_t addressSpaceBytes = 0);

// What a started program gets besides its arguments.
struct ChildSetup {
    std::string input;          // standard input, unless inputFd is set
    int inputFd = -1;           // the read end of a pipe or a terminal, kept open by the caller
    int outputFd = -1;          // standard output and error both (a terminal), kept open by the caller
    uint64_t fileSizeBytes = 0; // non-zero: the limit on any file it writes
    uint64_t addressSpaceBytes = 0;
};

// A program started in the background; waitForProgram collects it.
struct RunningProgram {
    int pid = -1;
    std::filesystem::path outFile, errFile;
    std::unique_ptr<TempDir> io;
};

RunningProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& dir, const ChildSetup& setup);
ProcessResult waitForProgram(RunningProgram& running);

// `net` read by the reader.
npv::ProjectInstance instanceOf(const Network& net);

// Captures what the phases write to the console while alive.
struct ConsoleCapture {
    ConsoleCapture();
    ~ConsoleCapture();
    std::string text();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* stream_ = nullptr;
    std::FILE* saved_ = nullptr;
};

}  // namespace npvtest
