#include "evaluation/evaluation.h"

namespace npv {

void evaluateExpectedNpv() {}

}  // namespace npv
