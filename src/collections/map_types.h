// The language types of the maps: the type a new map of each key kind reports.
#pragma once

#include "collections/map.h"

namespace orvek {

// The type registered as "Map" or "StringMap"; none before the catalog is filed.
Type* mapType(Map::KeyKind kind) noexcept;

} // namespace orvek
