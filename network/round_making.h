// What making a round's missing PTGs side by side works in: the round's
// missing moves sorted into partitions by their sets' hash, so that each
// partition tells its duplicates apart on its own.
#pragma once

#include <cstdint>
#include <vector>

namespace npv::netbuild {

// A missing move of a round: its block, and its place in the block's `missing`.
struct RoundMove {
    uint32_t block, i;
};

struct RoundMaking {
    uint32_t partitionBits = 8;  // 2^bits partitions, by the top bits of the hash
    std::vector<uint32_t> partStart;  // [b * parts + p]: where block b's moves of partition p go
    std::vector<uint32_t> partEnd;    // [p]: the end of partition p in `parted`
    std::vector<RoundMove> parted;    // by partition, in round order within each
    std::vector<std::vector<uint32_t>> seen;  // each thread's table of a partition's firsts
    // [t - d - 1]: PTGs made in depth t by the blocks so far (for the prefix count).
    std::vector<uint32_t> made;

    uint32_t parts() const { return uint32_t{1} << partitionBits; }
    uint32_t partOf(uint64_t hash) const {
        return partitionBits == 0 ? 0u : static_cast<uint32_t>(hash >> (64u - partitionBits));
    }
};

}  // namespace npv::netbuild
