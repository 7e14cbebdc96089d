#include <bit>

#include "base/bits.h"
#include "combinations/combinations.h"
#include "network/network.h"
#include "reader/instance.h"

namespace npv {

void buildPtgLayout(const ProjectInstance& instance, const PtgNetwork& network, uint32_t depth, uint32_t index,
                    PtgLayout& layout) {
    const uint32_t n = instance.ActivityCount;
    const uint32_t words = instance.WordsPerSet;
    if (layout.activityList.size() < n + 1u) layout.activityList.resize(n + 1u);
    if (layout.positionOf.size() < n) layout.positionOf.resize(n);

    uint16_t* list = layout.activityList.data();
    list[0] = 0;
    for (uint32_t w = 0; w < words; ++w) {
        for (uint32_t bits = network.activityWord(w, depth, index); bits != 0; bits &= bits - 1u) {
            const uint16_t activity = static_cast<uint16_t>(32u * w + static_cast<uint32_t>(std::countr_zero(bits)));
            ++list[0];
            list[list[0]] = activity;
            layout.positionOf[activity] = static_cast<uint16_t>(list[0] - 1);
        }
    }
    const uint32_t r = list[0];

    const uint32_t first = network.PtgLinkStart[depth][index];
    const uint32_t links = network.linkCount(depth, index);
    layout.leaveFlags.resize(links);
    layout.leaveCount.assign(links, 0);
    for (uint32_t i = 0; i < links; ++i) {
        const uint32_t* target = network.activitiesOf(network.PtgLinkTarget[depth][first + i]);
        std::vector<uint8_t>& flags = layout.leaveFlags[i];
        flags.assign(r, 0);
        for (uint32_t p = 0; p < r; ++p) {
            const uint16_t a = list[p + 1];
            if ((target[a / 32u] >> (a % 32u) & 1u) == 0) {
                flags[p] = 1;
                ++layout.leaveCount[i];
            }
        }
    }
}

}  // namespace npv
