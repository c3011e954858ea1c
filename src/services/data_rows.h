// The catalog rows of the data topic: environment look-up, monikers and SQL access.
#pragma once

#include "kernel/linked_library.h"
#include "services/data_types.h"

#include <array>

namespace orvek::services {

inline constexpr std::array<TypeCreatorRow, 4> kDataTypes {{
    {BuiltinType::DbProvider, createDbProviderType},
    {BuiltinType::DbIter, createDbIterType},
    {BuiltinType::Env, createEnvType},
    {BuiltinType::Moniker, createMonikerType},
}};

} // namespace orvek::services
