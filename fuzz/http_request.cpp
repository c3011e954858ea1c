// A received request as the listener takes it over from the daemon, which parses the wire: the
// input is split as a request head (the request line, "Name: value" lines up to an empty line,
// then the body), the router matches it against a fixed set of patterns and the request the
// language reads is built from it (path decoding, query, headers, a form body).
#include "services/http_in_req.h"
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

// The next line of the head without its CR LF (or lone LF); the daemon hands values over as C
// strings, so a line ends at a NUL byte as well.
std::string_view takeLine(std::string_view& rest) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line.substr(0, line.find('\0'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string_view requestLine = takeLine(rest);
    ReceivedRequest r;
    const size_t sp = requestLine.find(' ');
    if (sp == std::string_view::npos) return 0;
    r.method = requestLine.substr(0, sp);
    requestLine.remove_prefix(sp + 1);
    r.target = requestLine.substr(0, requestLine.rfind(' '));
    for (std::string_view line = takeLine(rest); !line.empty(); line = takeLine(rest)) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (value.starts_with(' ') || value.starts_with('\t'))
            value.remove_prefix(1);
        r.headers.add(line.substr(0, colon), std::string(value));
    }
    if (const auto* hosts = r.headers.values("Host")) r.host = hosts->front();
    r.remoteAddr = "127.0.0.1:40000";
    r.body.assign(rest.begin(), rest.end());
    (void)router().route(r.method, r.host, r.target);
    auto req = newHttpInReqFromHTTPRequest(std::move(r));
    if (req.ok()) (void)req.value()->getFormParams();
    return 0;
}
