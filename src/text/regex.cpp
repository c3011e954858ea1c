// Compiling patterns and the language's matching rules over the engine's leftmost search.
#include "text/regex.h"

#include "kernel/error.h"
#include "text/string_words.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>

namespace orvek {

namespace {

using Piece = re2::StringPiece;

MatchSpan spanOf(std::string_view text, const Piece& p) {
    const auto begin = static_cast<size_t>(p.data() - text.data());
    return {begin, begin + p.size()};
}

// Walks the matches from the left, each search starting where the previous match ended.
// An empty match is skipped when it starts right where the previous match ended (it would
// be the tail of that match), and after an empty match the search moves on by one UTF-8
// sequence so that it cannot find the same place again. `onMatch` gets the groups.
template <class F>
void forEachMatch(const Regex& re, std::string_view text, int32_t limit, int groups, F&& onMatch) {
    std::vector<Piece> sub(static_cast<size_t>(groups));
    const Piece subject(text.data(), text.size());
    size_t pos = 0;
    size_t prevEnd = std::string_view::npos;
    int32_t found = 0;
    while (found != limit && pos <= text.size()) {
        if (!re.compiled().Match(
                subject, pos, text.size(), re2::RE2::UNANCHORED, sub.data(), groups))
            return;
        const MatchSpan m = spanOf(text, sub[0]);
        const bool empty = m.begin == m.end;
        if (!empty) {
            pos = m.end;
        } else if (m.end < text.size()) {
            pos = m.end + utf8SequenceLength(text, m.end);
        } else {
            pos = text.size() + 1;
        }
        const bool tail = empty && m.begin == prevEnd;
        prevEnd = m.end;
        if (tail) continue;
        onMatch(sub.data());
        found++;
    }
}

bool isNameRune(int32_t r) {
    if (r < 0x80)
        return r == '_' || (r >= '0' && r <= '9') || ((r | 0x20) >= 'a' && (r | 0x20) <= 'z');
    const utf8proc_category_t c = utf8proc_category(r);
    return (c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO) || c == UTF8PROC_CATEGORY_ND;
}

// The length of the longest run of letters, digits and underscores at i.
size_t nameLength(std::string_view s, size_t i) {
    size_t j = i;
    while (j < s.size()) {
        int32_t r;
        const int n = decodeUtf8(s, j, r);
        if (r < 0 || !isNameRune(r)) break;
        j += static_cast<size_t>(n);
    }
    return j - i;
}

// One piece of a parsed replacement template: literal text, or the candidate group
// positions of a reference (the first that took part in the match gives the text).
struct TemplatePart {
    std::string_view literal;
    std::vector<int> groups;
    bool isGroup = false;
};

// The positions a name refers to: a name of ASCII digits is a position, any other name
// every group of that name, in order. A group that does not exist gives no position.
std::vector<int> groupsNamed(const Regex& re, std::string_view name) {
    if (name.find_first_not_of("0123456789") == std::string_view::npos) {
        int32_t n = 0;
        const auto res = std::from_chars(name.data(), name.data() + name.size(), n);
        if (res.ec != std::errc() || n > re.numGroups()) return {};
        return {n};
    }
    std::vector<int> positions;
    for (int32_t g = 1; g <= re.numGroups(); g++) {
        if (re.groupNames()[static_cast<size_t>(g)] == name) positions.push_back(g);
    }
    return positions;
}

// The name of a reference at i (just after a dollar sign) and where the reference ends;
// an empty name when there is no valid reference there.
std::string_view referenceAt(std::string_view t, size_t i, size_t& after) {
    if (i < t.size() && t[i] == '{') {
        const size_t n = nameLength(t, i + 1);
        if (n == 0 || i + 1 + n >= t.size() || t[i + 1 + n] != '}') return {};
        after = i + n + 2;
        return t.substr(i + 1, n);
    }
    const size_t n = nameLength(t, i);
    after = i + n;
    return t.substr(i, n);
}

std::vector<TemplatePart> parseTemplate(const Regex& re, std::string_view t) {
    std::vector<TemplatePart> parts;
    size_t lit = 0;
    for (size_t i = 0; i < t.size();) {
        if (t[i] != '$') {
            i++;
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == '$') {
            parts.push_back({t.substr(lit, i + 1 - lit), {}, false});
            lit = i += 2;
            continue;
        }
        size_t after = 0;
        const std::string_view name = referenceAt(t, i + 1, after);
        if (name.empty()) {
            i++;
            continue;
        }
        parts.push_back({t.substr(lit, i - lit), {}, false});
        parts.push_back({{}, groupsNamed(re, name), true});
        lit = i = after;
    }
    parts.push_back({t.substr(lit), {}, false});
    return parts;
}

// Hands the pieces of the template's expansion for one match to add, in order.
template <class Add>
void expandTemplate(const std::vector<TemplatePart>& parts, const Piece* groups, Add&& add) {
    for (const TemplatePart& p : parts) {
        if (!p.isGroup) {
            add(p.literal);
            continue;
        }
        for (int g : p.groups) {
            if (!groups[g].data()) continue;
            add(std::string_view(groups[g].data(), groups[g].size()));
            break;
        }
    }
}

// Hands the pieces of the text with every match replaced to add, in order: the text between
// the matches and the replacement of each.
template <class Add>
void replaceEachMatch(const Regex& re, std::string_view text, std::string_view replacement,
    const std::vector<TemplatePart>& parts, bool literal, Add&& add) {
    const int groups = literal ? 1 : re.numGroups() + 1;
    size_t copied = 0;
    forEachMatch(re, text, -1, groups, [&](const Piece* g) {
        const MatchSpan m = spanOf(text, g[0]);
        add(text.substr(copied, m.begin - copied));
        if (literal) {
            add(replacement);
        } else {
            expandTemplate(parts, g, add);
        }
        copied = m.end;
    });
    add(text.substr(copied));
}

// The most a replacement can make of the text: its own bytes, the literal text of the
// replacement at every place a match may start, and each group reference's text, which over
// all the matches (they do not overlap) is at most the text itself.
uint64_t mostReplacedLength(std::string_view text, std::string_view replacement,
    const std::vector<TemplatePart>& parts, bool literal) {
    const uint64_t places = uint64_t {text.size()} + 1;
    if (literal) return text.size() + places * replacement.size();
    uint64_t most = text.size();
    for (const TemplatePart& p : parts)
        most += p.isGroup ? text.size() : places * p.literal.size();
    return most;
}

std::vector<TemplatePart> templateParts(
    const Regex& re, std::string_view replacement, bool literal) {
    return literal ? std::vector<TemplatePart> {} : parseTemplate(re, replacement);
}

uint64_t replacedLength(const Regex& re, std::string_view text, std::string_view replacement,
    const std::vector<TemplatePart>& parts, bool literal) {
    uint64_t n = 0;
    replaceEachMatch(
        re, text, replacement, parts, literal, [&n](std::string_view p) { n += p.size(); });
    return n;
}

} // namespace

Regex::Regex(std::unique_ptr<const re2::RE2> compiled)
    : compiled_(std::move(compiled)) {
    if (!compiled_) return;
    groupNames_.assign(static_cast<size_t>(compiled_->NumberOfCapturingGroups()) + 1, {});
    for (const auto& [position, name] : compiled_->CapturingGroupNames())
        groupNames_[static_cast<size_t>(position)] = name;
}

Regex::~Regex() = default;

const re2::RE2& Regex::compiled() const {
    if (!compiled_) raise("Regex: no compiled pattern");
    return *compiled_;
}

std::string_view Regex::pattern() const {
    return compiled().pattern();
}

std::string Regex::groupKey(int32_t position) const {
    const std::string& name = groupNames_[static_cast<size_t>(position)];
    return name.empty() ? std::to_string(position) : name;
}

bool Regex::naturalString(std::string& out) const {
    out = "Regex pattern: ";
    out += compiled_ ? std::string_view(compiled_->pattern()) : std::string_view("<nil>");
    return true;
}

Ref<Regex> tryCompileRegex(std::string_view pattern, std::string* error) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto compiled
        = std::make_unique<const re2::RE2>(Piece(pattern.data(), pattern.size()), options);
    if (!compiled->ok()) {
        if (error) *error = format("invalid regular expression %q: %s", pattern, compiled->error());
        return {};
    }
    return makeRef<Regex>(std::move(compiled));
}

Ref<Regex> compileRegex(std::string_view pattern) {
    std::string error;
    Ref<Regex> re = tryCompileRegex(pattern, &error);
    if (!re) raise(error);
    return re;
}

std::optional<MatchSpan> findFirstMatch(const Regex& re, std::string_view text) {
    Piece whole;
    if (!re.compiled().Match(
            Piece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED, &whole, 1))
        return std::nullopt;
    return spanOf(text, whole);
}

bool matchGroups(
    const Regex& re, std::string_view text, std::vector<std::optional<std::string_view>>& groups) {
    std::vector<Piece> sub(static_cast<size_t>(re.numGroups()) + 1);
    if (!re.compiled().Match(Piece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED,
            sub.data(), static_cast<int>(sub.size())))
        return false;
    groups.clear();
    for (const Piece& p : sub) {
        if (p.data()) {
            groups.emplace_back(std::string_view(p.data(), p.size()));
        } else {
            groups.emplace_back(std::nullopt);
        }
    }
    return true;
}

std::vector<MatchSpan> findAllMatches(const Regex& re, std::string_view text, int32_t limit) {
    std::vector<MatchSpan> spans;
    forEachMatch(re, text, limit, 1, [&](const Piece* g) { spans.push_back(spanOf(text, g[0])); });
    return spans;
}

// Each match ends a piece and the text after the last match is the last piece; a match
// ending at offset 0 makes no piece, and a last match beginning at the very end leaves no
// empty piece after it. With a limit, the n-th piece is the rest of the text.
std::vector<std::string_view> splitByRegex(const Regex& re, std::string_view text, int32_t n) {
    if (n == 0) return {};
    if (text.empty() && !re.pattern().empty()) return {text};
    std::vector<std::string_view> pieces;
    size_t begin = 0;
    size_t lastStart = 0;
    for (const MatchSpan& m : findAllMatches(re, text, n)) {
        if (n > 0 && static_cast<int32_t>(pieces.size()) == n - 1) break;
        lastStart = m.begin;
        if (m.end != 0) pieces.push_back(text.substr(begin, m.begin - begin));
        begin = m.end;
    }
    if (lastStart != text.size()) pieces.push_back(text.substr(begin));
    return pieces;
}

uint64_t replacedMatchesLength(
    const Regex& re, std::string_view text, std::string_view replacement, bool literal) {
    return replacedLength(re, text, replacement, templateParts(re, replacement, literal), literal);
}

// A replacement that could pass the bound of a text is measured before it is made.
std::string replaceAllMatches(
    const Regex& re, std::string_view text, std::string_view replacement, bool literal) {
    const std::vector<TemplatePart> parts = templateParts(re, replacement, literal);
    if (mostReplacedLength(text, replacement, parts, literal) > kMaxTextBytes) {
        checkTextLength(replacedLength(re, text, replacement, parts, literal),
            literal ? "Regex.replaceAllLiteral" : "Regex.replaceAll");
    }
    std::string out;
    out.reserve(text.size());
    replaceEachMatch(
        re, text, replacement, parts, literal, [&out](std::string_view p) { out.append(p); });
    return out;
}

// Quoting at most doubles the text, so only a text of more than half the bound has its special
// characters counted first.
std::string quoteMetaText(std::string_view text) {
    constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$";
    if (uint64_t {text.size()} * 2 > kMaxTextBytes) {
        const auto special = [&](char c) { return kSpecial.find(c) != std::string_view::npos; };
        checkTextLength(
            text.size() + static_cast<uint64_t>(std::count_if(text.begin(), text.end(), special)),
            "Regex.quoteMeta");
    }
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

} // namespace orvek
