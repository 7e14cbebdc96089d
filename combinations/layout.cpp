#include <bit>

#include "base/bits.h"
#include "base/cpus.h"
#include "combinations/combinations.h"
#include "network/network.h"
#include "reader/instance.h"

#ifdef NPV_WIDE_INSTRUCTIONS
#include <immintrin.h>
#endif

namespace npv {

namespace layouts {

// The same source for every x86-64 processor, and for those with POPCNT
// and BMI: the same layout.
namespace portable {
inline uint32_t extractBits(uint32_t bits, uint32_t within) { return extractBitsByLoop(bits, within); }
#include "combinations/layout.inc"
}  // namespace portable

#ifdef NPV_WIDE_INSTRUCTIONS
NPV_WIDE_BEGIN
inline uint32_t extractBits(uint32_t bits, uint32_t within) { return _pext_u32(bits, within); }
#include "combinations/layout.inc"
NPV_WIDE_END
#endif

}  // namespace layouts

void buildPtgLayout(const ProjectInstance& instance, const PtgNetwork& network, uint32_t depth, uint32_t index,
                    PtgLayout& layout, [[maybe_unused]] bool portableCode) {
#ifdef NPV_WIDE_INSTRUCTIONS
    if (!portableCode && wideInstructionsSupported())
        return layouts::wide::fillLayout(instance, network, depth, index, layout);
#endif
    layouts::portable::fillLayout(instance, network, depth, index, layout);
}

}  // namespace npv
