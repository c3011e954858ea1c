// Compound path syntax: which words name a chain of member operations, how they are cut
// into segments, and the compound path value a compound token carries.
#include "frontend/parser.h"

#include "frontend/parser_detail.h"

namespace orvek {

namespace {

// A letter's position here is its selector number: d is 0, t is 1 and o is 5. compound.cpp turns
// prefixes back into numbers through its own table, so the two orders must stay the same.
constexpr std::string_view kSelectorLetters = "dtxyzo";

bool startsWith(std::string_view text, size_t pos, std::string_view what) {
    // A tail shorter than what is sought compares unequal, so no length check is needed; pos must
    // not lie past the end of text, where substr throws.
    return text.substr(pos, what.size()) == what;
}

// True where a name segment ends: at the start of any other kind of segment.
bool endsNameAt(std::string_view text, size_t pos) {
    switch (text[pos]) {
    // ">" ends a name so that the splitter meets it at the start of a segment and refuses it
    // there. A lone "(" or "?" does not end a name.
    case '.':
    case '@':
    case '!':
    case '>':
    case '~':
    case '^':
        return true;
    default:
        return startsWith(text, pos, "()") || startsWith(text, pos, "?{}");
    }
}

// A fetch or store form at pos: "@" or "!" alone, or with "[]", "()" or "{}" after it.
std::string readCompoundAffixSegment(std::string_view text, size_t& pos) {
    // With the sign as the last character, pair is empty and the segment is one long. In "@[x" the
    // pair is "[x", so only "@" is taken and the next segment starts at "[".
    const std::string_view pair = text.substr(pos + 1, 2);
    const size_t len = pair == "[]" || pair == "()" || pair == "{}" ? 3 : 1;
    std::string segment(text.substr(pos, len));
    pos += len;
    return segment;
}

// The segment made of punctuation at pos, or an empty string when a name starts there.
std::string readPunctSegment(std::string_view text, size_t& pos) {
    for (std::string_view fixed : {".", "()", "?{}", "~", "^"}) {
        if (startsWith(text, pos, fixed)) {
            pos += fixed.size();
            return std::string(fixed);
        }
    }
    if (text[pos] == '@' || text[pos] == '!') return readCompoundAffixSegment(text, pos);
    // pos has not moved here, so the caller can read the name from the same place.
    return {};
}

Value compoundValue(std::string path, int32_t selector) {
    return Value::of(makeRef<CompoundPath>(std::move(path), selector));
}

} // namespace

PeeledSelector peelEnabledCompoundStackSelector(std::string_view word) {
    PeeledSelector out;
    const size_t letter = word.size() >= 2 && word[1] == ':' ? kSelectorLetters.find(word[0])
                                                             : std::string_view::npos;
    if (letter == std::string_view::npos) {
        out.rest = std::string(word);
        return out;
    }
    // "t:drop" gives rest "drop" and selector 1; a bare "t:" gives an empty rest and still counts
    // as peeled.
    out.rest = std::string(word.substr(2));
    out.selector = static_cast<int32_t>(letter);
    out.peeled = true;
    return out;
}

bool hasCompoundPathPunct(std::string_view word) {
    return word.find_first_of(".!@^~") != std::string_view::npos
        || word.find("()") != std::string_view::npos || word.find("?{}") != std::string_view::npos;
}

Error validateCompoundNameSegment(std::string_view segment) {
    if (segment.empty()) return makeError("empty name segment");
    // A single colon also takes this branch, not only a double one.
    if (segment.find(':') != std::string_view::npos) return validateDoubleColonParts(segment);
    if (Error e = validateIdentSpelling(segment, false)) {
        return errorf("invalid compound name segment %q: %w", segment, e);
    }
    return nullptr;
}

Error splitCompoundSegments(std::string_view text, std::vector<std::string>& segments) {
    segments.clear();
    if (text.empty()) return makeError("empty compound");
    // "foo.bar@[]" is cut into "foo", ".", "bar" and "@[]". Each pass moves pos by at least one
    // character, so the loop ends.
    for (size_t pos = 0; pos < text.size();) {
        if (text[pos] == '>') {
            return errorf(
                "invalid compound stack-arrow segment at %q (use d:/t:/x:/y:/z:/o: prefix)",
                text.substr(pos));
        }
        std::string segment = readPunctSegment(text, pos);
        if (segment.empty()) {
            // The character at pos is already known to start no punctuation, so the search for the
            // end begins one further on and the name is never empty.
            size_t end = pos + 1;
            while (end < text.size() && !endsNameAt(text, end))
                end++;
            segment = std::string(text.substr(pos, end - pos));
            if (Error e = validateCompoundNameSegment(segment)) return e;
            pos = end;
        }
        segments.push_back(std::move(segment));
    }
    // The text was not empty, so at least one segment exists and back() is valid.
    if (segments.back() == ".") return errorf("compound may not end with %q", ".");
    return nullptr;
}

Error validateCompoundPathSegments(std::span<const std::string> segments) {
    // Writing the bound as i + 1 leaves out the last segment, where "^" and "~" are allowed, and
    // keeps an empty span from wrapping below zero.
    for (size_t i = 0; i + 1 < segments.size(); i++) {
        if (segments[i] == "^" || segments[i] == "~") {
            return errorf("compound: %q must be the terminal segment", segments[i]);
        }
    }
    return nullptr;
}

Error classifyCompoundLiteral(
    std::string_view text, int32_t selector, TokenType& type, Value& value) {
    std::vector<std::string> segments;
    if (hasCompoundPathPunct(text) || text.starts_with('.')) {
        if (Error e = splitCompoundSegments(text, segments)) return e;
    } else {
        if (Error e = validateCompoundNameSegment(text)) return e;
        segments.emplace_back(text);
    }
    if (Error e = validateCompoundPathSegments(segments)) return e;
    // Segments are joined by single spaces, the form compoundPathSegments cuts again: "foo.bar@"
    // becomes "foo . bar @".
    std::string path;
    for (const std::string& segment : segments) {
        if (!path.empty()) path += ' ';
        path += segment;
    }
    // The outputs are written only after every check has passed, so a failed call leaves both as
    // they were.
    type = TokenType::CompoundIdent;
    value = compoundValue(std::move(path), selector);
    return nullptr;
}

Error classifySelectorPath(const PeeledSelector& peeled, TokenType& type, Value& value) {
    type = TokenType::CompoundIdent;
    if (peeled.rest.empty()) {
        // A selector with nothing after it still becomes a token; both dispatchers then report the
        // missing operand.
        value = compoundValue({}, peeled.selector);
        return nullptr;
    }
    Error e = classifyCompoundLiteral(peeled.rest, peeled.selector, type, value);
    if (!e) return nullptr;
    // Punctuation marks the rest as a path, so its syntax error is reported here instead of the
    // text being kept as a plain operand.
    if (hasCompoundPathPunct(peeled.rest) || peeled.rest.starts_with('.')) return e;
    // A plain rest that is no valid name (d:42) is kept as written: the walker decides
    // what it means.
    type = TokenType::CompoundIdent;
    // For d:42 the path is "42" with selector 0; being one segment, it is dispatched as a word to
    // look up, not as a member walk.
    value = compoundValue(peeled.rest, peeled.selector);
    return nullptr;
}

} // namespace orvek
