// HttpRoute: one registered route of a listener: its pattern, the pipe its requests go to, and
// two values the program keeps with it (a label and a number). Made only by the listener.
#pragma once

#include "session/pipe.h"

#include <string>
#include <vector>

namespace orvek::services {

class HttpRoute final : public Object {
public:
    HttpRoute(int32_t index, std::string name, std::string pattern, Ref<Pipe> requestPipe,
        int32_t spawnXt);

    const int32_t index;
    // The label and the number belong to the program; the server reads neither.
    std::string name;
    const std::string pattern;
    const Ref<Pipe> requestPipe;
    int32_t spawnXt;
    // The wildcard names of the pattern in order; the request's pathParams get one field each.
    const std::vector<std::string> paramNames;

    std::string hostTypeName() const override { return "HttpRoute"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

Ref<Type> createHttpRouteType(std::string_view name);

} // namespace orvek::services
