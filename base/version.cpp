/*
 * Wraps NPV_VERSION in a function, so callers need not include npv_version.h.
 */
#include "base/version.h"

#include "npv_version.h"

namespace npv {

const char* programVersion() { return NPV_VERSION; }

}  // namespace npv
