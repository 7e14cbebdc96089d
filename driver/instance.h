// The project network of the current instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace npv {

struct InstanceTables {
    uint16_t ActivityCount = 0;  // n, dummies included
    uint16_t WordsPerSet = 0;    // ceil(n / 32)
    std::vector<std::vector<uint8_t>> Precedence;  // [i][j] = 1: j is a direct successor of i
    std::vector<std::vector<uint8_t>> Transitive;  // reflexive transitive closure of Precedence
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
// when the file cannot be opened or is malformed.
void loadInstanceFile(const std::string& fileName);

// Builds the tables from already parsed text (used by loadInstanceFile and
// by tests); `fileName` only names the source in messages.
void parseInstanceText(const std::string& text, const std::string& fileName);

std::string instanceFileName(uint16_t instanceNumber);

}  // namespace npv
