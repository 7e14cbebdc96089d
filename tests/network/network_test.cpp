/*
 * Tests the PTG network that buildPtgNetwork makes from a predecessor list, by way of an instance
 * and its action model. Small hand-worked networks pin the sets, the links with their order, the
 * incoming counts and the trace listing. Most of these also pass through checkInvariants, which
 * checks the tables' shape and numbering. Random networks are compared with ModelNetwork, a slow
 * model that repeats the expansion and merge passes on whole-state copies, and the smaller ones
 * also with the finished sets their predecessors allow. The last tests cover the 32-bit limits on
 * counts and the packed storage of link targets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "actions/actions.h"
#include "actions/test_networks.h"
#include "base/stops.h"
#include "base/stops.h"
#include "network/network.h"
#include "reader/instance.h"
#include "support/support.h"

namespace {

using Preds = std::vector<std::vector<int>>;
using Set = std::vector<int>;
using Link = npv::PtgSlot;

// The phases up to the network, as the batch loop runs them.
struct Built {
    npv::ProjectInstance instance;
    npv::ActionModel actions;
    npv::PtgNetwork network;
    std::string listing;  // the trace's, when asked for
};

// Runs the three phases in their fixed order, each taking the result of the one before. No trace
// is asked for, so listing stays empty.
Built build(const Preds& preds) {
    Built b;
    b.instance = npvtest::instanceOf(npvtest::networkFromPreds(preds));
    b.actions = npv::buildActions(b.instance);
    b.network = npv::buildPtgNetwork(b.instance, b.actions);
    return b;
}

// As build, but the console is captured from just before the network phase, so the listing holds
// what the build and traceNetwork print and nothing from the action model. The text is read while
// the capture is still alive.
Built buildTraced(const Preds& preds) {
    Built b;
    b.instance = npvtest::instanceOf(npvtest::networkFromPreds(preds));
    b.actions = npv::buildActions(b.instance);
    npvtest::ConsoleCapture console;
    b.network = npv::buildPtgNetwork(b.instance, b.actions);
    npv::traceNetwork(b.network);
    b.listing = console.text();
    return b;
}

// Turns the bit set of PTG (d, k) into activity numbers counted from 0. Words and bits are walked
// upwards, so the result is ascending and can be compared with a literal: bit 1 of word 1 gives
// activity 33.
Set ptgSet(const npv::PtgNetwork& network, uint32_t d, uint32_t k) {
    Set s;
    for (uint32_t w = 0; w < network.Words; ++w)
        for (int b = 0; b < 32; ++b)
            if (network.activityWord(w, d, k) & (1u << b)) s.push_back(static_cast<int>(32 * w) + b);
    return s;
}

// Keeps the order of the PTG indices, so a comparison with a literal list also pins which PTG got
// which index.
std::vector<Set> ptgSets(const npv::PtgNetwork& network, uint32_t d) {
    std::vector<Set> sets;
    for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) sets.push_back(ptgSet(network, d, k));
    return sets;
}

// The links of PTG k are the entries from its start up to the start of k + 1. Targets are stored
// as network-wide numbers, and place() turns each back into depth and index. The stored order is
// kept, so comparisons of link lists depend on it.
std::vector<Link> linksOf(const npv::PtgNetwork& network, uint32_t d, uint32_t k) {
    std::vector<Link> links;
    for (uint32_t i = network.PtgLinkStart[d][k]; i < network.PtgLinkStart[d][k + 1]; ++i) {
        const uint32_t target = network.PtgLinkTarget[d][i];
        const npv::PtgSlot at = network.place(target);
        links.emplace_back(at.depth, at.index);
    }
    return links;
}

// PtgIncoming is one flat table over all depths, so the pair has to be turned into the
// network-wide number first.
uint32_t incoming(const npv::PtgNetwork& network, uint32_t d, uint32_t k) { return network.PtgIncoming[network.number(d, k)]; }

// The invariants the later stages rely on, and the shape of the tables.
void checkInvariants(const Built& b, const Preds& preds, const std::string& name) {
    const npv::PtgNetwork& network = b.network;
    SCOPED_TRACE(name);
    const uint32_t n = static_cast<uint32_t>(preds.size());
    // A fatal assertion leaves this helper at once but not the test that called it. The sizes are
    // therefore asserted before the loops below use them as index ranges.
    ASSERT_EQ(network.PtgCountByDepth.size(), n);
    ASSERT_EQ(network.Words, b.instance.WordsPerSet);
    ASSERT_EQ(network.PtgActivities.size(), n);
    ASSERT_EQ(network.PtgLinkStart.size(), n);
    ASSERT_EQ(network.PtgLinkTarget.size(), n);
    // Numbers run depth after depth, and each one's depth is found again.
    ASSERT_EQ(network.PtgFirst.size(), n + 1u);
    // Running sum of the counts: with counts 1, 1, 0, 1, 1 the depths start at 0, 1, 2, 2 and 3,
    // and the end entry is 4. An empty depth shares its first number with the next depth, and
    // depthOf must still answer with the one that holds the PTG.
    uint32_t numbered = 0;
    for (uint32_t d = 0; d < n; ++d) {
        ASSERT_EQ(network.PtgFirst[d], numbered) << "depth " << d;
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) ASSERT_EQ(network.depthOf(numbered + k), d);
        numbered += network.PtgCountByDepth[d];
    }
    ASSERT_EQ(network.PtgFirst[n], numbered);
    ASSERT_EQ(network.PtgIncoming.size(), numbered);
    // Counts how often each PTG is named as a link target, to be held against the stored incoming
    // counts once all depths have been walked.
    std::map<Link, uint32_t> named;
    for (uint32_t d = 0; d < n; ++d) {
        const uint32_t count = network.PtgCountByDepth[d];
        ASSERT_EQ(network.PtgActivities[d].size(), size_t{count} * network.Words);
        // One start per PTG plus an end entry. A depth without PTGs still holds the single start 0
        // and has no targets.
        ASSERT_EQ(network.PtgLinkStart[d].size(), count + 1u);
        ASSERT_EQ(network.PtgLinkStart[d][0], 0u);
        ASSERT_EQ(network.PtgLinkTarget[d].size(), network.PtgLinkStart[d][count]);
        const std::vector<Set> sets = ptgSets(network, d);
        // A set collapses equal members, so a smaller size than the list's means that two PTGs of
        // this depth hold the same activities.
        EXPECT_EQ(std::set<Set>(sets.begin(), sets.end()).size(), sets.size()) << "equal sets at depth " << d;
        for (uint32_t k = 0; k < count; ++k) {
            ASSERT_LE(network.PtgLinkStart[d][k], network.PtgLinkStart[d][k + 1]);
            const std::vector<Link> links = linksOf(network, d, k);
            EXPECT_EQ(std::set<Link>(links.begin(), links.end()).size(), links.size()) << "double link";
            for (const Link& l : links) {
                // A link finishes at least one activity, and depth is the number finished, so
                // targets lie strictly deeper and the network has no cycle. The two range checks
                // that follow must pass before the target is counted.
                EXPECT_GT(l.depth, d);
                ASSERT_LT(l.depth, n);
                ASSERT_LT(l.index, network.PtgCountByDepth[l.depth]);
                ++named[l];
            }
            // Only the last depth may have a PTG without links, since nothing is left to follow
            // the end activity.
            if (d + 1 < n) {
                EXPECT_FALSE(links.empty()) << "dead end at (" << d << ", " << k << ")";
            }
            if (d > 0) {
                EXPECT_GT(incoming(network, d, k), 0u) << "unreached (" << d << ", " << k << ")";
            }
        }
    }
    // Indexing the map gives 0 for a PTG that no link named, which is what the root must show.
    for (uint32_t d = 0; d < n; ++d)
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) EXPECT_EQ(incoming(network, d, k), named[Link(d, k)]);
    ASSERT_EQ(network.PtgCountByDepth[0], 1u);
    EXPECT_EQ(ptgSet(network, 0, 0), (Set{0}));
    EXPECT_EQ(incoming(network, 0, 0), 0u);
    ASSERT_EQ(network.PtgCountByDepth[1], 1u);
    EXPECT_EQ(linksOf(network, 0, 0), (std::vector<Link>{{1, 0}}));
    ASSERT_EQ(network.PtgCountByDepth[n - 1], 1u);
    EXPECT_EQ(ptgSet(network, n - 1, 0), (Set{static_cast<int>(n - 1)}));
    EXPECT_TRUE(linksOf(network, n - 1, 0).empty());
}

// Independent check of what the PTGs stand for: every PTG of depth d is the
// set of activities eligible (all predecessors finished, itself not) under
// some downward-closed finished set F of d activities, and every link
// finishes only activities in progress: F' = F + some of the PTG's set.
void checkAgainstFinishedSets(const npv::PtgNetwork& network, const Preds& preds, const std::string& name) {
    // The check rests on the predecessors alone, not on the action model, so it can catch an error
    // that the model and the build would share through their common actions.
    SCOPED_TRACE(name);
    const int n = static_cast<int>(preds.size());
    // Finished sets are 32-bit masks and there can be exponentially many of them, so the size is
    // bounded before any are listed.
    ASSERT_LE(n, 20);
    std::vector<uint32_t> pred(n, 0);
    for (int a = 0; a < n; ++a)
        for (int p : preds[a]) pred[a] |= 1u << p;
    // An activity is eligible when it is not in f and none of its predecessors is missing from f.
    // With predecessors {{}, {0}, {0}} and f = {0}, the result is {1, 2}.
    auto eligible = [&](uint32_t f) {
        uint32_t e = 0;
        for (int a = 0; a < n; ++a)
            if (!(f & (1u << a)) && (pred[a] & ~f) == 0) e |= 1u << a;
        return e;
    };
    // Finished sets by (depth, eligible set); predecessors are numbered
    // lower, so one ascending pass decides each activity.
    std::map<std::pair<int, uint32_t>, std::vector<uint32_t>> finishedSets;
    // Each entry is a finished set decided for the activities below a. An activity may always be
    // left out but joins only when its predecessors are in, so the sets that reach a == n are
    // exactly the downward-closed ones, each found once.
    std::vector<std::pair<uint32_t, int>> stack{{0u, 0}};
    while (!stack.empty()) {
        auto [f, a] = stack.back();
        stack.pop_back();
        if (a == n) {
            // Several finished sets can share one size and one eligible set, and the network tells
            // states apart by just these two. All of them are kept under the key.
            finishedSets[{std::popcount(f), eligible(f)}].push_back(f);
            continue;
        }
        stack.push_back({f, a + 1});
        if ((pred[a] & ~f) == 0) stack.push_back({f | (1u << a), a + 1});
    }
    auto mask = [](const Set& s) {
        uint32_t m = 0;
        for (int a : s) m |= 1u << a;
        return m;
    };
    for (uint32_t d = 0; d < static_cast<uint32_t>(n); ++d) {
        for (uint32_t k = 0; k < network.PtgCountByDepth[d]; ++k) {
            const uint32_t a = mask(ptgSet(network, d, k));
            const auto found = finishedSets.find({static_cast<int>(d), a});
            ASSERT_NE(found, finishedSets.end()) << "(" << d << ", " << k << ") is no state";
            for (const Link& l : linksOf(network, d, k)) {
                // Indexing adds an empty list when the target is no state, and consistent then
                // stays false. The insertion leaves the iterator found valid, as std::map
                // guarantees.
                const auto& targets = finishedSets[{static_cast<int>(l.depth), mask(ptgSet(network, l.depth, l.index))}];
                bool consistent = false;
                // One pair of finished sets is enough, because a PTG does not say which set it was
                // reached with. The first test demands that f lies within g, the second that what
                // g adds comes from this PTG's activities.
                for (uint32_t f : found->second)
                    for (uint32_t g : targets) consistent = consistent || ((f & ~g) == 0 && ((g & ~f) & ~a) == 0);
                EXPECT_TRUE(consistent) << "link (" << d << ", " << k << ") -> (" << l.depth << ", " << l.index
                                        << ")";
            }
        }
    }
}

TEST(PtgNetwork, OneRealActivity) {
    const Preds preds = {{}, {0}, {1}};
    const Built b = buildTraced(preds);
    const std::string& listing = b.listing;
    checkInvariants(b, preds, "one activity");
    EXPECT_EQ(b.network.PtgCountByDepth, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(ptgSets(b.network, 1), (std::vector<Set>{{1}}));
    EXPECT_EQ(linksOf(b.network, 1, 0), (std::vector<Link>{{2, 0}}));
    // The listing counts activities from 1, so activity 0 prints as [1]. A linked PTG is shown by
    // its activities, not by its number or index.
    EXPECT_EQ(listing,
              "\n"
              "\nDEPTH: 0 -*- PTG: 0 -*- LINKS: IN[0] OUT[1] -*- Activities: \n[1]\nLINKED PTGs:\n[2]\n"
              "\n"
              "\nDEPTH: 1 -*- PTG: 0 -*- LINKS: IN[1] OUT[1] -*- Activities: \n[2]\nLINKED PTGs:\n[3]\n"
              "\n"
              "\nDEPTH: 2 -*- PTG: 0 -*- LINKS: IN[1] OUT[0] -*- Activities: \n[3]\nLINKED PTGs:\n"
              "\n"
              "\nTHERE ARE 0 DOUBLE OUTGOING LINKS\n"
              "\nNR OF PTGS: 3\n"
              "NR OF OUTGOING LINKS: 2\n");
}

// 32 activities after the start: the set of depth 1 runs into the second
// word, and the end dummy, activity 33, is bit 1 of it.
TEST(PtgNetwork, ListingOfTwoWordSets) {
    // Activities 1 to 32 share the start as predecessor and 33 as successor, so they finish
    // together: depth 1 leads straight to depth 33, and the network has three PTGs and two links.
    Preds preds(34);
    for (int a = 1; a <= 32; ++a) {
        preds[a] = {0};
        preds[33].push_back(a);
    }
    const Built b = buildTraced(preds);
    const std::string& listing = b.listing;
    checkInvariants(b, preds, "two words");
    EXPECT_NE(listing.find("DEPTH: 1 -*- PTG: 0 -*- LINKS: IN[1] OUT[1] -*- Activities: \n" +
                           npvtest::printedActivities(2, 33) +
                           "\nLINKED PTGs:\n[34]\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("DEPTH: 33 -*- PTG: 0 -*- LINKS: IN[1] OUT[0] -*- Activities: \n[34]\n"),
              std::string::npos);
    EXPECT_NE(listing.find("\nNR OF PTGS: 3\nNR OF OUTGOING LINKS: 2\n"), std::string::npos);
}

// The build writes nothing; the trace counts the double links into the
// network, which a network given by hand may have.
TEST(PtgNetwork, BuildWritesNothingAndTheTraceCountsDoubleLinks) {
    const npv::ProjectInstance instance = npvtest::instanceOf(npvtest::networkFromPreds({{}, {0}, {1}}));
    const npv::ActionModel actions = npv::buildActions(instance);
    npvtest::ConsoleCapture console;
    const npv::PtgNetwork network = npv::buildPtgNetwork(instance, actions);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(network.DoubleLinkCount, 0);
    // PTG (1, 0) names (2, 0) three times. All three links count as double, not just the two
    // surplus ones, and all three enter the target's incoming count.
    npv::PtgNetwork doubled = npv::networkFromLinks(3, {{{{0}, {{1, 0}}}}, {{{1}, {{2, 0}, {2, 0}, {2, 0}}}}, {{{2}, {}}}});
    EXPECT_EQ(doubled.DoubleLinkCount, 3);
    EXPECT_EQ(doubled.linkCount(2, 0), 0u);
    EXPECT_EQ(doubled.incoming(2, 0), 3u);
    // Clearing the count first shows that traceNetwork works it out again from the links instead
    // of printing the stored value.
    doubled.DoubleLinkCount = 0;
    npv::traceNetwork(doubled);
    EXPECT_EQ(doubled.DoubleLinkCount, 3);
    EXPECT_NE(console.text().find("THERE ARE 3 DOUBLE OUTGOING LINKS"), std::string::npos);
}

// Two activities finish together, so depth 2 stays empty; its listing is
// the closing line end alone.
TEST(PtgNetwork, DepthSkippedByAJointFinish) {
    const Preds preds = {{}, {0}, {0}, {1, 2}, {3}};
    const Built b = buildTraced(preds);
    const std::string& listing = b.listing;
    checkInvariants(b, preds, "joint finish");
    // Depth is the number of finished activities. Finishing 1 and 2 in one step goes from {0} to
    // {0, 1, 2}, that is from depth 1 to depth 3.
    EXPECT_EQ(b.network.PtgCountByDepth, (std::vector<uint32_t>{1, 1, 0, 1, 1}));
    EXPECT_EQ(ptgSets(b.network, 1), (std::vector<Set>{{1, 2}}));
    EXPECT_EQ(ptgSets(b.network, 3), (std::vector<Set>{{3}}));
    EXPECT_EQ(linksOf(b.network, 1, 0), (std::vector<Link>{{3, 0}}));
    EXPECT_EQ(linksOf(b.network, 3, 0), (std::vector<Link>{{4, 0}}));
    // Between two occupied neighbouring depths there are three line ends before the word DEPTH;
    // the empty depth 2 adds a fourth.
    EXPECT_NE(listing.find("[2][3]\nLINKED PTGs:\n[4]\n\n\n\nDEPTH: 3 -*- PTG: 0 "), std::string::npos) << listing;
}

// x = 1 and y = 2 follow the start; classes wait for {x, y}, {x} and {y}.
TEST(PtgNetwork, SubsumptionByTwoDisjointSubsets) {
    const Preds preds = {{}, {0}, {0}, {1, 2}, {1}, {2}, {3, 4, 5}};
    const Built b = build(preds);
    checkInvariants(b, preds, "x, y, xy");
    EXPECT_EQ(b.network.PtgCountByDepth, (std::vector<uint32_t>{1, 1, 2, 1, 0, 0, 1}));
    // {x, y} yields nothing; {x} and {y} one PTG each.
    EXPECT_EQ(ptgSets(b.network, 2), (std::vector<Set>{{2, 4}, {1, 5}}));
    EXPECT_EQ(linksOf(b.network, 1, 0), (std::vector<Link>{{2, 0}, {2, 1}}));
    // From {y, 4} two actions wait for y alone: one link. The PTG of
    // depth 3 is reached along both paths and created once.
    EXPECT_EQ(ptgSets(b.network, 3), (std::vector<Set>{{3, 4, 5}}));
    EXPECT_EQ(linksOf(b.network, 2, 0), (std::vector<Link>{{3, 0}}));
    EXPECT_EQ(linksOf(b.network, 2, 1), (std::vector<Link>{{3, 0}}));
    EXPECT_EQ(incoming(b.network, 3, 0), 2u);
    // Activities 3, 4 and 5 have 6 as their one successor and finish together, so the step goes
    // from three finished activities to six and leaves depths 4 and 5 empty.
    EXPECT_EQ(linksOf(b.network, 3, 0), (std::vector<Link>{{6, 0}}));
}

// Classes wait for {x, y} and {x} only: finishing both at once also fires
// the second class in the same release pass.
TEST(PtgNetwork, SubsumptionBySingleSubset) {
    const Preds preds = {{}, {0}, {0}, {1, 2}, {1}, {3, 4}};
    const Built b = build(preds);
    checkInvariants(b, preds, "x, xy");
    EXPECT_EQ(b.network.PtgCountByDepth, (std::vector<uint32_t>{1, 1, 1, 1, 0, 1}));
    EXPECT_EQ(ptgSets(b.network, 3), (std::vector<Set>{{3, 4}}));
    EXPECT_EQ(ptgSets(b.network, 2), (std::vector<Set>{{2, 4}}));
    // The action waiting for {1, 2} comes first. It releases 3, and the action waiting for {1}
    // fires along with it and releases 4, so {3, 4} exists at depth 3 before (2, 0) is expanded
    // and finds it.
    EXPECT_EQ(linksOf(b.network, 1, 0), (std::vector<Link>{{3, 0}, {2, 0}}));
    EXPECT_EQ(linksOf(b.network, 2, 0), (std::vector<Link>{{3, 0}}));
    EXPECT_EQ(incoming(b.network, 3, 0), 2u);
}

// The merge action {1, 2, 3} finishes the three activities of (1, 0) at
// once and links it to (4, 0); from (3, 0) the same target is already
// linked by expansion and gets no second link.
TEST(PtgNetwork, MergeLinksFollowExpansionLinks) {
    const Preds preds = {{}, {0}, {0}, {0}, {1, 2}, {2, 3}, {4, 5}};
    const Built b = buildTraced(preds);
    const std::string& listing = b.listing;
    checkInvariants(b, preds, "worked example");
    ASSERT_EQ(b.actions.MergeActionCount, 1);
    EXPECT_EQ(b.network.PtgCountByDepth, (std::vector<uint32_t>{1, 1, 0, 2, 1, 0, 1}));
    EXPECT_EQ(ptgSets(b.network, 3), (std::vector<Set>{{3, 4}, {1, 5}}));
    EXPECT_EQ(ptgSets(b.network, 4), (std::vector<Set>{{4, 5}}));
    // The two expansion links finish {1, 2} and {2, 3}, which overlap in 2. Finishing all of {1,
    // 2, 3} is left to the merge action, whose link comes last.
    EXPECT_EQ(linksOf(b.network, 1, 0), (std::vector<Link>{{3, 0}, {3, 1}, {4, 0}}));
    EXPECT_EQ(linksOf(b.network, 3, 0), (std::vector<Link>{{4, 0}}));
    EXPECT_EQ(incoming(b.network, 4, 0), 3u);
    EXPECT_EQ(b.network.DoubleLinkCount, 0);
    // One link leaves (0, 0), three leave (1, 0), and one each leaves (3, 0), (3, 1) and (4, 0),
    // seven in all.
    EXPECT_NE(listing.find("NR OF PTGS: 6\nNR OF OUTGOING LINKS: 7\n"), std::string::npos) << listing;
}

// Merge targets were always reached on the random networks tried, so the
// action model gets one more merge action by hand: finishing activity 4
// alone from (2, 0) leads to {2} at depth 3, a state never created.
TEST(PtgNetwork, MergeActionWithoutTargetAddsNothing) {
    const Preds preds = {{}, {0}, {0}, {1, 2}, {1}, {2}, {3, 4, 5}};
    Built b = build(preds);
    // Copies are needed because b.network is overwritten by the second build.
    const std::vector<uint32_t> counts = b.network.PtgCountByDepth;
    const auto linkStart = b.network.PtgLinkStart;
    const auto linkTarget = b.network.PtgLinkTarget;
    const auto incomingCounts = b.network.PtgIncoming;
    ASSERT_EQ(b.actions.MergeActionCount, 0);
    b.actions.MergeActionCount = 1;
    // Each table has one word row with one action: it finishes activity 4 and requires activity 1
    // to be finished. It also applies at (3, 0), where it would lead to {3, 5} at depth 4, which
    // does not exist either.
    b.actions.MrgActionPreds = {{1u << 4}};
    b.actions.MrgActionPreds2 = {{1u << 1}};
    b.network = npv::buildPtgNetwork(b.instance, b.actions);
    checkInvariants(b, preds, "merge without target");
    EXPECT_EQ(b.network.PtgCountByDepth, counts);
    EXPECT_EQ(b.network.PtgLinkStart, linkStart);
    EXPECT_EQ(b.network.PtgLinkTarget, linkTarget);
    EXPECT_EQ(b.network.PtgIncoming, incomingCounts);
}

// A literal model of the expansion and merge passes: whole-state copies,
// a full release pass and linear lookups, on sets of W words.
struct ModelNetwork {
    using Words = std::vector<uint32_t>;
    // Set by run(): the numbers of activities, words per set, regular actions and merge actions.
    uint32_t n = 0, w = 0, e = 0, m = 0;
    // One set per action: regPreds holds what it waits for, regLib what it releases, and regPreds2
    // what must be finished before it can be armed. The mrg sets play the same parts for merge
    // actions, which have no release set of their own.
    std::vector<Words> regPreds, regLib, regPreds2, mrgPreds, mrgPreds2;
    std::vector<std::vector<Words>> acts, fins;
    // Links of the two passes are kept apart because the network lists a PTG's expansion links
    // before its merge links.
    std::vector<std::vector<std::vector<Link>>> expLinks, mrgLinks;
    std::vector<std::vector<uint32_t>> expIn, mrgIn;
    struct State {
        Words finished, active;
        std::vector<Words> pending;
        std::vector<char> armed, fired;
    } st;

    // The action tables are stored word by word, so the set of action i is gathered from entry i
    // of each row.
    static Words entry(const npv::WordMajorTable& t, uint32_t i) {
        Words s;
        for (const auto& row : t) s.push_back(row[i]);
        return s;
    }
    // An empty x passes, so an action with an empty regPreds2 is armed by the first release pass.
    bool subset(const Words& x, const Words& y) const {
        for (uint32_t i = 0; i < w; ++i)
            if (x[i] & ~y[i]) return false;
        return true;
    }
    bool meet(const Words& x, const Words& y) const {
        for (uint32_t i = 0; i < w; ++i)
            if (x[i] & y[i]) return true;
        return false;
    }
    static uint32_t members(const Words& x) {
        uint32_t c = 0;
        for (uint32_t v : x) c += static_cast<uint32_t>(std::popcount(v));
        return c;
    }
    // Looks for equal active sets within one depth and ignores the finished sets. States that
    // differ only in what is finished thus become one PTG, and fins keeps the set of the one
    // created first.
    int find(uint32_t d, const Words& a) const {
        for (size_t k = 0; k < acts[d].size(); ++k)
            if (acts[d][k] == a) return static_cast<int>(k);
        return -1;
    }
    // Records the current state as a new PTG, whose index is its place in the order of creation.
    // The root passes 0 for in; any other PTG starts with the link that led to it.
    uint32_t create(uint32_t d, uint32_t in) {
        acts[d].push_back(st.active);
        fins[d].push_back(st.finished);
        expLinks[d].emplace_back();
        expIn[d].push_back(in);
        return static_cast<uint32_t>(acts[d].size() - 1);
    }

    // Depth-first expansion of the PTG created last at depth d; the current state must be that
    // PTG's. The caller therefore has to call this straight after create.
    void expand(uint32_t d) {
        const State saved = st;
        // Taken before the recursion, though deeper calls add PTGs to deeper depths only.
        const uint32_t p = static_cast<uint32_t>(acts[d].size() - 1);
        for (uint32_t c = 0; c < e; ++c) {
            if (!st.armed[c] || st.fired[c]) continue;
            // The other armed actions whose pending set lies within that of c: finishing for c
            // would fire them too.
            std::vector<uint32_t> sub;
            for (uint32_t j = 0; j < e; ++j)
                if (j != c && st.armed[j] && !st.fired[j] && subset(st.pending[j], st.pending[c])) sub.push_back(j);
            bool blocked = false;
            for (size_t s = 0; s < sub.size(); ++s)
                for (size_t t = s + 1; t < sub.size(); ++t)
                    blocked = blocked || !meet(st.pending[sub[s]], st.pending[sub[t]]);
            // Two disjoint sets inside the pending set of c mean that the step can be made as
            // separate finishes, so c yields nothing. With {1}, {2} and {1, 2} waiting, {1, 2} is
            // skipped; with {1} and {1, 2} alone it is not.
            if (sub.size() >= 2 && blocked) continue;
            for (uint32_t i = 0; i < w; ++i) {
                // The finished set must grow first, since the next line uses it to strip the
                // active set before the released activities are added.
                st.finished[i] |= st.pending[c][i];
                st.active[i] = (st.active[i] & ~st.finished[i]) | regLib[c][i];
            }
            const uint32_t next = members(st.finished);
            st.fired[c] = 1;
            // The release pass. The finished set is fixed by now, but the active set still grows:
            // an action armed here sees the activities released by c and by lower-numbered
            // actions, not those of higher-numbered ones.
            for (uint32_t j = 0; j < e; ++j) {
                if (st.fired[j]) continue;
                if (st.armed[j]) {
                    if (subset(st.pending[j], st.finished)) {
                        st.fired[j] = 1;
                        for (uint32_t i = 0; i < w; ++i) st.active[i] |= regLib[j][i];
                    } else {
                        // What remains is what the action still waits for: pending {1, 2} becomes
                        // {2} once 1 is finished.
                        for (uint32_t i = 0; i < w; ++i) st.pending[j][i] &= ~st.finished[i];
                    }
                } else if (subset(regPreds2[j], st.finished)) {
                    st.armed[j] = 1;
                    for (uint32_t i = 0; i < w; ++i) st.pending[j][i] = regPreds[j][i] & st.active[i];
                }
            }
            const int k = find(next, st.active);
            if (k < 0) {
                // The new PTG and the link to it are recorded before the recursion, so the indices
                // of a depth follow the depth-first order.
                const uint32_t created = create(next, 1);
                expLinks[d][p].emplace_back(next, created);
                expand(next);
            } else {
                const Link l{next, static_cast<uint32_t>(k)};
                auto& list = expLinks[d][p];
                // Two actions can lead to the same target; it is linked and counted once.
                if (std::find(list.begin(), list.end(), l) == list.end()) {
                    list.push_back(l);
                    ++expIn[next][k];
                }
            }
            // The next action must start from this PTG's own state, not from what the step and the
            // recursion left behind.
            st = saved;
        }
    }

    void mergePass() {
        // All depths are sized before any link is added, because a merge link raises a count at a
        // deeper depth, which sizing it later would reset to 0.
        for (uint32_t d = 0; d < n; ++d) {
            mrgLinks[d].assign(acts[d].size(), {});
            mrgIn[d].assign(acts[d].size(), 0);
        }
        for (uint32_t d = 0; d < n; ++d) {
            for (uint32_t k = 0; k < acts[d].size(); ++k) {
                const Words& a = acts[d][k];
                const Words& f = fins[d][k];
                // The expansion's state is not stored per PTG, so what is armed and what it waits
                // for are worked out again from the PTG's active and finished sets.
                std::vector<char> armedHere(e, 0);
                std::vector<Words> waiting(e, Words(w, 0));
                for (uint32_t r = 0; r < e; ++r) {
                    armedHere[r] = subset(regPreds2[r], f) && meet(regPreds[r], a);
                    for (uint32_t i = 0; i < w; ++i) waiting[r][i] = a[i] & regPreds[r][i];
                }
                for (uint32_t x = 0; x < m; ++x) {
                    if (!subset(mrgPreds2[x], f)) continue;
                    Words fin(w);
                    for (uint32_t i = 0; i < w; ++i) fin[i] = a[i] & mrgPreds[x][i];
                    // With nothing to finish the step would stay at the same depth.
                    if (members(fin) == 0) continue;
                    std::vector<uint32_t> covered;
                    for (uint32_t r = 0; r < e; ++r)
                        if (armedHere[r] && subset(waiting[r], fin)) covered.push_back(r);
                    bool blocked = false;
                    for (size_t s = 0; s < covered.size(); ++s)
                        for (size_t t = s + 1; t < covered.size(); ++t)
                            blocked = blocked || !meet(waiting[covered[s]], waiting[covered[t]]);
                    // The same rule as in the expansion, applied to the regular actions that this
                    // finish would fire.
                    if (covered.size() >= 2 && blocked) continue;
                    Words nf(w), na(w);
                    for (uint32_t i = 0; i < w; ++i) {
                        nf[i] = f[i] | fin[i];
                        na[i] = a[i] & ~fin[i];
                    }
                    for (uint32_t r = 0; r < e; ++r)
                        if (armedHere[r] && subset(waiting[r], nf))
                            for (uint32_t i = 0; i < w; ++i) na[i] |= regLib[r][i];
                    const uint32_t next = members(nf);
                    const int found = find(next, na);
                    // The merge pass creates no PTGs; a state that the expansion never reached is
                    // dropped.
                    if (found < 0) continue;
                    const Link l{next, static_cast<uint32_t>(found)};
                    const auto& ex = expLinks[d][k];
                    auto& mg = mrgLinks[d][k];
                    if (std::find(ex.begin(), ex.end(), l) != ex.end()) continue;
                    if (std::find(mg.begin(), mg.end(), l) != mg.end()) continue;
                    mg.push_back(l);
                    ++mrgIn[next][found];
                }
            }
        }
    }

    // From the action model of `b`.
    void run(const Built& b) {
        n = b.instance.ActivityCount;
        w = b.instance.WordsPerSet;
        e = b.actions.RegularActionCount;
        m = b.actions.MergeActionCount;
        for (uint32_t j = 0; j < e; ++j) {
            regPreds.push_back(entry(b.actions.RegActionPreds, j));
            regLib.push_back(entry(b.actions.RegActionLib, j));
            regPreds2.push_back(entry(b.actions.RegActionPreds2, j));
        }
        for (uint32_t x = 0; x < m; ++x) {
            mrgPreds.push_back(entry(b.actions.MrgActionPreds, x));
            mrgPreds2.push_back(entry(b.actions.MrgActionPreds2, x));
        }
        acts.assign(n, {});
        fins.assign(n, {});
        expLinks.assign(n, {});
        mrgLinks.assign(n, {});
        expIn.assign(n, {});
        mrgIn.assign(n, {});
        st.finished.assign(w, 0);
        st.active.assign(w, 0);
        // The start state has activity 0 in progress and nothing finished, with action 0 armed and
        // waiting for it. This relies on action 0 being the one that follows the start activity.
        st.active[0] = 1;
        st.pending.assign(e, Words(w, 0));
        st.armed.assign(e, 0);
        st.fired.assign(e, 0);
        st.armed[0] = 1;
        st.pending[0][0] = 1;
        create(0, 0);
        expand(0);
        mergePass();
    }

    void expectSameAs(const Built& b, const std::string& name) const {
        SCOPED_TRACE(name);
        for (uint32_t d = 0; d < n; ++d) {
            ASSERT_EQ(b.network.PtgCountByDepth[d], acts[d].size()) << "depth " << d;
            for (uint32_t k = 0; k < acts[d].size(); ++k) {
                for (uint32_t i = 0; i < w; ++i) ASSERT_EQ(b.network.activityWord(i, d, k), acts[d][k][i]);
                // Expansion links first, then merge links: the comparison fails on a different
                // order as well as on a different set.
                std::vector<Link> links = expLinks[d][k];
                links.insert(links.end(), mrgLinks[d][k].begin(), mrgLinks[d][k].end());
                ASSERT_EQ(linksOf(b.network, d, k), links) << "(" << d << ", " << k << ")";
                ASSERT_EQ(incoming(b.network, d, k), expIn[d][k] + mrgIn[d][k]);
            }
        }
    }
};

TEST(PtgNetwork, AgreesWithALiteralModelOnRandomNetworks) {
    std::mt19937 rng(77);
    uint32_t mergeLinks = 0, twoWords = 0;
    for (int trial = 0; trial < 212; ++trial) {
        const bool wide = trial >= 200;
        // The first 200 trials have 4 to 17 activities. The last 12 have 33 to 36, which no longer
        // fit in one 32-bit word.
        const int n = wide ? 33 + trial % 4 : 4 + trial % 14;
        const Preds preds = npvtest::randomPreds(rng, n, wide ? 2 + trial % 2 : 1 + trial % 3);
        const Built b = build(preds);
        const std::string name = "trial " + std::to_string(trial);
        checkInvariants(b, preds, name);
        if (n <= 20) checkAgainstFinishedSets(b.network, preds, name);
        ModelNetwork model;
        model.run(b);
        model.expectSameAs(b, name);
        for (uint32_t d = 0; d < model.n; ++d)
            for (const auto& l : model.mrgLinks[d]) mergeLinks += static_cast<uint32_t>(l.size());
        twoWords += b.instance.WordsPerSet == 2 ? 1 : 0;
    }
    // The table reaches merge links and two-word sets.
    EXPECT_GT(mergeLinks, 20u);
    EXPECT_EQ(twoWords, 12u);
}

}  // namespace

namespace {

// PTG numbers and link starts are 32-bit: the build stops before one would
// wrap, and the batch loop names the instance.
TEST(PtgNetwork, StopsBeforeA32BitNumberWouldWrap) {
    // The limits themselves are still allowed; the stop comes one above them.
    EXPECT_NO_THROW(npv::checkPtgCount(npv::kMostPtgs));
    EXPECT_NO_THROW(npv::checkLinkCount(npv::kMostLinksOfDepth));
    struct Case {
        bool links;
        uint64_t count;
        std::string message;
    };
    const std::vector<Case> cases = {
        {false, npv::kMostPtgs + 1u,
         "Too many PTGs in instance 7: more than 4294967295, the most that the network's 32-bit numbers count"},
        {true, npv::kMostLinksOfDepth + 1u,
         "Too many links of one depth in instance 7: more than 4294967295, the most that the network's 32-bit numbers "
         "count"},
        {false, uint64_t{1} << 40,
         "Too many PTGs in instance 7: more than 4294967295, the most that the network's 32-bit numbers count"},
    };
    for (const Case& c : cases) {
        try {
            if (c.links) {
                npv::checkLinkCount(c.count);
            } else {
                npv::checkPtgCount(c.count);
            }
            FAIL() << "no stop at " << c.count;
        } catch (const npv::InstanceStop& stop) {
            // The message names the limit and not the count, so 2^40 gives the same text as one
            // above the limit.
            EXPECT_EQ(npv::stopOfInstance(stop, 7).message, c.message);
        }
    }
}

// A depth's links take 3 bytes each while its targets span at most 2^24
// numbers, 4 beyond; every number reads back, the largest ones too.
TEST(PtgNetwork, LinkTargetsKeepEveryNumberInThreeOrFourBytes) {
    struct Case {
        uint32_t from, last, width;
    };
    // The width follows from the distance between first and last, not from their size: 0xFF000000
    // to 0xFFFFFFFF is a distance of 0xFFFFFF and fits three bytes, while one step more, as from 5
    // to 5 + 0x1000000, needs four.
    const std::vector<Case> cases = {
        {0, 0, 3},
        {5, 5u + 0xFFFFFFu, 3},
        {5, 5u + 0x1000000u, 4},
        {0xFF000000u, 0xFFFFFFFFu, 3},
        {0, 0xFFFFFFFFu, 4},
        {0x00FFFFFFu, 0xFFFFFFFFu, 4},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> numbers = {c.from, c.last, c.from + (c.last - c.from) / 2u, c.last, c.from};
        // Steps of 1, 3, 9 and so on down from the last number vary all the bytes. The step is
        // 64-bit because over the full range 3^20 still fits 32 bits and 3^21 does not, so a
        // 32-bit step would wrap instead of ending the loop.
        for (uint64_t step = 1; step <= c.last - c.from; step *= 3u) numbers.push_back(c.last - static_cast<uint32_t>(step));
        npv::LinkTargets links(numbers.size(), c.from, c.last);
        EXPECT_EQ(links.width, c.width) << c.from << " to " << c.last;
        // Three-byte storage carries one extra byte at the end: five numbers take 16 bytes,
        // against 20 at four bytes each.
        EXPECT_EQ(links.bytes.size(), numbers.size() * c.width + (c.width == 3 ? 1 : 0));
        // Written out of order, so that no write spills into its neighbour.
        for (size_t l = numbers.size(); l-- > 0;) links.set(l, numbers[l]);
        for (size_t l = 0; l < numbers.size(); ++l) links.set(l, numbers[l]);
        ASSERT_EQ(links.size(), numbers.size());
        for (size_t l = 0; l < numbers.size(); ++l) EXPECT_EQ(links[l], numbers[l]) << c.from << " to " << c.last;
    }
}

}  // namespace
