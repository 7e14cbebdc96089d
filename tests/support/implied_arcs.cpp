/*
 * Rewrites a network into other arc lists that describe the same precedence order. The reduction,
 * the closure and the random variant each compute reachability on the input first and then edit a
 * copy, so the edits never influence the test for implied arcs. Linking the dummies needs no
 * reachability, only the rule that the first and last activities are the dummies.
 */
#include "support/implied_arcs.h"

#include <algorithm>
#include <set>

namespace npvtest {

// Runs a depth-first walk from each activity, seeded with its direct successors, so i reaches
// itself only if the arcs form a cycle.
std::vector<std::vector<bool>> reachability(const Network& net) {
    const size_t n = net.successors.size();
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    for (size_t i = 0; i < n; ++i) {
        std::vector<int> stack(net.successors[i].begin(), net.successors[i].end());
        while (!stack.empty()) {
            const int j = stack.back();
            stack.pop_back();
            // Activities joined by several paths are pushed more than once; expanding them only
            // the first time bounds the walk.
            if (reach[i][static_cast<size_t>(j)]) continue;
            reach[i][static_cast<size_t>(j)] = true;
            for (int k : net.successors[static_cast<size_t>(j)]) stack.push_back(k);
        }
    }
    return reach;
}

Network transitiveReduction(const Network& net) {
    const auto reach = reachability(net);
    Network reduced = net;
    for (size_t i = 0; i < net.successors.size(); ++i) {
        // The set removes duplicates and gives the ascending order of the result.
        const std::set<int> listed(net.successors[i].begin(), net.successors[i].end());
        reduced.successors[i].clear();
        for (int j : listed) {
            bool implied = false;
            // If 1 lists 2 and 3, and 2 leads to 3, then the arc 1 -> 3 is dropped because k = 2
            // reaches j = 3.
            for (int k : listed) implied = implied || (k != j && reach[static_cast<size_t>(k)][static_cast<size_t>(j)]);
            if (!implied) reduced.successors[i].push_back(j);
        }
    }
    return reduced;
}

Network withClosure(const Network& net) {
    const auto reach = reachability(net);
    Network closed = net;
    for (size_t i = 0; i < net.successors.size(); ++i) {
        closed.successors[i].clear();
        for (size_t j = 0; j < net.successors.size(); ++j)
            if (reach[i][j]) closed.successors[i].push_back(static_cast<int>(j));
    }
    return closed;
}

Network withSomeImpliedArcs(const Network& net, std::mt19937& rng, double share) {
    const auto reach = reachability(net);
    // The share must lie between 0 and 1. A draw is made only for implied arcs not yet listed, so
    // the original arcs always stay.
    std::bernoulli_distribution take(share);
    Network more = net;
    for (size_t i = 0; i < net.successors.size(); ++i) {
        std::vector<int>& list = more.successors[i];
        for (size_t j = 0; j < net.successors.size(); ++j)
            if (reach[i][j] && std::find(list.begin(), list.end(), static_cast<int>(j)) == list.end() && take(rng))
                list.push_back(static_cast<int>(j));
        std::shuffle(list.begin(), list.end(), rng);
    }
    return more;
}

Network withDummiesLinkedToAll(const Network& net) {
    const int n = static_cast<int>(net.successors.size());
    Network linked = net;
    for (int i = 0; i < n; ++i) {
        std::vector<int>& list = linked.successors[static_cast<size_t>(i)];
        // The start dummy is handled after the loop, and the end is left out so that it does not
        // list itself.
        if (i > 0 && i + 1 < n && std::find(list.begin(), list.end(), n - 1) == list.end()) list.push_back(n - 1);
    }
    std::vector<int>& start = linked.successors[0];
    for (int j = 1; j < n; ++j)
        if (std::find(start.begin(), start.end(), j) == start.end()) start.push_back(j);
    return linked;
}

}  // namespace npvtest
