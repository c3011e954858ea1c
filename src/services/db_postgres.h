// The PostgreSQL driver of the access layer, named "postgres": a data source is a libpq
// key=value text or a URI; a handle keeps eight connections, and lends more to a task that
// holds one already (postgres_pool.h).
#pragma once

#include "services/db_access.h"

namespace orvek::services {

const DbDriver& postgresDriver() noexcept;

} // namespace orvek::services
