// HttpInReq: a request the listener received, as language code reads it: method, decoded path,
// the route's wildcard values, the first value of each query key, the headers, the host, the
// client's address and the whole body. Made on a connection thread; read-only to the language.
#pragma once

#include "collections/list.h"
#include "services/http_header.h"
#include "types/dynamic_object.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvek::services {

// What the server took from the wire for one request.
struct ReceivedRequest {
    std::string method;
    // The escaped target as sent: path and query.
    std::string target;
    HttpHeader headers;
    std::string host;
    std::string remoteAddr;
    std::vector<uint8_t> body;
};

class HttpInReq final : public Object {
public:
    HttpInReq(std::string method, std::string path, Ref<DynamicObject> queryParams,
        Ref<StringKeyValueList> headers, std::string host, std::string remoteAddr,
        Ref<ByteList> body);

    const std::string method;
    const std::string path;
    // Filled by the serving road before the job is handed over, then only read.
    const Ref<DynamicObject> pathParams;
    const Ref<DynamicObject> queryParams;
    const Ref<StringKeyValueList> headers;
    const std::string host;
    const std::string remoteAddr;
    // Handed out by getBodyAsBytes without a copy.
    const Ref<ByteList> body;

    // The fields of a form-encoded body, each key's first value; or why it cannot be read.
    Outcome<Ref<StringKeyValueList>> getFormParams() const;

    std::string hostTypeName() const override { return "HttpInReq"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// Builds the request from what was received: the path decoded, the query parsed in the form
// encoding (pieces that do not decode dropped), the headers as a list. A path that does not
// decode is an error.
Outcome<Ref<HttpInReq>> newHttpInReqFromHTTPRequest(ReceivedRequest&& r);

// The value of the first pair whose key equals the key without regard to case; empty when
// there is none or no list.
std::string headerFirst(const StringKeyValueList* list, std::string_view key);

Ref<Type> createHttpInReqType(std::string_view name);

} // namespace orvek::services
