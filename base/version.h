// The version of the programs, fixed when they are built: what git describe
// said of the sources, or the project's version outside a clone.
#pragma once

namespace npv {

const char* programVersion();

}  // namespace npv
