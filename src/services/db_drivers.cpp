// The drivers built into this program: each is in the table when its build option is on
// (ORVEK_DB_POSTGRES, ORVEK_DB_SQLITE); with neither, every driver name is refused.
#include "services/db_access.h"

#if ORVEK_DB_POSTGRES
#include "services/db_postgres.h"
#endif
#if ORVEK_DB_SQLITE
#include "services/db_sqlite.h"
#endif

#include <array>

namespace orvek::services {

namespace {

const auto kDrivers = std::to_array<const DbDriver*>({
#if ORVEK_DB_POSTGRES
    &postgresDriver(),
#endif
#if ORVEK_DB_SQLITE
        &sqliteDriver(),
#endif
        nullptr,
});

} // namespace

std::span<const DbDriver* const> builtDbDrivers() noexcept {
    return std::span(kDrivers).first(kDrivers.size() - 1);
}

} // namespace orvek::services
