// The creators of the data topic's language types and the topic's start-up step.
#pragma once

#include "types/type.h"

#include <string_view>

namespace orvek::services {

Ref<Type> createEnvType(std::string_view name);
Ref<Type> createMonikerType(std::string_view name);
Ref<Type> createDbProviderType(std::string_view name);
Ref<Type> createDbIterType(std::string_view name);

// Runs at the library's installation, before any type is filed: the process-wide tables.
void installDataTopic();

} // namespace orvek::services
