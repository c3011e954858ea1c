// The catalog rows of the HTTP topic: the client, the listener and the serving of requests;
// and the topic's install step, which sets up the HTTP layer for the process.
#pragma once

#include "kernel/linked_library.h"
#include "services/curl_lanes.h"
#include "services/http_address.h"
#include "services/http_dialer.h"
#include "services/http_req.h"
#include "services/http_res.h"

#include <array>

namespace orvek::services {

inline constexpr std::array<TypeCreatorRow, 4> kHttpTypes {{
    {BuiltinType::HttpAddress, createHttpAddressType},
    {BuiltinType::HttpDialer, createHttpDialerType},
    {BuiltinType::HttpReq, createHttpReqType},
    {BuiltinType::HttpRes, createHttpResType},
}};

inline void installHttpTopic() {
    installCurl();
}

} // namespace orvek::services
