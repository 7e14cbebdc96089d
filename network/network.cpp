#include "network/network.h"

namespace npv {

PtgNetworkTables Network;
uint16_t DoubleLinkCount = 0;

void buildPtgNetwork() {}

}  // namespace npv
