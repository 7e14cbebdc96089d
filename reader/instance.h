// The project of one instance file, as the reader hands it to the phases.
//
// What every later phase may rely on, because the reader refuses any file
// that breaks it:
// - n = ActivityCount is 3..65535. Activity 0 is the dummy start and
//   activity n - 1 the dummy end (1 and n in the file and in every
//   printout); activities 1..n - 2 are the real ones.
// - Every successor is numbered above its activity, so ascending index order
//   is an order in which every activity comes after all its predecessors.
// - Every activity but the start has a predecessor and every activity but
//   the end a successor: the start precedes and the end follows everything.
// - Precedence is the transitive reduction of the order: j is a direct
//   successor of i exactly when i comes before j and no activity lies
//   between them. Arcs the file lists that follow from others (i before k
//   before j, and i before j listed too) are dropped, so a file and the same
//   file with implied arcs added give the same tables, and every phase sees
//   the project's order, not the way it was written. A file without implied
//   arcs keeps its relation as it was.
// - Transitive row i holds i and every activity after it in the order.
//   The action model and the network read the two relations; no later
//   phase does, and the batch loop drops them once the network is built.
// - Durations of the real activities are positive with a finite rate
//   1 / duration and a finite sum of rates; the magnitudes of all cash flows
//   add up to less than 1e30.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory_guard.h"
#include "base/sha256.h"

namespace npv {

// A relation between activities: row i is an activity set of `words` words,
// held row after row.
struct ActivityMatrix {
    uint32_t words = 0;
    std::vector<uint32_t> bits;  // [i * words + w]

    uint32_t rows() const { return words == 0 ? 0 : static_cast<uint32_t>(bits.size() / words); }
    const uint32_t* row(uint32_t i) const { return bits.data() + size_t{i} * words; }
    uint32_t* row(uint32_t i) { return bits.data() + size_t{i} * words; }
    bool has(uint32_t i, uint32_t j) const { return (row(i)[j / 32u] >> (j % 32u) & 1u) != 0; }
    void add(uint32_t i, uint32_t j) { row(i)[j / 32u] |= uint32_t{1} << (j % 32u); }
};

struct ProjectInstance {
    uint16_t ActivityCount = 0;  // n, dummies included
    uint16_t WordsPerSet = 0;    // ceil(n / 32)
    ActivityMatrix Precedence;   // row i: the direct successors of i, implied arcs dropped
    ActivityMatrix Transitive;   // row i: i and every activity reachable from it
    std::vector<uint16_t> SuccessorCount;  // as read, implied and repeated successors included
    std::vector<double> Duration;
    std::vector<double> CashFlow;
    std::vector<double> Rate;  // 1 / Duration for real activities; 0 for the dummies
    // SHA-256 of the instance file's bytes (readInstanceFile); zero for text
    // read from memory.
    Sha256Digest FileDigest{};
};

// A token longer than this is no number of an instance file: it is refused
// as soon as its first kLongestToken + 1 bytes are read (the exact decimal
// expansion of any double is shorter).
inline constexpr size_t kLongestToken = 4096;

// Reads the instance file at `path`, a block at a time: the file is never
// held whole. `path` names the file in messages. Stops the run when the
// file cannot be opened, is not a regular file or is malformed, or when a
// real activity has duration 0; the precedence tables grow under the memory
// guard.
ProjectInstance readInstanceFile(const std::string& path, const MemoryGuard& guard = {});

// The same reader over text in memory (tests, benchmarks); `label` names
// the source in messages.
ProjectInstance parseInstanceText(std::string_view text, const std::string& label, const MemoryGuard& guard = {});

// The trace of the reader: the direct-successor matrix (the reduced
// relation the phases use) and the transitive one, as 0/1 rows.
void writeInstanceTrace(const ProjectInstance& instance);

std::string instanceFileName(uint16_t instanceNumber);

}  // namespace npv
