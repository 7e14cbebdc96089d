#include "combinations/counter.h"

#include <cstdio>

#include "driver/batch.h"

namespace npv {

namespace {

enum : uint8_t { Idle = 0, Active = 1, Finished = 2 };

[[noreturn, gnu::cold, gnu::noinline]] void stopTooManyCombinations() {
    std::fprintf(Console, "too much combinations");
    raiseStop("too much combinations");
}

}  // namespace

uint64_t countPtgStates(const PtgLayout& layout, uint64_t stopAt, CounterWork& work) {
    const uint32_t r = layout.activityList[0];
    const uint32_t links = static_cast<uint32_t>(layout.leaveCount.size());

    // Per position, the links whose leave set holds it: the walk below then
    // touches only the counters that the position can change.
    work.linkStart.resize(r + 1u);
    work.linkOf.clear();
    for (uint32_t p = 0; p < r; ++p) {
        work.linkStart[p] = static_cast<uint32_t>(work.linkOf.size());
        for (uint32_t i = 0; i < links; ++i)
            if (layout.leaveFlags[i][p] != 0) work.linkOf.push_back(static_cast<uint16_t>(i));
    }
    work.linkStart[r] = static_cast<uint32_t>(work.linkOf.size());
    work.notFinished.assign(layout.leaveCount.begin(), layout.leaveCount.end());
    work.status.assign(r, Idle);

    const uint32_t* start = work.linkStart.data();
    const uint16_t* linkOf = work.linkOf.data();
    uint32_t* notFinished = work.notFinished.data();
    uint8_t* status = work.status.data();

    // Finishing p would complete the leave set of a link whose only member
    // not Finished is p: the state would belong to that link's target.
    auto mustStayActive = [&](uint32_t p) {
        for (uint32_t j = start[p]; j < start[p + 1]; ++j)
            if (notFinished[linkOf[j]] == 1) return true;
        return false;
    };
    // The highest status that keeps every link's leave set open.
    auto assignHighest = [&](uint32_t p) {
        if (mustStayActive(p)) {
            status[p] = Active;
        } else {
            status[p] = Finished;
            for (uint32_t j = start[p]; j < start[p + 1]; ++j) --notFinished[linkOf[j]];
        }
    };

    // The last position is never stored: its Active and Idle choices are
    // always admissible, Finished whenever the highest-status rule allows it.
    const uint32_t last = r - 1u;
    for (uint32_t p = 0; p < last; ++p) assignHighest(p);
    uint64_t count = 0;
    for (;;) {
        count += mustStayActive(last) ? 2u : 3u;
        if (count >= stopAt) stopTooManyCombinations();

        uint32_t p = last;
        do {
            if (p == 0) return count;
            --p;
        } while (status[p] == Idle);

        if (status[p] == Finished) {
            status[p] = Active;
            for (uint32_t j = start[p]; j < start[p + 1]; ++j) ++notFinished[linkOf[j]];
        } else {
            status[p] = Idle;
        }
        for (uint32_t q = p + 1u; q < last; ++q) assignHighest(q);
    }
}

}  // namespace npv
