// The production build against the builder it replaced, kept in
// reference_network.*: the same PTGs in the same order at every depth, the
// same links in the same order and the same counts, on a table of networks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/test_networks.h"
#include "netgen/netgen.h"
#include "network/network.h"
#include "network/reference_network.h"
#include "reader/instance.h"
#include "support/generated.h"
#include "support/support.h"

namespace {

using Preds = std::vector<std::vector<int>>;

// Both builders on `net` as the reader and the action model give it, the
// production one with `settings` (threads and blocks of the build).
void expectSameNetwork(const npvtest::Network& net, const std::string& name,
                       const std::vector<npv::NetworkSettings>& settingsToTry = {npv::NetworkSettings{}}) {
    SCOPED_TRACE(name);
    const npv::ProjectInstance instance = npvtest::instanceOf(net);
    const npv::ActionModel actions = npv::buildActions(instance);
    const reftest::ReferenceNetwork ref = reftest::buildReferenceNetwork(instance, actions);
    for (const npv::NetworkSettings& settings : settingsToTry) {
        SCOPED_TRACE(std::to_string(settings.threads) + " threads, blocks of " + std::to_string(settings.blockPtgs) +
                 (settings.portableCode ? ", portable code" : "") + ", link index bits " +
                 std::to_string(settings.linkIndexBits) + ", partition bits " +
                 std::to_string(settings.partitionBits) +
                 (settings.mostBlockedMergeWords == 0 ? ", second-level sets asked" : ""));
        const npv::PtgNetwork built = npv::buildPtgNetwork(instance, actions, settings);
        const uint32_t n = instance.ActivityCount;
        const uint32_t words = instance.WordsPerSet;
        ASSERT_EQ(built.Words, words);
        ASSERT_EQ(built.PtgCountByDepth, ref.PtgCountByDepth);
        ASSERT_EQ(built.PtgActivities.size(), n);
        // The reference names a target by (depth, index); the network by its
        // number, counted here from the reference's depths.
        std::vector<uint32_t> refFirst(n + 1u, 0);
        for (uint32_t d = 0; d < n; ++d) refFirst[d + 1u] = refFirst[d] + ref.PtgCountByDepth[d];
        ASSERT_EQ(built.PtgFirst, refFirst);
        ASSERT_EQ(built.PtgIncoming.size(), refFirst[n]);
        for (uint32_t d = 0; d < n; ++d) {
            const uint32_t count = ref.PtgCountByDepth[d];
            ASSERT_EQ(built.PtgActivities[d].size(), size_t{count} * words) << "depth " << d;
            for (uint32_t k = 0; k < count; ++k)
                for (uint32_t w = 0; w < words; ++w)
                    ASSERT_EQ(built.activityWord(w, d, k), ref.PtgActivities[w][d][k]) << "(" << d << ", " << k << ")";
            ASSERT_EQ(built.PtgLinkStart[d], ref.PtgLinkStart[d]) << "depth " << d;
            std::vector<uint32_t> targets;
            for (size_t i = 0; i < ref.PtgLinkIndex[d].size(); ++i)
                targets.push_back(refFirst[ref.PtgLinkDepth[d][i]] + ref.PtgLinkIndex[d][i]);
            std::vector<uint32_t> builtTargets(built.PtgLinkTarget[d].size());
            for (size_t i = 0; i < builtTargets.size(); ++i) builtTargets[i] = built.PtgLinkTarget[d][i];
            ASSERT_EQ(builtTargets, targets) << "depth " << d;
            for (size_t i = 0; i < targets.size(); ++i)
                ASSERT_EQ(built.depthOf(targets[i]), ref.PtgLinkDepth[d][i]) << "depth " << d << ", link " << i;
            for (uint32_t k = 0; k < count; ++k) {
                ASSERT_EQ(built.linkCount(d, k), ref.PtgLinkCounts[d][k][0]) << "(" << d << ", " << k << ")";
                ASSERT_EQ(built.incoming(d, k), ref.PtgLinkCounts[d][k][1]) << "(" << d << ", " << k << ")";
            }
        }
        EXPECT_EQ(built.DoubleLinkCount, 0);
    }
}

// Activity 0, then `width` chains of `length` each, joined at the end.
Preds parallelChains(int width, int length) {
    Preds preds(2 + width * length);
    const int end = 1 + width * length;
    for (int c = 0; c < width; ++c)
        for (int i = 0; i < length; ++i) {
            const int a = 1 + c * length + i;
            preds[a] = {i == 0 ? 0 : a - 1};
            if (i + 1 == length) preds[end].push_back(a);
        }
    return preds;
}

// Layers of `width` activities, each activity waiting for two of the layer
// before (crossing), so that classes share predecessors and merge.
Preds crossingLayers(int layers, int width) {
    Preds preds(2 + layers * width);
    const int end = 1 + layers * width;
    for (int l = 0; l < layers; ++l)
        for (int i = 0; i < width; ++i) {
            const int a = 1 + l * width + i;
            if (l == 0) {
                preds[a] = {0};
            } else {
                const int base = 1 + (l - 1) * width;
                preds[a] = {base + i, base + (i + 1) % width};
                if (i + 1 == width) preds[a] = {base, base + i};
            }
            if (l + 1 == layers) preds[end].push_back(a);
        }
    return preds;
}

// PTGs of more than 64 activities (masks of two words): `width` activities
// after the start, whose successors wait for overlapping runs of them, so
// that classes merge.
Preds wideJoins(int width) {
    const int joins = 4;
    Preds preds(2 + width + joins);
    const int end = 1 + width + joins;
    for (int a = 1; a <= width; ++a) preds[a] = {0};
    for (int j = 0; j < joins; ++j) {
        const int join = 1 + width + j;
        for (int a = 1 + j * width / 5; a <= (j + 2) * width / 5; ++a) preds[join].push_back(a);
        preds[end].push_back(join);
    }
    return preds;
}

// 35 activities and a chain of two after the start, the end after all:
// links that finish one activity beside one that finishes 36 at once.
Preds wideBesideAChain() {
    Preds preds(39);
    for (int a = 1; a <= 36; ++a) preds[a] = {0};
    preds[37] = {36};
    for (int a = 1; a <= 35; ++a) preds[38].push_back(a);
    preds[38].push_back(37);
    return preds;
}

// Nested merges: activity groups whose successors wait for overlapping
// subsets of them.
Preds nestedMerges() {
    return {{}, {0}, {0}, {0}, {0}, {1, 2}, {1, 2, 3}, {2, 3, 4}, {1, 2, 3, 4}, {5, 6}, {6, 7, 8}, {9, 10}};
}

TEST(PtgNetworkReference, SameNetworkOnATableOfShapes) {
    struct Case {
        std::string name;
        Preds preds;
    };
    std::vector<Case> cases = {
        {"one activity", {{}, {0}, {1}}},
        {"chain of 40", parallelChains(1, 40)},
        {"long chain of 3000", parallelChains(1, 3000)},
        {"wide: 12 parallel", parallelChains(12, 1)},
        // Links that finish 31 activities or more at once.
        {"wide: 40 parallel, finished together", parallelChains(40, 1)},
        {"35 parallel beside a chain of 2", wideBesideAChain()},
        {"3 chains of 6", parallelChains(3, 6)},
        {"5 chains of 4, two words", parallelChains(5, 8)},
        {"crossing layers 6 x 4", crossingLayers(6, 4)},
        {"crossing layers 4 x 7", crossingLayers(4, 7)},
        {"nested merges", nestedMerges()},
    };
    for (const Case& c : cases) {
        expectSameNetwork(npvtest::networkFromPreds(c.preds),
                          c.name);
    }
}

// The build on several threads, its depths cut into blocks of one PTG and
// up, so that small networks share each depth among the threads in rounds
// of many blocks (expansion, merge links and hand-on), and
// the code for every processor beside the one for POPCNT and BMI: the same
// network as the reference, whatever the threads, blocks and code.
TEST(PtgNetworkReference, SameNetworkOnEveryThreadCount) {
    std::vector<npv::NetworkSettings> settings;
    for (bool portable : {false, true})
        for (uint32_t threads : {1u, 2u, 3u, 8u})
            for (uint32_t block : {1u, 3u, 256u}) {
                npv::NetworkSettings s;
                s.threads = threads;
                s.blockPtgs = block;
                s.portableCode = portable;
                settings.push_back(s);
            }
    // Indices of 2 bits turn a depth's links to 4 bytes a link as soon as
    // it has more than two PTGs; 23 bits keep aside every link that goes
    // more than two depths deeper.
    for (uint32_t bits : {2u, 23u})
        for (uint32_t threads : {1u, 8u}) {
            npv::NetworkSettings s;
            s.threads = threads;
            s.blockPtgs = 3;
            s.linkIndexBits = bits;
            settings.push_back(s);
        }
    // A round's missing PTGs made in one partition, or in two, so that
    // duplicates across blocks meet within a partition.
    for (uint32_t bits : {0u, 1u})
        for (uint32_t block : {1u, 3u}) {
            npv::NetworkSettings s;
            s.threads = 3;
            s.blockPtgs = block;
            s.partitionBits = bits;
            settings.push_back(s);
        }
    // No table of the merge actions each activity blocks: every merge asks
    // its second-level set.
    for (bool portable : {false, true})
        for (uint32_t threads : {1u, 3u}) {
            npv::NetworkSettings s;
            s.threads = threads;
            s.blockPtgs = 3;
            s.portableCode = portable;
            s.mostBlockedMergeWords = 0;
            settings.push_back(s);
        }
    struct Case {
        std::string name;
        Preds preds;
    };
    std::vector<Case> cases = {
        {"chain of 40", parallelChains(1, 40)},
        {"wide: 12 parallel", parallelChains(12, 1)},
        {"5 chains of 4, two words", parallelChains(5, 8)},
        {"crossing layers 6 x 4", crossingLayers(6, 4)},
        {"crossing layers 4 x 7", crossingLayers(4, 7)},
        {"nested merges", nestedMerges()},
        {"70 activities in progress, overlapping joins", wideJoins(70)},
    };
    for (const Case& c : cases) expectSameNetwork(npvtest::networkFromPreds(c.preds), c.name, settings);
    std::mt19937 rng(19);
    for (int trial = 0; trial < 40; ++trial) {
        const bool wide = trial % 4 == 3;
        const int n = wide ? 34 + trial % 8 : 12 + trial % 20;
        expectSameNetwork(npvtest::networkFromPreds(npvtest::randomPreds(rng, n, wide ? 2 + trial % 3 : 1 + trial % 4)),
                          "random trial " + std::to_string(trial), settings);
    }
    netgen::Options options;
    for (int number : {120, 250, 300})
        expectSameNetwork(npvtest::fromGenerated(netgen::generateInstance(options, number)),
                          "default-set instance " + std::to_string(number), settings);
}

TEST(PtgNetworkReference, SameNetworkOnRandomNetworks) {
    std::mt19937 rng(2026);
    for (int trial = 0; trial < 300; ++trial) {
        const bool wide = trial % 10 == 9;
        const int n = wide ? 34 + trial % 8 : 5 + trial % 26;
        expectSameNetwork(npvtest::networkFromPreds(npvtest::randomPreds(rng, n, wide ? 2 + trial % 3 : 1 + trial % 4)),
                          "trial " + std::to_string(trial));
    }
}

// The default set's first instances (netgen without options), and more of
// them on demand: NPV_NETWORK_REFERENCE_INSTANCES=N compares 1 .. N.
TEST(PtgNetworkReference, SameNetworkOnTheDefaultSet) {
    int last = 300;
    if (const char* more = std::getenv("NPV_NETWORK_REFERENCE_INSTANCES")) last = std::atoi(more);
    netgen::Options options;
    for (int number = 1; number <= last; ++number) {
        expectSameNetwork(npvtest::fromGenerated(netgen::generateInstance(options, number)),
                          "default-set instance " + std::to_string(number));
    }
}

}  // namespace
