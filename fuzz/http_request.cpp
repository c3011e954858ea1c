// A request as the listener reads it off the wire: the head is framed and checked by the
// listener's own strict reader, and a head it accepts is routed against a fixed set of
// patterns and turned into the request the language reads (path decoding, query, headers, a
// form body), with the rest of the input as the body.
#include "services/http_in_req.h"
#include "services/http_request_head.h"
#include "services/serve_mux.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace orvek::services;

const ServeMux& router() {
    static const ServeMux mux = [] {
        ServeMux m;
        const char* patterns[] = {"/", "GET /items/{id}", "PUT /items/{id}", "/files/{path...}",
            "example.com/hello/{name}/{$}", "POST /form/"};
        for (int32_t i = 0; i < 6; i++)
            if (m.add(patterns[i], i)) std::abort();
        return m;
    }();
    return mux;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)checkRequestLine(bytes);
    const size_t headLength = requestHeadLength(bytes);
    if (headLength == 0) return 0;
    RequestHead head;
    if (parseRequestHead(bytes.substr(0, headLength), head)) return 0;
    ReceivedRequest r;
    r.method = head.method;
    r.target = head.target;
    for (auto& [key, value] : head.fields)
        r.headers.add(key, std::move(value));
    r.host = head.host;
    r.remoteAddr = "127.0.0.1:40000";
    const std::string_view body = bytes.substr(headLength);
    r.body.assign(body.begin(), body.end());
    (void)router().route(r.method, r.host, r.target);
    auto req = newHttpInReqFromHTTPRequest(std::move(r));
    if (req.ok()) (void)req.value()->getFormParams();
    return 0;
}
