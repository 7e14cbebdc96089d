// Small project networks for the action and network tests, given by their
// predecessor lists, and a random generator of valid ones (which lists
// implied arcs now and then).
#pragma once

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/support.h"

namespace npvtest {

// preds[a]: 0-based direct predecessors of activity a (preds[0] empty).
inline Network networkFromPreds(const std::vector<std::vector<int>>& preds) {
    Network net;
    const size_t n = preds.size();
    net.duration.assign(n, 1.0);
    net.duration.front() = net.duration.back() = 0.0;
    net.cashFlow.assign(n, 0.0);
    net.successors.assign(n, {});
    for (size_t a = 0; a < n; ++a)
        for (int p : preds[a]) net.successors[p].push_back(static_cast<int>(a));
    return net;
}

// The direct predecessors of every activity of `net`, ascending.
inline std::vector<std::vector<int>> predsOf(const Network& net) {
    std::vector<std::vector<int>> preds(net.successors.size());
    for (size_t p = 0; p < net.successors.size(); ++p)
        for (int a : net.successors[p]) preds[static_cast<size_t>(a)].push_back(static_cast<int>(p));
    for (auto& list : preds) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return preds;
}

// A valid network of n activities: every real activity draws 1..maxPreds
// lower predecessors; the end dummy follows every activity left without a
// successor, and a few others besides.
inline std::vector<std::vector<int>> randomPreds(std::mt19937& rng, int n, int maxPreds) {
    std::vector<std::vector<int>> preds(n);
    std::vector<int> hasSuccessor(n, 0);
    for (int a = 1; a + 1 < n; ++a) {
        std::set<int> chosen;
        const int k = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxPreds));
        for (int t = 0; t < k; ++t) chosen.insert(static_cast<int>(rng() % static_cast<unsigned>(a)));
        preds[a].assign(chosen.begin(), chosen.end());
        for (int p : chosen) hasSuccessor[p] = 1;
    }
    for (int a = 1; a + 1 < n; ++a)
        if (!hasSuccessor[a] || rng() % 8 == 0) preds[n - 1].push_back(a);
    return preds;
}

// "[first][first + 1]...[last]", as the traces print activities.
inline std::string printedActivities(int first, int last) {
    std::string s;
    for (int a = first; a <= last; ++a) {
        s += '[';
        s += std::to_string(a);
        s += ']';
    }
    return s;
}

}  // namespace npvtest
