// The decisions as the evaluation holds them (narrowed to the file's width
// when a block is stored) written whole and read back by the file's reader:
// each width keeps its top bits, and the PTG table places every PTG's part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "evaluation/decisions.h"
#include "report/policy_file.h"
#include "support/support.h"

namespace {

TEST(PolicyFile, HeldDecisionsOfEveryWidthReadBackAsStored) {
    // The largest decision of each width, and values that set each byte.
    const std::vector<std::vector<uint32_t>> parts = {{0, 1, 0x80u, 0xffu}, {}, {0x7fu, 0xfeu, 3}};
    for (const uint32_t width : {1u, 2u, 4u}) {
        const uint32_t top = width == 4 ? 0xffffffffu : (1u << (8 * width)) - 1;
        std::vector<std::vector<npv::PtgDecisions>> held(1);
        std::vector<uint32_t> expected;
        std::vector<const npv::PtgDecisions*> pieces;
        held[0].resize(parts.size());
        for (size_t p = 0; p < parts.size(); ++p) {
            std::vector<uint32_t> part = parts[p];
            if (!part.empty()) part.push_back(top), part.push_back(top & 0x01020304u);
            npv::PtgDecisions& own = held[0][p];
            own.allocate(part.size(), width);
            // Stored block by block, as the evaluator stores them.
            for (size_t at = 0; at < part.size(); at += 2)
                own.store(at, part.data() + at, std::min<size_t>(2, part.size() - at));
            for (size_t i = 0; i < part.size(); ++i) EXPECT_EQ(own[i], part[i]) << "width " << width;
            expected.insert(expected.end(), part.begin(), part.end());
            pieces.push_back(&own);
        }
        npv::PolicyFile policy;
        policy.width = width;
        policy.first = {0, 0, 6, 6, 11};  // the root, three PTGs, the terminal one
        policy.programVersion = "test";
        npvtest::TempDir dir;
        const std::string path = (dir.path / "p.policy").string();
        ASSERT_EQ(npv::writePolicyFile(path, policy, pieces), "");
        npv::PolicyFile read;
        ASSERT_EQ(npv::readPolicyFile(path, read), "") << "width " << width;
        EXPECT_EQ(read.width, width);
        EXPECT_EQ(read.first, policy.first);
        EXPECT_EQ(read.decisions, expected) << "width " << width;
    }
}

}  // namespace
