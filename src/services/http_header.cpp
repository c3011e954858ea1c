// Canonical header names, the header set and its conversions to and from language lists.
#include "services/http_header.h"

#include "collections/list_makers.h"

namespace orvek::services {

namespace {

// Holds header fields under one spelling of each name, so that a lookup finds a field whatever
// case the sender used. The HttpHeader methods that take a key pass it through canonicalHeaderKey
// before they touch the map. The same token rule decides which names can be respelled and which
// are valid. Lists from the language enter through add and leave as one pair per value.
bool tokenByte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string canonicalHeaderKey(std::string_view key) {
    std::string out(key);
    bool upper = true;
    for (char& ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        // Gives back the key and not out, which may be partly respelled by now.
        if (!tokenByte(c)) return std::string(key);
        if (upper && c >= 'a' && c <= 'z') ch = static_cast<char>(c - ('a' - 'A'));
        if (!upper && c >= 'A' && c <= 'Z') ch = static_cast<char>(c + ('a' - 'A'));
        // "x-REQUEST-id" becomes "X-Request-Id": the first letter and those after a "-" are
        // raised, the rest lowered.
        upper = c == '-';
    }
    return out;
}

bool validHeaderFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (char ch : name)
        if (!tokenByte(static_cast<unsigned char>(ch))) return false;
    return true;
}

bool validHeaderFieldValue(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // An empty value passes, and so do bytes from 0x80 up.
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

void HttpHeader::add(std::string_view key, std::string value) {
    std::string k = canonicalHeaderKey(key);
    auto it = byKey_.find(k);
    if (it == byKey_.end()) it = byKey_.emplace(std::move(k), std::vector<std::string> {}).first;
    // A repeated key extends the same vector, which keeps the values in arrival order.
    it->second.push_back(std::move(value));
}

const std::vector<std::string>* HttpHeader::values(std::string_view key) const {
    auto it = byKey_.find(canonicalHeaderKey(key));
    // Points into the map, so it must not be used after the key is erased or the set cleared.
    return it == byKey_.end() ? nullptr : &it->second;
}

void HttpHeader::extendLast(std::string_view key, std::string_view more) {
    auto it = byKey_.find(canonicalHeaderKey(key));
    // A key that is absent is not created.
    if (it == byKey_.end() || it->second.empty()) return;
    it->second.back().append(" ").append(more);
}

void HttpHeader::erase(std::string_view key) {
    if (auto it = byKey_.find(canonicalHeaderKey(key)); it != byKey_.end()) byKey_.erase(it);
}

void applyStringKeyValueListToHTTPHeader(HttpHeader& header, const StringKeyValueList& list) {
    list.withItems([&header](const std::vector<TextPair>& items) {
        for (const TextPair& p : items)
            header.add(p.key.asStr(), std::string(p.value.asStr()));
    });
}

Ref<StringKeyValueList> newStringKeyValueListFromHTTPHeader(const HttpHeader& header) {
    size_t n = 0;
    // Counts values, not keys: two keys with one and three values need room for 4 pairs.
    for (const auto& [key, values] : header.byKey())
        n += values.size();
    Ref<StringKeyValueList> list = newStringKeyValueListWithCapacity(static_cast<int32_t>(n));
    for (const auto& [key, values] : header.byKey()) {
        const Value k = Value::ofStr(key);
        for (const std::string& v : values)
            list->append(TextPair {k, Value::ofStr(v)});
    }
    return list;
}

} // namespace orvek::services
