#include "reference_counter.h"

#include <cstdio>

#include "base/console.h"
#include "base/stops.h"

namespace npvwalk {

using npv::Console;
using npv::PtgLayout;
using npv::raiseStop;

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void stopTooManyCombinations() {
    std::fprintf(Console, "too much combinations");
    raiseStop("too much combinations");
}

}  // namespace

uint64_t walkPtgStates(const PtgLayout& layout, uint64_t stopAt, WalkWork& work) {
    work.patterns = 0;
    const uint32_t r = layout.activityList[0];
    const uint32_t links = static_cast<uint32_t>(layout.leaveCount.size());
    const uint32_t words = (r + 63u) / 64u;

    // Positions are given their statuses in ascending order with every later
    // position Idle, so a link's leave set can only become all Finished at
    // its last member, and only when the rest of it is Finished already.
    // That is the whole of the highest-status rule: each position looks at
    // the links it closes, each a bit set of the positions before it.
    work.lastMember.assign(links, r);  // stays r for an empty leave set, which restricts nothing
    for (uint32_t i = 0; i < links; ++i)
        for (uint32_t p = r; p-- > 0;)
            if (layout.leaveFlag(i, p)) {
                work.lastMember[i] = p;
                break;
            }
    work.closingStart.resize(r + 1u);
    work.closingRest.clear();
    for (uint32_t p = 0; p < r; ++p) {
        work.closingStart[p] = static_cast<uint32_t>(work.closingRest.size() / words);
        for (uint32_t i = 0; i < links; ++i) {
            if (work.lastMember[i] != p) continue;
            const size_t first = work.closingRest.size();
            work.closingRest.resize(first + words, 0);
            for (uint32_t q = 0; q < p; ++q)
                if (layout.leaveFlag(i, q)) work.closingRest[first + q / 64u] |= uint64_t{1} << (q % 64u);
        }
    }
    work.closingStart[r] = static_cast<uint32_t>(work.closingRest.size() / words);
    work.finished.assign(words, 0);
    work.active.assign(words, 0);

    const uint32_t* closingStart = work.closingStart.data();
    const uint64_t* closingRest = work.closingRest.data();
    uint64_t* finished = work.finished.data();
    uint64_t* active = work.active.data();

    // Finishing p would complete the leave set of a link: the state would
    // belong to that link's target.
    auto mustStayActive = [&](uint32_t p) {
        for (uint32_t j = closingStart[p]; j < closingStart[p + 1]; ++j) {
            const uint64_t* rest = closingRest + size_t{j} * words;
            bool restFinished = true;
            for (uint32_t w = 0; w < words; ++w) restFinished = restFinished && (finished[w] & rest[w]) == rest[w];
            if (restFinished) return true;
        }
        return false;
    };
    auto setBit = [](uint64_t* set, uint32_t p) { set[p / 64u] |= uint64_t{1} << (p % 64u); };
    auto clearBit = [](uint64_t* set, uint32_t p) { set[p / 64u] &= ~(uint64_t{1} << (p % 64u)); };
    auto assignHighest = [&](uint32_t p) { setBit(mustStayActive(p) ? active : finished, p); };
    // The last position's choices, counted at once: Active and Idle are always
    // admissible, Finished whenever the highest-status rule allows it.
    const uint32_t last = r - 1u;
    auto lastChoices = [&] { return mustStayActive(last) ? uint64_t{2} : uint64_t{3}; };

    if (r == 1) {
        work.patterns = 1;
        const uint64_t count = lastChoices();
        if (count >= stopAt) stopTooManyCombinations();
        return count;
    }

    // Position `inner` = r - 2 is walked inline: its Active and Idle states
    // leave the same finished set to the last position, so they share one
    // count of its choices. Positions below it are walked through the bit
    // sets; a position in neither set is Idle.
    const uint32_t inner = r - 2u;
    for (uint32_t p = 0; p < inner; ++p) assignHighest(p);
    uint64_t count = 0;
    for (;;) {
        ++work.patterns;
        uint64_t states = 2u * lastChoices();
        if (!mustStayActive(inner)) {
            setBit(finished, inner);
            states += lastChoices();
            clearBit(finished, inner);
        }
        count += states;
        if (count >= stopAt) stopTooManyCombinations();

        // The highest position below `inner` that is not Idle yet.
        uint32_t w = inner / 64u;
        uint64_t notIdle = (finished[w] | active[w]) & ((uint64_t{1} << (inner % 64u)) - 1u);
        while (notIdle == 0) {
            if (w == 0) return count;
            --w;
            notIdle = finished[w] | active[w];
        }
        const uint32_t p = 64u * w + 63u - static_cast<uint32_t>(__builtin_clzll(notIdle));

        // One level down: Finished to Active, Active to Idle; then the
        // positions after it, Idle, take their highest statuses again.
        const uint64_t bit = uint64_t{1} << (p % 64u);
        finished[w] &= ~bit;
        active[w] ^= bit;
        for (uint32_t q = p + 1u; q < inner; ++q) assignHighest(q);
    }
}

}  // namespace npvwalk
