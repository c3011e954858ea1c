// Regex compilation, and the compiled pattern run over its own text: the first match, every
// match, the groups of the first, and a split.
#include "text/regex.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvek;
    const std::string_view pattern(reinterpret_cast<const char*>(data), size);
    std::string error;
    Ref<Regex> re = tryCompileRegex(pattern, &error);
    if (!re) return 0;
    (void)findFirstMatch(*re, pattern);
    std::vector<std::optional<std::string_view>> groups;
    (void)matchGroups(*re, pattern, groups);
    (void)findAllMatches(*re, pattern, -1);
    (void)splitByRegex(*re, pattern, -1);
    return 0;
}
