#include "combinations/combinations.h"

namespace npv {

CombinationTables Combinations;


uint16_t countCombinations() { return 0; }

uint16_t countCombinationsWithLimit() { return 0; }

}  // namespace npv
