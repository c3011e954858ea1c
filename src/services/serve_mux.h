// The listener's router: patterns of an optional method, an optional host and a path with
// wildcards, matched against the escaped request target split at "/", so an escaped "/" stays
// inside its segment. Of several matching patterns the narrowest wins; two that overlap with
// neither narrower are refused when the second is registered. No lock: the listener guards it.
#pragma once

#include "kernel/error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvek::services {

// The wildcard names of a pattern in order: each "{...}" but "{}" and "{$}", less a trailing
// "...". Works on any text, refused patterns included.
std::vector<std::string> serveMuxPathParamNames(std::string_view pattern);

// The path and query of a request target; an absolute form loses its scheme and authority.
std::string_view requestOriginForm(std::string_view target);

struct MuxSegment {
    enum class Kind : uint8_t { Literal, Wildcard, Rest };
    Kind kind;
    // The decoded literal, or the wildcard's name (empty for the rest of a plain subtree).
    std::string text;
};

struct MuxPattern {
    std::string text;
    // Empty for every method.
    std::string method;
    // Lower case; empty for every host.
    std::string host;
    // The path after its leading "/"; "{$}" is the empty literal, a trailing "/" an unnamed rest.
    std::vector<MuxSegment> segments;
    bool isSubtree() const {
        return !segments.empty() && segments.back().kind == MuxSegment::Kind::Rest;
    }
};

// The pattern's parts, or why it is malformed.
Outcome<MuxPattern> parseMuxPattern(std::string_view text);

// How the requests of two patterns relate.
enum class MuxRelation { Disjoint, Equivalent, Narrower, Wider, Overlapping };
MuxRelation relateMuxPatterns(const MuxPattern& a, const MuxPattern& b);

// What the router makes of one request.
struct MuxMatch {
    enum class Kind { Found, Redirect, NotFound, MethodNotAllowed, BadRequest };
    Kind kind = Kind::NotFound;
    // The key registered with the pattern that won.
    int32_t key = -1;
    // Every wildcard of the winner with its decoded value.
    std::vector<std::pair<std::string, std::string>> params;
    // Redirect: the escaped target to go to (with the query). MethodNotAllowed: the Allow
    // header. BadRequest: the reason.
    std::string detail;
};

class ServeMux {
public:
    // Adds the pattern under the key; a malformed pattern or one that is equivalent to or
    // overlaps a registered one with neither narrower gives the reason and adds nothing.
    Error add(std::string_view pattern, int32_t key);
    // Routes a request: its method, its Host header and its escaped target (origin form, or
    // absolute form whose scheme and authority are skipped).
    MuxMatch route(std::string_view method, std::string_view host, std::string_view target) const;
    size_t size() const noexcept { return entries_.size(); }

private:
    struct Entry {
        MuxPattern pattern;
        int32_t key;
    };
    // The narrowest entry that takes the request, or none.
    const Entry* best(std::string_view method, std::string_view host,
        const std::vector<std::string>& segments) const;
    std::string allowedMethods(
        std::string_view host, const std::vector<std::string>& segments) const;

    std::vector<Entry> entries_;
};

} // namespace orvek::services
