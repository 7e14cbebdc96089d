/*
 * Builds the inputs of the evaluation tests from small PTG descriptions. build() fills the
 * instance, has the network made from the links and takes each count from admissibleCodes(), which
 * enumerates every status vector, so the counts do not rely on the production counter.
 * buildThroughPhases() does use the production steps, and buildForReference() also loads the
 * result into the reference evaluation. parallelChains() generates a project and its matching PTG
 * network, ready for build().
 */
#include "hand_network.h"

#include <algorithm>
#include <map>

#include "actions/actions.h"
#include "base/bits.h"
#include "combinations/combinations.h"
#include "network/network.h"
#include "reader/instance.h"
#include "reference_evaluation.h"

namespace evaltest {

namespace {

bool contains(const std::vector<uint32_t>& set, uint32_t a) { return std::find(set.begin(), set.end(), a) != set.end(); }

}  // namespace

std::vector<uint32_t> admissibleCodes(const HandNetwork& net, uint32_t d, uint32_t k) {
    const HandPtg& ptg = net.depths[d][k];
    std::vector<uint32_t> acts = ptg.activities;
    // A position is an index into the sorted activities, while a PTG may list them in another
    // order, as parallelChains() does when labels interleave.
    std::sort(acts.begin(), acts.end());
    const uint32_t r = static_cast<uint32_t>(acts.size());
    std::vector<std::vector<uint32_t>> leave;  // positions per link
    for (const auto& [td, tk] : ptg.links) {
        std::vector<uint32_t> positions;
        for (uint32_t p = 0; p < r; ++p) {
            if (!contains(net.depths[td][tk].activities, acts[p])) positions.push_back(p);
        }
        leave.push_back(positions);
    }
    // Codes are returned in 32 bits, which holds for up to 20 activities: 3^20 is still below
    // 2^32, 3^21 is not.
    uint64_t total = 1;
    for (uint32_t p = 0; p < r; ++p) total *= 3;
    std::vector<uint32_t> codes;
    std::vector<uint32_t> status(r);
    for (uint64_t code = 0; code < total; ++code) {
        uint64_t rest = code;
        for (uint32_t p = 0; p < r; ++p) {
            // Position 0 is the lowest base-3 digit, and digit 2 means finished. Code 5 with two
            // positions is 2 + 1 * 3: position 0 finished, position 1 at status 1.
            status[p] = static_cast<uint32_t>(rest % 3);
            rest /= 3;
        }
        bool admissible = true;
        for (const auto& positions : leave) {
            // Without this an empty set would count as all finished and rule out every code.
            if (positions.empty()) continue;
            bool allFinished = true;
            for (uint32_t p : positions) allFinished = allFinished && status[p] == 2;
            // Once all activities leaving over a link have finished, the project is already in the
            // link's target, so the state does not belong here. For {1, 2} with links to {2, 3}
            // and {3, 4}, codes 2, 5 and 8 drop out and 7, 6, 4, 3, 1, 0 remain.
            admissible = admissible && !allFinished;
        }
        if (admissible) codes.push_back(static_cast<uint32_t>(code));
    }
    std::sort(codes.rbegin(), codes.rend());
    return codes;
}

Built build(const HandNetwork& net) {
    const uint32_t n = net.n;
    const uint32_t words = (n + 31) / 32;
    Built built;
    npv::ProjectInstance& instance = built.instance;
    instance.ActivityCount = static_cast<uint16_t>(n);
    instance.WordsPerSet = static_cast<uint16_t>(words);
    instance.Duration = net.duration;
    instance.CashFlow = net.cashFlow;
    instance.Rate.assign(n, 0.0);
    // The dummies have duration 0 and are skipped, which keeps their rate at 0 and avoids a
    // division by zero.
    for (uint32_t a = 1; a + 1 < n; ++a) instance.Rate[a] = 1.0 / net.duration[a];

    built.network = npv::networkFromLinks(n, net.depths);

    auto& counts = built.counts.CombinationCount;
    counts.assign(n, {});
    for (uint32_t d = 1; d + 1 < n; ++d) {
        // Pushed in index order, so that counts[d][k] belongs to PTG (d, k). A depth without PTGs
        // keeps an empty list.
        for (uint32_t k = 0; k < net.depths[d].size(); ++k) counts[d].push_back(admissibleCodes(net, d, k).size());
    }
    counts[0] = {0};
    counts[n - 1] = {1};
    return built;
}

Built buildThroughPhases(const npvtest::Network& project) {
    Built built;
    built.instance = npvtest::instanceOf(project);
    built.network = npv::buildPtgNetwork(built.instance, npv::buildActions(built.instance));
    built.counts = npv::countStates(built.instance, built.network, npv::megabytesInBytes(1 << 30));
    return built;
}

void buildForReference(const HandNetwork& net, Built& built) {
    // Fills the caller's object before loading it, because the reference goes on reading from that
    // object after this function returns.
    built = build(net);
    npv::reference::load(built.instance, built.network, built.counts);
}

Chains parallelChains(const std::vector<uint32_t>& length, const std::vector<uint32_t>& label,
                      const std::vector<double>& duration, const std::vector<double>& cashFlow) {
    const uint32_t chains = static_cast<uint32_t>(length.size());
    std::vector<std::vector<uint32_t>> member(chains);  // activity numbers of chain i
    uint32_t real = 0;
    for (uint32_t i = 0; i < chains; ++i) {
        // Labels are consumed chain after chain, and real ends as the number of real activities.
        // Every length must be at least 1, since the first and last member of each chain are used
        // below.
        for (uint32_t j = 0; j < length[i]; ++j) member[i].push_back(label[real++]);
    }
    const uint32_t n = real + 2;

    Chains out;
    out.project.duration = duration;
    out.project.cashFlow = cashFlow;
    out.project.successors.assign(n, {});
    for (uint32_t i = 0; i < chains; ++i) {
        out.project.successors[0].push_back(static_cast<int>(member[i][0]));
        for (uint32_t j = 0; j + 1 < length[i]; ++j) out.project.successors[member[i][j]].push_back(static_cast<int>(member[i][j + 1]));
        out.project.successors[member[i].back()].push_back(static_cast<int>(n - 1));
    }

    // A PTG per vector of chain positions; its depth counts the activities
    // finished before it is entered.
    HandNetwork& net = out.network;
    net.n = n;
    net.duration = duration;
    net.cashFlow = cashFlow;
    net.depths.assign(n, {});
    std::map<std::vector<uint32_t>, npv::PtgSlot> where;
    std::vector<uint32_t> at(chains, 0);
    for (;;) {
        uint32_t depth = 1;
        HandPtg ptg;
        for (uint32_t i = 0; i < chains; ++i) {
            depth += at[i];
            ptg.activities.push_back(member[i][at[i]]);
        }
        where[at] = {depth, static_cast<uint32_t>(net.depths[depth].size())};
        // Must follow the slot's registration, which takes the list's size before the push as this
        // PTG's index.
        net.depths[depth].push_back(ptg);
        uint32_t i = chains;
        while (i > 0 && at[i - 1] + 1 == length[i - 1]) at[--i] = 0;
        // The positions count like an odometer with the last chain fastest: lengths {2, 2} give
        // (0,0), (0,1), (1,0), (1,1). Index 0 here means every chain has rolled over and all
        // combinations are done.
        if (i == 0) break;
        ++at[i - 1];
    }
    // Only the all-zero position vector has depth 1, so the start can link to (1, 0).
    net.depths[0].push_back({{0}, {{1, 0}}});
    net.depths[n - 1].push_back({{n - 1}, {}});
    // Links need a second pass, because a target such as (1,0) is created after (0,0), which links
    // to it.
    for (const auto& [position, slot] : where) {
        HandPtg& ptg = net.depths[slot.depth][slot.index];
        bool allLast = true;
        for (uint32_t i = 0; i < chains; ++i) {
            // A chain at its last activity gives no link of its own; that activity stays in the
            // PTG while other chains advance. Only when all chains are at their last does a single
            // link lead to the end.
            if (position[i] + 1 == length[i]) continue;
            allLast = false;
            std::vector<uint32_t> next = position;
            ++next[i];
            ptg.links.push_back(where.at(next));
        }
        if (allLast) ptg.links.push_back({n - 1, 0});
    }
    return out;
}

}  // namespace evaltest
