// Moving an earlier file of the run's aside instead of overwriting it: no
// file a run finds is ever destroyed.
#pragma once

#include <string>

namespace npv {

// Gives the earlier `name` the first free name `name`.N and returns it, or
// "" with `reason` set. A hard link leaves `name` in place until the fresh
// file replaces it; where links are not to be had, it is renamed without
// replacing anything.
std::string moveAside(const std::string& name, std::string& reason);

}  // namespace npv
