#include "combinations/combinations.h"

namespace npv {

CombinationTables Combinations;

void buildPtgLayout(uint32_t, uint32_t, PtgLayout&) {}

uint16_t countCombinations() { return 0; }

uint16_t countCombinationsWithLimit() { return 0; }

}  // namespace npv
