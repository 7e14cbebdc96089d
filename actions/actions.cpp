#include "actions/actions.h"

namespace npv {

ActionModel Actions;

void buildActions() {}

}  // namespace npv
