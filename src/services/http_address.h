// HttpAddress: the scheme, host and port of a request, and the address a listener serves on.
// A mutable record shared by reference; its fields are changed in place.
#pragma once

#include "kernel/thread_sharing.h"
#include "kernel/value.h"
#include "types/type.h"

#include <string>
#include <string_view>

namespace orvek::services {

// The fields of an address as one copy.
struct HttpAddressParts {
    // Empty means "https" for a request; a listener ignores it.
    std::string scheme;
    // A host name or IP literal as written in a URL; it may carry ":port" when port is 0.
    std::string host;
    // 0 means none is given.
    int32_t port = 0;
};

// A program may change an address while a send or a listen in another pip reads it, so its
// fields are read and written under its guard once threads may share values, and a reader
// takes a copy: a replaced text is never freed under a reader.
class HttpAddress final : public Object {
public:
    HttpAddressParts parts() const {
        ShareGuard g(mu_);
        return parts_;
    }
    void setScheme(std::string text) { storeGuarded(mu_, parts_.scheme, std::move(text)); }
    void setHost(std::string text) { storeGuarded(mu_, parts_.host, std::move(text)); }
    void setPort(int32_t port) { storeGuarded(mu_, parts_.port, port); }

    std::string hostTypeName() const override { return "HttpAddress"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    mutable SpinLock mu_;
    HttpAddressParts parts_;
};

// The address a member was invoked on; another receiver faults naming the member.
HttpAddress& httpAddressOf(const Value& receiver, std::string_view member);

Ref<Type> createHttpAddressType(std::string_view name);

} // namespace orvek::services
