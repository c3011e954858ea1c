// HttpReq: what a program fills to fetch from a web server (the address, method, path, query,
// headers, body and time limit) and hands to HttpDialer.send. Shared by reference; the address
// and the two lists are made with it and never replaced.
#pragma once

#include "collections/list.h"
#include "services/http_address.h"
#include "services/http_body.h"

#include <memory>
#include <string>

namespace orvek::services {

// The fields of a request that its setters replace, as one copy.
struct HttpReqFields {
    // Above 0 seconds; 0 takes the calling task's advisory time-out at the send; below 0 none.
    int32_t timeoutS = 0;
    // Empty means POST with a body and GET without, chosen at each send.
    std::string method;
    // Decoded, with or without a leading "/".
    std::string path;
    // None for no body.
    std::shared_ptr<HttpBody> body;
};

// A request must not be changed while a send of it runs, but a program that does so from
// another pip must not corrupt the host's memory: the fields are read and written under the
// request's guard once threads may share values, a send works on a copy of them, and a
// replaced text or body is released after the guard.
class HttpReq final : public Object {
public:
    HttpReq();

    const Ref<HttpAddress> hostAddress;
    const Ref<StringKeyValueList> queryParams;
    const Ref<StringKeyValueList> headers;

    HttpReqFields fields() const {
        ShareGuard g(mu_);
        return f_;
    }
    void setTimeoutS(int32_t s) { storeGuarded(mu_, f_.timeoutS, s); }
    void setMethod(std::string text) { storeGuarded(mu_, f_.method, std::move(text)); }
    void setPath(std::string text) { storeGuarded(mu_, f_.path, std::move(text)); }
    void setBody(std::shared_ptr<HttpBody> body) { storeGuarded(mu_, f_.body, std::move(body)); }
    // Joins one segment to the path in one step.
    void appendPath(const std::string& segment);
    // Step 2 of a send: a time-out of 0 becomes the advisory one, kept for later sends.
    void adoptTimeout(int32_t advisoryS) {
        ShareGuard g(mu_);
        if (f_.timeoutS == 0) f_.timeoutS = advisoryS;
    }

    std::string hostTypeName() const override { return "HttpReq"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    mutable SpinLock mu_;
    HttpReqFields f_;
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
