// The SQLite driver of the access layer, named "sqlite": a data source is a path or a "file:"
// URI; a handle keeps a connection per task that holds one (sqlite_pool.h).
#pragma once

#include "services/db_access.h"

namespace orvek::services {

const DbDriver& sqliteDriver() noexcept;

} // namespace orvek::services
