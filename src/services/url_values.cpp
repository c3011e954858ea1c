// The form encoding of query strings and form bodies.
#include "services/url_values.h"

#include "services/ascii_text.h"

namespace orvek::services {

namespace {

// Turns query strings and form bodies into a map of values and back. parseQuery cuts the text at
// "&" and "=" first and only then passes each half through queryUnescape, so an escaped "&" or "="
// stays inside its key or value. encodeValues goes the other way through queryEscape, which writes
// those two bytes as escapes. queryUnescape and pathUnescape share one decoder and differ only in
// how it reads "+".
bool queryByteStands(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
        || c == '_' || c == '.' || c == '~';
}

} // namespace

std::string queryEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        // char may be signed. As unsigned, the byte 0xE9 gives the digit indexes 14 and 9, where a
        // negative value would index before the table.
        const auto c = static_cast<unsigned char>(ch);
        if (queryByteStands(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kUpperHexDigits[c >> 4]);
            out.push_back(kUpperHexDigits[c & 15]);
        }
    }
    return out;
}

namespace {

// A path keeps "+" as it is; only the form encoding reads it as a space.
Outcome<std::string> unescape(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        const char c = s[i];
        if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else if (c != '%') {
            out.push_back(c);
        } else {
            // A position past the end counts as a bad digit, so "%4" at the end of the text fails
            // instead of reading beyond it.
            const int hi = i + 1 < s.size() ? hexDigitValue(s[i + 1]) : -1;
            const int lo = i + 2 < s.size() ? hexDigitValue(s[i + 2]) : -1;
            if (hi < 0 || lo < 0) return errorf("invalid URL escape %q", s.substr(i, 3));
            // "%2B" gives 2 * 16 + 11 = 43, a "+" that goes straight to out and is not read again
            // as a space.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        }
    }
    return out;
}

} // namespace

Outcome<std::string> queryUnescape(std::string_view s) {
    return unescape(s, true);
}

Outcome<std::string> pathUnescape(std::string_view s) {
    return unescape(s, false);
}

ParsedValues parseQuery(std::string_view query) {
    ParsedValues r;
    auto note = [&r](Error e) {
        if (!r.firstError) r.firstError = std::move(e);
    };
    while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // For the last piece amp is npos, and npos + 1 would wrap to 0 and hand back the same text
        // for ever; the empty view ends the loop.
        query = amp == std::string_view::npos ? std::string_view {} : query.substr(amp + 1);
        if (piece.find(';') != std::string_view::npos) {
            note(makeError("invalid semicolon separator in query"));
            continue;
        }
        if (piece.empty()) continue;
        const size_t eq = piece.find('=');
        Outcome<std::string> key = queryUnescape(piece.substr(0, eq));
        if (!key) {
            note(key.error());
            continue;
        }
        Outcome<std::string> value = queryUnescape(
            eq == std::string_view::npos ? std::string_view {} : piece.substr(eq + 1));
        if (!value) {
            note(value.error());
            continue;
        }
        // Reached only when both halves decoded, so a dropped piece leaves no empty key behind:
        // "a=1&b=%zz&a=2" gives a the values 1 and 2 and has no b.
        r.values[std::move(key).value()].push_back(std::move(value).value());
    }
    return r;
}

std::string encodeValues(const UrlValues& values) {
    std::string out;
    for (const auto& [key, list] : values) {
        const std::string k = queryEscape(key);
        for (const std::string& v : list) {
            // An empty out marks the first piece; this holds even for an empty key and value,
            // which still write "=".
            if (!out.empty()) out.push_back('&');
            out += k;
            out.push_back('=');
            out += queryEscape(v);
        }
    }
    return out;
}

void applyStringKeyValueListToURLValues(UrlValues& values, const StringKeyValueList& list) {
    list.withItems([&values](const std::vector<TextPair>& items) {
        for (const TextPair& p : items)
            values[std::string(p.key.asStr())].emplace_back(p.value.asStr());
    });
}

} // namespace orvek::services
