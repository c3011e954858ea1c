// The .env file and the look-up of configuration values: a name is looked up in the file
// ".env" of the working directory, read afresh each time, and then in the process environment.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace orvek::services {

using DotEnv = std::unordered_map<std::string, std::string>;

// The longest line read; a longer one ends the reading and keeps what was read before it.
inline constexpr size_t kDotEnvMaxLine = 65535;

// The names and values of a .env file. A file that cannot be opened or read gives what was
// read so far, the empty map at worst; nothing is ever reported.
DotEnv parseDotEnvFile(const std::string& path);

// The value of the name from ".env" in the working directory, else from the process
// environment; an empty value counts as found.
std::optional<std::string> envLookup(const std::string& name);

} // namespace orvek::services
