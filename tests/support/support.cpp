/*
 * Gives the tests their temporary directories, sample networks, instance files, child processes
 * and console capture. A network reaches the code under test as text, either parsed in process by
 * instanceOf or written to disk for a program to read. Programs are started with their streams in
 * a private temporary directory, and waitForProgram must run while the RunningProgram still owns
 * that directory, because it reads the output from there.
 */
#include "support/support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/console.h"
#include "reader/instance.h"

namespace npvtest {

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (;;) {
        path = fs::temp_directory_path() /
               ("npvtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
        // create_directory returns false when the directory already exists, so a name clash leads
        // to another try instead of a shared directory.
        if (fs::create_directory(path)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ec);
}

// Builds chains of two activities between the dummies. With count = 2 there are 6 activities: 0
// leads to 1 and 2, 1 to 3, 2 to 4, and both 3 and 4 to 5.
Network parallelChains(int count) {
    Network net;
    const int n = 2 * count + 2;
    net.successors.assign(n, {});
    for (int c = 0; c < count; ++c) {
        net.successors[0].push_back(1 + c);
        net.successors[1 + c].push_back(1 + count + c);
        net.successors[1 + count + c].push_back(n - 1);
    }
    for (int i = 0; i < n; ++i) {
        net.duration.push_back(i == 0 || i == n - 1 ? 0 : 3);
        net.cashFlow.push_back(1);
    }
    return net;
}

std::string instanceText(const Network& net) {
    std::ostringstream out;
    // Seventeen significant digits let a double survive the trip through text unchanged.
    out.precision(17);
    out << net.duration.size() << "\n";
    for (size_t i = 0; i < net.duration.size(); ++i) {
        out << net.duration[i] << " " << net.cashFlow[i] << " " << net.successors[i].size();
        // The text format numbers activities from 1, the network from 0.
        for (int s : net.successors[i]) out << " " << (s + 1);
        out << "\n";
    }
    return out.str();
}

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeInstance(const fs::path& dir, int number, const Network& net) {
    fs::create_directories(dir / "NETSYN");
    writeFile(dir / "NETSYN" / ("Pat" + std::to_string(number) + ".dat"), instanceText(net));
}

RunningProgram startProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
                            const ChildSetup& setup) {
    RunningProgram running;
    running.io = std::make_unique<TempDir>();
    const fs::path in = running.io->path / "stdin";
    running.outFile = running.io->path / "stdout";
    running.errFile = running.io->path / "stderr";
    writeFile(in, setup.input);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The child leaves only through execv or _exit, so it never runs the parent's exit handlers or
    // flushes copies of its buffers. Code 127 means that setup or execv failed, 126 that a limit
    // was refused.
    if (pid == 0) {
        const int fdIn = setup.inputFd >= 0 ? setup.inputFd : ::open(in.c_str(), O_RDONLY);
        // Both files are created even when outputFd takes over the streams; they then stay empty
        // but can still be read after the wait.
        const int fdOut = ::open(running.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int fdErr = ::open(running.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The directory changes before execv, so a relative program path is resolved against dir.
        if (fdIn < 0 || fdOut < 0 || fdErr < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        // Limits survive execv and so bind the program itself; zero leaves the inherited limit
        // alone.
        if (setup.addressSpaceBytes != 0) {
            const struct rlimit limit {setup.addressSpaceBytes, setup.addressSpaceBytes};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        }
        if (setup.fileSizeBytes != 0) {
            const struct rlimit limit {setup.fileSizeBytes, setup.fileSizeBytes};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        ::dup2(fdIn, 0);
        ::dup2(setup.outputFd >= 0 ? setup.outputFd : fdOut, 1);
        ::dup2(setup.outputFd >= 0 ? setup.outputFd : fdErr, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    running.pid = pid;
    return running;
}

ProcessResult waitForProgram(RunningProgram& running) {
    int status = 0;
    ::waitpid(running.pid, &status, 0);
    ProcessResult result;
    // Death by signal is reported the way shells do: signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(running.outFile);
    result.err = readFile(running.errFile);
    return result;
}

// Removes the first line that has a program prefix and both marker phrases, newline included. If
// there is none, a note is appended, so a missing summary shows up when texts are compared.
std::string withoutSummaryLine(const std::string& err) {
    for (size_t start = 0; start < err.size();) {
        size_t end = err.find('\n', start);
        // A last line without a newline ends at the end of the text.
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, end - start);
        const bool program = line.rfind("npveval: ", 0) == 0 || line.rfind("netprofile: ", 0) == 0;
        if (program && line.find(" done: ") != std::string::npos && line.find("; wall time ") != std::string::npos)
            return err.substr(0, start) + err.substr(end);
        start = end;
    }
    return err + "(no summary line)\n";
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
                         const std::string& input, uint64_t addressSpaceBytes) {
    ChildSetup setup;
    setup.input = input;
    setup.addressSpaceBytes = addressSpaceBytes;
    RunningProgram running = startProgram(program, args, dir, setup);
    return waitForProgram(running);
}

npv::ProjectInstance instanceOf(const Network& net) {
    return npv::parseInstanceText(instanceText(net), "test network");
}

// Redirects the global console into a memory stream and remembers the previous one, so captures
// can nest if they end in reverse order.
ConsoleCapture::ConsoleCapture() {
    stream_ = ::open_memstream(&buffer_, &size_);
    saved_ = npv::Console;
    npv::Console = stream_;
}

ConsoleCapture::~ConsoleCapture() {
    // Restored before the close, so the console never points to a closed stream. The buffer
    // belongs to the caller of open_memstream and may be freed only after fclose.
    npv::Console = saved_;
    std::fclose(stream_);
    std::free(buffer_);
}

std::string ConsoleCapture::text() {
    // The buffer pointer and size are brought up to date only by a flush or close.
    std::fflush(stream_);
    return std::string(buffer_, size_);
}

}  // namespace npvtest
