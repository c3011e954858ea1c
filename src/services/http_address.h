// HttpAddress: the scheme, host and port of a request, and the address a listener serves on.
// A mutable record shared by reference; its fields are changed in place.
#pragma once

#include "kernel/value.h"
#include "types/type.h"

#include <string>
#include <string_view>

namespace orvek::services {

class HttpAddress final : public Object {
public:
    // Empty means "https" for a request; a listener ignores it.
    std::string scheme;
    // A host name or IP literal as written in a URL; it may carry ":port" when port is 0.
    std::string host;
    // 0 means none is given.
    int32_t port = 0;

    std::string hostTypeName() const override { return "HttpAddress"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// The address a member was invoked on; another receiver faults naming the member.
HttpAddress& httpAddressOf(const Value& receiver, std::string_view member);

Ref<Type> createHttpAddressType(std::string_view name);

} // namespace orvek::services
