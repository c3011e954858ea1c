// HttpReq: what a program fills to fetch from a web server (the address, method, path, query,
// headers, body and time limit) and hands to HttpDialer.send. Shared by reference; the address
// and the two lists are made with it and never replaced. No lock: a request must not be changed
// by another task while a send of it runs.
#pragma once

#include "collections/list.h"
#include "services/http_address.h"
#include "services/http_body.h"

#include <memory>
#include <string>

namespace orvek::services {

class HttpReq final : public Object {
public:
    HttpReq();

    // Above 0 seconds; 0 takes the calling task's advisory time-out at the send; below 0 none.
    int32_t timeoutS = 0;
    const Ref<HttpAddress> hostAddress;
    // Empty means POST with a body and GET without, chosen at each send.
    std::string method;
    // Decoded, with or without a leading "/".
    std::string path;
    const Ref<StringKeyValueList> queryParams;
    const Ref<StringKeyValueList> headers;
    // None for no body.
    std::shared_ptr<HttpBody> body;

    std::string hostTypeName() const override { return "HttpReq"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// NewHttpReq: an empty address, two empty lists, time-out 0, empty method and path, no body.
Ref<HttpReq> newHttpReq();

// A String unchanged, an Int or a Uint in decimal; anything else faults
// "coercePathSegment: expected String, Int, or Uint, got %T".
std::string coercePathSegment(const Value& v);

// Joins each item to the path in turn; a bad item faults with the earlier ones joined.
void appendPathFromList(HttpReq& req, const AnyList& list);

Ref<Type> createHttpReqType(std::string_view name);

} // namespace orvek::services
