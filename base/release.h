// Giving a table's memory back: assigning {} or clear() would empty it and
// keep its room.
#pragma once

#include <vector>

namespace npv {

template <typename T>
void release(std::vector<T>& table) {
    std::vector<T>().swap(table);
}

}  // namespace npv
