// HttpRes: the answer of a send: the status, the headers of the last response and the whole
// body, which the response owns as one ByteList. Never changed by the send once made.
#pragma once

#include "collections/list.h"

namespace orvek::services {

class HttpRes final : public Object {
public:
    HttpRes(int32_t status, Ref<StringKeyValueList> headers, Ref<ByteList> body);

    const int32_t status;
    const Ref<StringKeyValueList> headers;
    // Handed out by getBodyAsBytes without a copy, so writes into it reach later views.
    const Ref<ByteList> body;

    std::string hostTypeName() const override { return "HttpRes"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

Ref<Type> createHttpResType(std::string_view name);

} // namespace orvek::services
