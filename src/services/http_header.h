// The header set of an HTTP message as both the client and the server hold it: canonical keys,
// each with its values in the order given; and the two conversions between it and the
// language's StringKeyValueList.
#pragma once

#include "collections/list.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::services {

// The canonical form of a header name: the first letter and every letter after a "-" upper
// case, all other letters lower case. A name holding a byte that may not stand in a header
// name (a space, say) is given back unchanged.
std::string canonicalHeaderKey(std::string_view key);

// Whether a name is a token (letters, digits and !#$%&'*+-.^_`|~) and a value holds no control
// byte but the tab: what may be written into a message without changing its framing.
bool validHeaderFieldName(std::string_view name);
bool validHeaderFieldValue(std::string_view value);

class HttpHeader {
public:
    // Adds a value under the canonical form of the key.
    void add(std::string_view key, std::string value);
    // The values of a key (canonicalised first), none when it is absent.
    const std::vector<std::string>* values(std::string_view key) const;
    bool has(std::string_view key) const { return values(key) != nullptr; }
    // Appends a space and more to the key's last value (a folded line of a received header).
    void extendLast(std::string_view key, std::string_view more);
    // Removes a key (canonicalised first) with all its values.
    void erase(std::string_view key);
    void clear() noexcept { byKey_.clear(); }
    bool empty() const noexcept { return byKey_.empty(); }

    // Keys in byte order.
    using Map = std::map<std::string, std::vector<std::string>, std::less<>>;
    const Map& byKey() const noexcept { return byKey_; }

private:
    Map byKey_;
};

// Adds each pair of the list, in list order, under the canonical form of its key; a repeated
// key adds a further value.
void applyStringKeyValueListToHTTPHeader(HttpHeader& header, const StringKeyValueList& list);

// One pair per value, the keys as the set holds them, each key's values in order.
Ref<StringKeyValueList> newStringKeyValueListFromHTTPHeader(const HttpHeader& header);

} // namespace orvek::services
