// The language types of the maps: the type a new map of each key kind reports.
#pragma once

#include "collections/map.h"

namespace orvek {

class ItemsMetadata;

// The type registered as "Map" or "StringMap"; none before the catalog is filed.
Type* mapType(Map::KeyKind kind) noexcept;

// The item accessors the map type of that key kind was made with.
const ItemsMetadata* mapItems(Map::KeyKind kind) noexcept;

} // namespace orvek
