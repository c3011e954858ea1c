// Query strings and form bodies in the form encoding: the multi-valued map they parse into,
// its encoding with the keys in byte order, and the escaping of one key or value.
#pragma once

#include "collections/list.h"
#include "kernel/error.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::services {

// Keys in ascending byte order, each with its values in the order added.
using UrlValues = std::map<std::string, std::vector<std::string>>;

// A space becomes "+", and every byte but letters, digits and -_.~ becomes "%" and two
// upper-case hexadecimal digits.
std::string queryEscape(std::string_view s);

// The reverse: "+" is a space and "%XX" that byte; a bad escape gives the error
// `invalid URL escape "%zz"` with the three bytes (fewer at the end of the text).
Outcome<std::string> queryUnescape(std::string_view s);

// Parses pieces separated by "&", skipping empty ones; each piece splits at its first "=" (none
// gives an empty value) and both halves are unescaped. A piece holding ";" is refused with
// "invalid semicolon separator in query", a bad escape with its error; either drops the piece,
// the parse goes on, and the first such error is the one returned beside the values.
struct ParsedValues {
    UrlValues values;
    Error firstError;
};
ParsedValues parseQuery(std::string_view query);

// key=value pieces joined by "&", keys in byte order, each key's values in order, both halves
// escaped by queryEscape; empty for no values.
std::string encodeValues(const UrlValues& values);

// Appends each pair's value under its key, in list order.
void applyStringKeyValueListToURLValues(UrlValues& values, const StringKeyValueList& list);

} // namespace orvek::services
