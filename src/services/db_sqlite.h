// The SQLite driver of the access layer, named "sqlite": a data source is a path or a "file:"
// URI; one connection per handle, shared by every task under SQLite's own serialising lock.
#pragma once

#include "services/db_access.h"

namespace orvek::services {

const DbDriver& sqliteDriver() noexcept;

} // namespace orvek::services
