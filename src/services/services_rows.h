// The row tables of the services library, one per topic, and the joining of them into the
// library's record: each topic keeps its creators in a header of its own, so topics are added
// side by side without touching each other's lines.
#pragma once

#include "kernel/linked_library.h"

#include <array>
#include <cstddef>

namespace orvek::services {

// Joins the topics' tables into one contiguous table, in the order given.
template <class Row, std::size_t... N> constexpr auto joinRows(const std::array<Row, N>&... parts) {
    std::array<Row, (N + ... + 0)> out {};
    std::size_t at = 0;
    auto append = [&](const auto& part) {
        for (const Row& row : part)
            out[at++] = row;
    };
    (append(parts), ...);
    return out;
}

} // namespace orvek::services
