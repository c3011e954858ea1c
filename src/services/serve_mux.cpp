// Pattern parsing, the relation between two patterns, and request routing.
#include "services/serve_mux.h"

#include "services/ascii_text.h"
#include "services/http_header.h"
#include "services/url_path.h"
#include "services/url_values.h"

#include <algorithm>
#include <set>

namespace orvek::services {

namespace {

using Kind = MuxSegment::Kind;

// Takes an ASCII letter or "_" first and digits after that, so "id_2" passes and "2id" does not.
// The empty check must come first, because name[0] is read next.
bool validWildcardName(std::string_view name) {
    if (name.empty()) return false;
    auto letter
        = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0])) return false;
    return std::all_of(
        name.begin() + 1, name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// One "/"-separated piece of a pattern's path; last tells whether it ends the path.
Outcome<MuxSegment> parseSegment(std::string_view piece, bool last, std::set<std::string>& names) {
    // An empty piece at the end comes from a trailing "/", so "/a/" becomes the literal "a" and an
    // unnamed rest. In the middle, as in "/a//b", it is refused.
    if (piece.empty()) {
        if (last) return MuxSegment {Kind::Rest, {}};
        return makeError("empty path segment");
    }
    if (piece == "." || piece == "..") return makeError("path is not clean");
    if (piece.front() != '{') {
        // Braces are looked for before decoding, so "%7B" still writes a literal brace.
        if (piece.find_first_of("{}") != std::string_view::npos)
            return makeError("a wildcard must be a whole segment");
        Outcome<std::string> lit = pathUnescape(piece);
        if (!lit) return lit.error();
        return MuxSegment {Kind::Literal, std::move(lit).value()};
    }
    // The first brace after the opening one must be the last character, which refuses both "{a}b"
    // and "{a}{b}".
    if (piece.back() != '}' || piece.size() < 2 || piece.find_first_of("{}", 1) != piece.size() - 1)
        return makeError("a wildcard must be a whole segment");
    std::string_view inner = piece.substr(1, piece.size() - 2);
    // The empty literal equals only the empty segment that a trailing "/" leaves in a request, so
    // "/a/{$}" takes "/a/" but neither "/a" nor "/a/b".
    if (inner == "$") {
        if (!last) return makeError("{$} only ends a path");
        return MuxSegment {Kind::Literal, {}};
    }
    // The dots are cut off before the name is checked. A bare "{...}" leaves an empty name and is
    // refused below.
    const bool rest = inner.ends_with("...");
    if (rest) inner.remove_suffix(3);
    if (rest && !last) return makeError("{...} only ends a path");
    if (!validWildcardName(inner)) return errorf("bad wildcard name %q", inner);
    // The set is shared by all pieces of one pattern, so a name repeated in a later segment fails
    // to insert here.
    if (!names.insert(std::string(inner)).second) return errorf("wildcard %q is repeated", inner);
    return MuxSegment {rest ? Kind::Rest : Kind::Wildcard, std::string(inner)};
}

// Whether one set of a dimension holds the other: an empty text stands for every value.
struct Containment {
    // Both flags true means equal sets, which is why the functions below return {} for equal
    // texts.
    bool aInB = true;
    bool bInA = true;
    // When set, relateMuxPatterns returns before it reads the other two flags.
    bool disjoint = false;
};

// GET counts as wider than HEAD because methodTakes lets a GET pattern serve HEAD. The two
// functions must change together, or best() would compare patterns by a rule other than the one
// that matched them.
Containment relateMethods(std::string_view a, std::string_view b) {
    if (a == b) return {};
    if (a.empty() || (a == "GET" && b == "HEAD")) return {false, true, false};
    if (b.empty() || (b == "GET" && a == "HEAD")) return {true, false, false};
    return {false, false, true};
}

// Two hosts are equal, or one is empty and holds the other, or they share nothing; a partial
// overlap cannot arise here.
Containment relateHosts(std::string_view a, std::string_view b) {
    if (a == b) return {};
    if (a.empty()) return {false, true, false};
    if (b.empty()) return {true, false, false};
    return {false, false, true};
}

// A wildcard takes any non-empty segment, a rest one or more segments of any kind.
Containment relatePaths(const std::vector<MuxSegment>& a, const std::vector<MuxSegment>& b) {
    // Starts as equal and loses a flag at each segment where one side is wider. For "/a/{x}"
    // against "/{y}/b", the first segment clears bInA and the second clears aInB. With both false
    // the patterns overlap, as "/a/b" matches both.
    Containment c;
    for (size_t i = 0;; i++) {
        if (i == a.size() && i == b.size()) return c;
        // One path ended and no rest was met, so the lengths they take differ. "/a" and "/a/" are
        // disjoint too, since a rest needs a segment of its own.
        if (i == a.size() || i == b.size()) return {false, false, true};
        const MuxSegment& x = a[i];
        const MuxSegment& y = b[i];
        if (x.kind == Kind::Rest && y.kind == Kind::Rest) return c;
        // A rest takes whatever the other side still has, so the remaining segments need no look,
        // but the flag from earlier segments must be kept. "/a/" against "/{x}/b" already has bInA
        // false, and so ends as overlapping.
        if (x.kind == Kind::Rest) return {false, c.bInA, false};
        if (y.kind == Kind::Rest) return {c.aInB, false, false};
        if (x.kind == Kind::Literal && y.kind == Kind::Literal) {
            if (x.text != y.text) return {false, false, true};
        } else if (x.kind == Kind::Literal) {
            // The empty literal of "{$}" and a wildcard share no value, because a wildcard refuses
            // an empty segment.
            if (x.text.empty()) return {false, false, true};
            c.bInA = false;
        } else if (y.kind == Kind::Literal) {
            if (y.text.empty()) return {false, false, true};
            c.aInB = false;
        }
    }
}

bool methodTakes(std::string_view pattern, std::string_view method) {
    return pattern.empty() || pattern == method || (pattern == "GET" && method == "HEAD");
}

// Matches the decoded request segments; params, when given, receives the named values.
bool pathTakes(const std::vector<MuxSegment>& pattern, const std::vector<std::string>& segs,
    std::vector<std::pair<std::string, std::string>>* params) {
    for (size_t i = 0; i < pattern.size(); i++) {
        const MuxSegment& p = pattern[i];
        if (p.kind == Kind::Rest) {
            // A rest needs at least one segment, though it may be empty: "/a/" takes the segments
            // of "/a/" but not those of "/a". route() covers the latter with a redirect.
            if (i >= segs.size()) return false;
            if (params && !p.text.empty()) {
                // The decoded segments are joined again with "/", so "/f/{p...}" on "/f/x/y" gives
                // p the value "x/y", and on "/f/" an empty value.
                std::string v = segs[i];
                for (size_t j = i + 1; j < segs.size(); j++)
                    v.append("/").append(segs[j]);
                params->emplace_back(p.text, std::move(v));
            }
            return true;
        }
        if (i >= segs.size()) return false;
        if (p.kind == Kind::Literal && p.text != segs[i]) return false;
        if (p.kind == Kind::Wildcard) {
            if (segs[i].empty()) return false;
            if (params) params->emplace_back(p.text, segs[i]);
        }
    }
    // Without a rest the counts must agree. A false result can leave params partly filled, so pass
    // params only for a pattern known to match.
    return pattern.size() == segs.size();
}

// The host of a Host header without its port, lower case.
std::string hostOnly(std::string_view host) {
    // An IPv6 address has colons of its own, so the cut is made at the bracket: "[::1]:8080" gives
    // "[::1]".
    if (host.starts_with("[")) {
        const size_t close = host.find(']');
        return lowerAscii(
            host.substr(0, close == std::string_view::npos ? host.size() : close + 1));
    }
    return lowerAscii(host.substr(0, host.rfind(':')));
}

// The cleaned form of an escaped path, keeping its trailing "/".
std::string cleanedPath(std::string_view path) {
    std::string clean = cleanPath(path);
    // The "/" is put back because "/a" and "/a/" route differently. The root is left out, or it
    // would become "//".
    if (path.ends_with("/") && clean != "/") clean.push_back('/');
    return clean;
}

} // namespace

std::string_view requestOriginForm(std::string_view target) {
    const size_t scheme = target.find("://");
    if (!target.starts_with("/") && scheme != std::string_view::npos) {
        const size_t slash = target.find('/', scheme + 3);
        return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    return target;
}

std::vector<std::string> serveMuxPathParamNames(std::string_view pattern) {
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = pattern.find('{', at)) != std::string_view::npos) {
        const size_t close = pattern.find('}', at);
        if (close == std::string_view::npos) break;
        std::string_view inner = pattern.substr(at + 1, close - at - 1);
        // Moves past the brace before any skip below, so that the scan always advances.
        at = close + 1;
        if (inner.empty() || inner == "$") continue;
        if (inner.ends_with("...")) inner.remove_suffix(3);
        if (!inner.empty()) names.emplace_back(inner);
    }
    return names;
}

// "GET Example.com/a/{id}" gives the method GET, the host "example.com", the literal "a" and the
// wildcard "id". Without a space the method stays empty, and with nothing before the first "/" the
// host does.
Outcome<MuxPattern> parseMuxPattern(std::string_view text) {
    auto bad = [text](const Error& why) { return errorf("bad pattern %q: %s", text, why->text()); };
    MuxPattern p;
    p.text = std::string(text);
    std::string_view rest = text;
    if (const size_t space = text.find(' '); space != std::string_view::npos) {
        p.method = std::string(text.substr(0, space));
        if (!validHeaderFieldName(p.method)) return bad(makeError("bad method"));
        rest = text.substr(space + 1);
    }
    if (rest.find(' ') != std::string_view::npos) return bad(makeError("unexpected space"));
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return bad(makeError("missing path"));
    // Lower case here and in hostOnly lets best() compare hosts with a plain ==.
    p.host = lowerAscii(rest.substr(0, slash));
    std::string_view path = rest.substr(slash + 1);
    std::set<std::string> names;
    // The body runs at least once, so even "/" yields one segment, an unnamed rest.
    for (;;) {
        const size_t next = path.find('/');
        const bool last = next == std::string_view::npos;
        Outcome<MuxSegment> seg = parseSegment(path.substr(0, next), last, names);
        if (!seg) return bad(seg.error());
        p.segments.push_back(std::move(seg).value());
        if (last) break;
        path.remove_prefix(next + 1);
    }
    return p;
}

// One pattern lies inside the other only if it does so in method, host and path alike, while a
// single disjoint part separates them. "GET /a/" against "/a/b" is narrower by method but wider by
// path, hence overlapping.
MuxRelation relateMuxPatterns(const MuxPattern& a, const MuxPattern& b) {
    const Containment dims[] = {relateMethods(a.method, b.method), relateHosts(a.host, b.host),
        relatePaths(a.segments, b.segments)};
    bool aInB = true;
    bool bInA = true;
    for (const Containment& c : dims) {
        if (c.disjoint) return MuxRelation::Disjoint;
        aInB = aInB && c.aInB;
        bInA = bInA && c.bInA;
    }
    if (aInB && bInA) return MuxRelation::Equivalent;
    if (aInB) return MuxRelation::Narrower;
    if (bInA) return MuxRelation::Wider;
    return MuxRelation::Overlapping;
}

// Compares the new pattern with each registered one before storing it, so a refusal leaves the
// entries unchanged. best() relies on the outcome: two entries that take the same request are
// always ordered, one narrower than the other.
Error ServeMux::add(std::string_view pattern, int32_t key) {
    Outcome<MuxPattern> parsed = parseMuxPattern(pattern);
    if (!parsed) return parsed.error();
    const MuxPattern& p = parsed.value();
    for (const Entry& e : entries_) {
        switch (relateMuxPatterns(p, e.pattern)) {
        case MuxRelation::Equivalent:
            if (e.pattern.text == p.text)
                return errorf("pattern %q is already registered", pattern);
            return errorf("pattern %q matches the same requests as %q", pattern, e.pattern.text);
        case MuxRelation::Overlapping:
            return errorf("pattern %q conflicts with %q: both match some requests and neither is "
                          "more specific",
                pattern, e.pattern.text);
        default:
            break;
        }
    }
    // p refers into parsed and must not be used after this move.
    entries_.push_back({std::move(parsed).value(), key});
    return nullptr;
}

// One pass is enough, whatever the order of registration, because the entries that match a request
// form a chain from wide to narrow. The pointer goes into entries_, so a later add() can
// invalidate it.
const ServeMux::Entry* ServeMux::best(std::string_view method, std::string_view host,
    const std::vector<std::string>& segments) const {
    const Entry* winner = nullptr;
    for (const Entry& e : entries_) {
        if (!methodTakes(e.pattern.method, method)) continue;
        if (!e.pattern.host.empty() && e.pattern.host != host) continue;
        if (!pathTakes(e.pattern.segments, segments, nullptr)) continue;
        if (!winner || relateMuxPatterns(e.pattern, winner->pattern) == MuxRelation::Narrower)
            winner = &e;
    }
    return winner;
}

std::string ServeMux::allowedMethods(
    std::string_view host, const std::vector<std::string>& segments) const {
    // The set sorts the names and drops repeats: patterns for POST and GET give "GET, HEAD, POST".
    std::set<std::string> methods;
    for (const Entry& e : entries_) {
        if (!e.pattern.host.empty() && e.pattern.host != host) continue;
        if (e.pattern.method.empty() || !pathTakes(e.pattern.segments, segments, nullptr)) continue;
        methods.insert(e.pattern.method);
        if (e.pattern.method == "GET") methods.insert("HEAD");
    }
    std::string allow;
    for (const std::string& m : methods)
        allow.append(allow.empty() ? "" : ", ").append(m);
    return allow;
}

MuxMatch ServeMux::route(
    std::string_view method, std::string_view hostHeader, std::string_view target) const {
    MuxMatch m;
    target = requestOriginForm(target);
    const size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    // Keeps its "?", so the redirects below can append it as it is.
    const std::string_view query = q == std::string_view::npos ? "" : target.substr(q);
    if (!path.starts_with("/"))
        return {MuxMatch::Kind::BadRequest, -1, {}, "malformed request target"};
    // The comparison is made on the escaped path. A CONNECT request skips it and is matched as
    // sent.
    if (method != "CONNECT") {
        std::string clean = cleanedPath(path);
        if (clean != path) return {MuxMatch::Kind::Redirect, -1, {}, clean.append(query)};
    }
    std::vector<std::string> segs;
    // Splits first and decodes each piece after, so "/a%2Fb/c" gives "a/b" and "c". The split
    // mirrors parseMuxPattern, which makes segment indexes line up.
    for (std::string_view rest = path.substr(1);;) {
        const size_t next = rest.find('/');
        Outcome<std::string> seg = pathUnescape(rest.substr(0, next));
        if (!seg) return {MuxMatch::Kind::BadRequest, -1, {}, seg.error()->text()};
        segs.push_back(std::move(seg).value());
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next + 1);
    }
    const std::string host = hostOnly(hostHeader);
    const Entry* found = best(method, host, segs);
    // A subtree rooted exactly at the path with "/" added takes the request by a redirect,
    // unless what the path itself matched is narrower (a pattern for the path alone).
    const Entry* tree = nullptr;
    if (!path.ends_with("/")) {
        // Tries the path as if it ended in "/": "/a" is looked up as "a" and an empty segment.
        segs.emplace_back();
        tree = best(method, host, segs);
        // Must be undone, since the parameters and the Allow list below are read from the segments
        // of the real path.
        segs.pop_back();
        // The size test demands that the rest stand exactly at the added segment. For "/a", the
        // pattern "/a/" has two segments and qualifies, while "/" has one and does not.
        if (tree
            && (!tree->pattern.isSubtree() || tree->pattern.segments.size() != segs.size() + 1))
            tree = nullptr;
    }
    // With "/" and "/a/" registered, "/a" is found by "/", but "/a/" is narrower and redirects. If
    // "/a" is registered as well, it is disjoint from "/a/" and answers itself.
    if (tree
        && (!found || relateMuxPatterns(tree->pattern, found->pattern) == MuxRelation::Narrower))
        return {MuxMatch::Kind::Redirect, -1, {}, std::string(path).append("/").append(query)};
    if (found) {
        m.kind = MuxMatch::Kind::Found;
        m.key = found->key;
        // Matches the winner a second time, now only to collect its parameters; best() passes
        // none.
        pathTakes(found->pattern.segments, segs, &m.params);
        return m;
    }
    // An empty list means that no pattern with a method fits this host and path, which makes the
    // answer NotFound instead of MethodNotAllowed.
    m.detail = allowedMethods(host, segs);
    m.kind = m.detail.empty() ? MuxMatch::Kind::NotFound : MuxMatch::Kind::MethodNotAllowed;
    return m;
}

} // namespace orvek::services
