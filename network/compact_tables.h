// How the network build grows and gives back its tables, which may hold
// millions of entries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/release.h"

namespace npv::netbuild {

// Room for `size` entries in a table that may hold millions, grown by a
// quarter rather than doubled, so that little room stands empty.
template <typename T>
void reserveCompact(std::vector<T>& table, size_t size) {
    if (size > table.capacity()) table.reserve(std::max<size_t>(size, table.capacity() + table.capacity() / 4 + 16));
}

// Gives back the room a complete table holds beyond its entries, at the
// cost of one copy.
template <typename T, typename Allocator>
void shrinkToSize(std::vector<T, Allocator>& table) {
    if (table.capacity() > table.size()) std::vector<T, Allocator>(table.begin(), table.end()).swap(table);
}

template <typename T, typename It>
void appendCompact(std::vector<T>& table, It first, It last) {
    reserveCompact(table, table.size() + static_cast<size_t>(last - first));
    table.insert(table.end(), first, last);
}

}  // namespace npv::netbuild
