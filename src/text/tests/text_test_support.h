// Helpers of the text tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// The pieces between brackets, so that empty pieces show.
inline std::string shownPieces(const std::vector<std::string_view>& pieces) {
    std::string out;
    for (std::string_view p : pieces)
        out.append("[").append(p).append("]");
    return out;
}

} // namespace orvek
