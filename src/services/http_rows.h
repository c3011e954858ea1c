// The catalog rows of the HTTP topic: the client, the listener and the serving of requests;
// and the topic's install step, which sets up the HTTP layer for the process.
#pragma once

#include "kernel/linked_library.h"
#include "services/curl_lanes.h"
#include "services/http_address.h"
#include "services/http_dialer.h"
#include "services/http_in_req.h"
#include "services/http_listener.h"
#include "services/http_out_res.h"
#include "services/http_req.h"
#include "services/http_res.h"
#include "services/http_route.h"
#include "services/http_serve_job.h"

#include <array>

namespace orvek::services {

inline constexpr std::array<TypeCreatorRow, 9> kHttpTypes {{
    {BuiltinType::HttpAddress, createHttpAddressType},
    {BuiltinType::HttpDialer, createHttpDialerType},
    {BuiltinType::HttpInReq, createHttpInReqType},
    {BuiltinType::HttpListener, createHttpListenerType},
    {BuiltinType::HttpOutRes, createHttpOutResType},
    {BuiltinType::HttpReq, createHttpReqType},
    {BuiltinType::HttpRes, createHttpResType},
    {BuiltinType::HttpRoute, createHttpRouteType},
    {BuiltinType::HttpServeJob, createHttpServeJobType},
}};

inline void installHttpTopic() {
    installCurl();
}

} // namespace orvek::services
