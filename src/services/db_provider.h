// The database provider: a handle opened by driver name and data source, open for as long as
// the provider lives, which runs statements and queries for any task.
#pragma once

#include "kernel/value.h"
#include "services/db_access.h"
#include "services/db_cells.h"

namespace orvek::services {

class DbProvider final : public Object {
public:
    DbProvider(std::unique_ptr<DbDatabase> db, const DbCellCoercers* coercers)
        : db_(std::move(db))
        , coercers_(coercers) { }

    DbDatabase& db() const noexcept { return *db_; }
    // mysqlCellCoercers for the driver name "mysql", else none.
    const DbCellCoercers* coercers() const noexcept { return coercers_; }

    std::string hostTypeName() const override { return "DbProvider"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    std::unique_ptr<DbDatabase> db_;
    const DbCellCoercers* coercers_;
};

// NewDbProvider: opens by driver name among the drivers given and pings; a handle whose ping
// fails is closed again.
Outcome<Ref<DbProvider>> newDbProvider(std::span<const DbDriver* const> drivers,
    std::string_view driver, std::string_view dsn, const std::stop_token& st);

} // namespace orvek::services
