/*
 * Lays a policy out as bytes, writes it to disk and reads it back. policyOf numbers the decisions
 * and lists the pieces that hold them; writePolicyFile then streams head and pieces without
 * gathering them in memory, while encodePolicy builds the same layout from policy.decisions.
 * headOf and readPolicyFile must agree on every offset, so a change to one needs the same change
 * in the other.
 */
#include "report/policy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace npv {

namespace {

// Lowest byte first whatever the machine's own order: 0x0102 in 4 bytes is 02 01 00 00.
void put(std::string& out, uint64_t value, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xffu);
}

uint64_t get(const std::string& in, uint64_t at, uint32_t bytes) {
    uint64_t value = 0;
    // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended where char is
    // signed. The caller sees to it that at + bytes lies within `in`.
    for (uint32_t i = 0; i < bytes; ++i) value |= uint64_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
    return value;
}

}  // namespace

// The pieces point into `decisions`, which must outlive them and stay unchanged until the file is
// written. policy.decisions stays empty.
PolicyFile policyOf(const std::vector<std::vector<PtgDecisions>>& decisions, const PtgNetwork& network,
                    uint32_t width, std::vector<const PtgDecisions*>& pieces) {
    PolicyFile policy;
    policy.width = width;
    policy.first.reserve(network.ptgCount());
    pieces.clear();
    uint64_t states = 0;
    for (uint32_t d = 0; d < network.PtgCountByDepth.size(); ++d) {
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) {
            // Pushed before the skip, so a PTG without decisions still has its entry, equal to the
            // next one's. Sizes none, 4, 2, none give 0, 0, 4, 6; the last equals the number of
            // states.
            policy.first.push_back(states);
            if (d >= decisions.size() || k >= decisions[d].size()) continue;
            pieces.push_back(&decisions[d][k]);
            states += decisions[d][k].size();
        }
    }
    return policy;
}

namespace {

// The header and the PTG table of a file of `states` decisions.
std::string headOf(const PolicyFile& policy, uint64_t states) {
    std::string out;
    out.append(kPolicyMagic, sizeof kPolicyMagic);
    put(out, policy.formatVersion, 4);
    put(out, policy.width, 4);
    out.append(reinterpret_cast<const char*>(policy.instanceDigest.data()), policy.instanceDigest.size());
    // The double's bit pattern goes through an integer so that put fixes its byte order too.
    uint64_t rate = 0;
    std::memcpy(&rate, &policy.discountRate, sizeof rate);
    put(out, rate, 8);
    // Cut or NUL-padded to exactly 32 bytes, since the fields after it sit at fixed offsets.
    std::string version = policy.programVersion.substr(0, kPolicyVersionBytes);
    version.resize(kPolicyVersionBytes, '\0');
    out += version;
    put(out, states, 8);
    put(out, policy.first.size(), 4);
    // Four zero bytes fill the header up to 104, a multiple of 8, where the PTG table starts. The
    // reader does not look at them.
    put(out, 0, 4);
    for (const uint64_t first : policy.first) put(out, first, 8);
    return out;
}

// Appends the decisions, each little-endian.
void appendDecisions(std::string& out, const uint32_t* decision, size_t count, uint32_t width) {
    const size_t at = out.size();
    out.resize(at + width * count);
    narrowDecisions(reinterpret_cast<uint8_t*>(out.data() + at), decision, count, width);
}

// One write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated. Returns "" once everything is written.
std::string writeAll(int fd, const char* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, bytes + done, size - done);
        if (wrote < 0) {
            if (errno != EINTR) return std::strerror(errno);
        } else {
            done += static_cast<size_t>(wrote);
        }
    }
    return "";
}

}  // namespace

std::string encodePolicy(const PolicyFile& policy) {
    std::string out = headOf(policy, policy.decisions.size());
    appendDecisions(out, policy.decisions.data(), policy.decisions.size(), policy.width);
    return out;
}

std::string writePolicyFile(const std::string& path, const PolicyFile& policy,
                            const std::vector<const PtgDecisions*>& pieces) {
    // In the same directory as `path`, so the rename stays within one file system and replaces the
    // target in one step.
    std::string temp = path + ".tmp.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    // mkostemp creates the file for its owner alone. The mask can only be read by setting it, so
    // it is put back at once; a mask of 022 then gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    uint64_t states = 0;
    for (const PtgDecisions* piece : pieces) states += piece->size();
    const std::string head = headOf(policy, states);
    // `reason` keeps the first failure, and the later writes and the rename are skipped once it is
    // set.
    std::string reason = writeAll(fd, head.data(), head.size());
    // The decisions are held in the file's form.
    for (const PtgDecisions* piece : pieces)
        if (reason.empty() && piece->size() != 0)
            reason = writeAll(fd, reinterpret_cast<const char*>(piece->bytes.get()), piece->size() * piece->width);
    // Closing can report a write error that came late, so it is checked before the rename.
    if (::close(fd) != 0 && reason.empty()) reason = std::strerror(errno);
    if (reason.empty() && ::rename(temp.c_str(), path.c_str()) != 0) reason = std::strerror(errno);
    if (!reason.empty()) ::unlink(temp.c_str());
    return reason;
}

std::string readPolicyFile(const std::string& path, PolicyFile& policy) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot be opened";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With the whole header known to be there, the fixed offsets below need no checks of their
    // own.
    if (bytes.size() < kPolicyHeaderBytes || std::memcmp(bytes.data(), kPolicyMagic, sizeof kPolicyMagic) != 0)
        return "is not a policy file";
    policy.formatVersion = static_cast<uint32_t>(get(bytes, 8, 4));
    if (policy.formatVersion != kPolicyFormatVersion)
        return "has format version " + std::to_string(policy.formatVersion) + "; this program reads version " +
               std::to_string(kPolicyFormatVersion);
    policy.width = static_cast<uint32_t>(get(bytes, 12, 4));
    if (policy.width != 1 && policy.width != 2 && policy.width != 4) return "has a decision width of " +
                                                                             std::to_string(policy.width) + " bytes";
    std::memcpy(policy.instanceDigest.data(), bytes.data() + 16, policy.instanceDigest.size());
    const uint64_t rate = get(bytes, 48, 8);
    std::memcpy(&policy.discountRate, &rate, sizeof rate);
    policy.programVersion = bytes.substr(56, kPolicyVersionBytes);
    // Drops the NUL padding; a version that fills all 32 bytes is kept whole.
    policy.programVersion.resize(std::strlen(policy.programVersion.c_str()));
    const uint64_t states = get(bytes, 88, 8);
    const uint64_t ptgs = get(bytes, 96, 4);
    // Both counts are held to the file's size first, so the size computed from them cannot wrap
    // around. For 2 PTGs and 5 states of width 2 it is 104 + 16 + 10 = 130.
    if (states > bytes.size() || ptgs > bytes.size() || bytes.size() != policyFileBytes(ptgs, states, policy.width))
        return "is " + std::to_string(bytes.size()) + " bytes long, not the " +
               std::to_string(policyFileBytes(ptgs, states, policy.width)) + " its header says (truncated?)";
    policy.first.resize(ptgs);
    for (uint64_t t = 0; t < ptgs; ++t) {
        policy.first[t] = get(bytes, kPolicyHeaderBytes + 8 * t, 8);
        // Equal neighbours are allowed, and so is an entry equal to `states`: PTGs without
        // decisions give both.
        if (policy.first[t] > states || (t > 0 && policy.first[t] < policy.first[t - 1]))
            return "has a PTG table out of order";
    }
    policy.decisions.resize(states);
    const uint64_t at = kPolicyHeaderBytes + 8 * ptgs;
    for (uint64_t i = 0; i < states; ++i) policy.decisions[i] = static_cast<uint32_t>(get(bytes, at + policy.width * i, policy.width));
    return "";
}

}  // namespace npv
