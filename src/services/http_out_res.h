// HttpOutRes: the reply language code fills for one served request: a status (0 is 200),
// headers in order and a body. Written by the language task, then read by the connection
// thread once the reply pipe has taken the answer: the push is the hand-over, so no lock.
#pragma once

#include "collections/list.h"

#include <string>

namespace orvek::services {

class HttpOutRes final : public Object {
public:
    HttpOutRes();

    int32_t status = 0;
    const Ref<StringKeyValueList> headers;
    // Empty means no body.
    std::string body;

    int32_t statusOrDefault() const noexcept { return status == 0 ? 200 : status; }

    std::string hostTypeName() const override { return "HttpOutRes"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

Ref<Type> createHttpOutResType(std::string_view name);

} // namespace orvek::services
