// The project network of the current instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

struct InstanceTables {
    uint16_t ActivityCount = 0;  // n, dummies included
    uint16_t WordsPerSet = 0;    // ceil(n / 32)
    ActivityMatrix Precedence;   // row i: the direct successors of i
    ActivityMatrix Transitive;   // row i: i and every activity reachable from it
    std::vector<uint16_t> SuccessorCount;          // as read
    std::vector<double> Duration;
    std::vector<double> CashFlow;
    std::vector<double> Rate;  // 1 / Duration for real activities; 0 for the dummies
};

extern InstanceTables Instance;
extern double DiscountRate;

// Selects the next instance of the batch and reads NETSYN/Pat<N>.dat.
void readInstance();

// Reads one instance file into Instance (no batch bookkeeping). Stops the run
// when the file cannot be opened, is not a regular file or is malformed.
void loadInstanceFile(const std::string& fileName);

// Builds the tables from already parsed text (used by loadInstanceFile and
// by tests); `fileName` only names the source in messages.
void parseInstanceText(const std::string& text, const std::string& fileName);

std::string instanceFileName(uint16_t instanceNumber);

}  // namespace npv
