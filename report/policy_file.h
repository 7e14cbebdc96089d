// The policy file: the best decision of every admissible state of one
// instance, in the evaluation's own state order (docs/policy.md has the
// layout byte by byte, with a worked example).
//
// Little-endian throughout. A header of kPolicyHeaderBytes bytes, then one
// 8-byte first-decision index a PTG (by PTG number, every PTG of the
// network: the root and the terminal PTG own no decision), then the
// decisions, `width` bytes each. The decision of state (f, a) of PTG
// number t is entry first[t] + offset(f) + rank(a), offset and rank as the
// evaluation finds a value (evaluation/state_layout.h); it is the set of
// the block's rank bits to start (bit i: the i-th non-finished position of
// the PTG), 0 to wait.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "evaluation/decisions.h"
#include "network/network.h"

namespace npv {

inline constexpr char kPolicyMagic[8] = {'N', 'P', 'V', 'P', 'O', 'L', 'C', 'Y'};
inline constexpr uint32_t kPolicyFormatVersion = 1;
inline constexpr uint64_t kPolicyHeaderBytes = 104;
inline constexpr uint64_t kPolicyVersionBytes = 32;  // the program's version, NUL-padded

struct PolicyFile {
    uint32_t formatVersion = kPolicyFormatVersion;
    uint32_t width = 1;  // bytes a decision: 1, 2 or 4
    Sha256Digest instanceDigest{};
    double discountRate = 0.0;
    std::string programVersion;
    std::vector<uint64_t> first;      // [PTG number]: its first decision's index
    std::vector<uint32_t> decisions;  // every state's, in file order
};

// The bytes a decision takes for PTGs of at most `maxActivities` activities.
inline constexpr uint32_t policyWidth(uint32_t maxActivities) { return decisionWidth(maxActivities); }

// The size of the file of `states` decisions of `width` bytes for `ptgs`
// PTGs.
inline constexpr uint64_t policyFileBytes(uint64_t ptgs, uint64_t states, uint32_t width) {
    return kPolicyHeaderBytes + 8 * ptgs + width * states;
}

// The PTG table of the decisions [d][k][i] of an evaluation of `network`
// (depths without decisions own none); `pieces` gets each PTG's decisions
// in file order. The digest, rate and version are the caller's to set.
PolicyFile policyOf(const std::vector<std::vector<PtgDecisions>>& decisions, const PtgNetwork& network,
                    uint32_t width, std::vector<const PtgDecisions*>& pieces);

// The bytes of a file whose decisions are `policy.decisions`.
std::string encodePolicy(const PolicyFile& policy);

// Writes the file of `policy` whose decisions are `pieces` (policy.width
// bytes each, as the evaluation holds them), one after the
// other, whole into `path` through a temporary file beside it, renamed into
// place; "" or the reason it failed (then nothing is left).
std::string writePolicyFile(const std::string& path, const PolicyFile& policy,
                            const std::vector<const PtgDecisions*>& pieces);

// Reads a policy; "" or what is wrong with it (`policy` then holds what was read so far):
// not a policy file, a format version it does not know, a size that does not
// match its header, a PTG table out of order.
std::string readPolicyFile(const std::string& path, PolicyFile& policy);

}  // namespace npv
