// HttpListener: serves HTTP on an address with the routes a program registered. listen blocks
// the calling task until shutdown (from another task) or a break; the server's connection
// threads hand each routed request to language code through the route's pipe and never run
// language code themselves. Routes and the router are kept under one lock, since a program
// may register while the listener serves.
#pragma once

#include "collections/list.h"
#include "services/http_address.h"
#include "services/http_route.h"
#include "services/serve_mux.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace orvek::services {

class HttpServer;

class HttpListener final : public Object {
public:
    HttpListener();

    // host and port are used; scheme plays no part.
    const Ref<HttpAddress> address;
    // The routes in registration order, for the program; the server keeps its own references.
    const Ref<AnyList> routes;
    // Seconds; 0 or less means none. Read when listen starts.
    std::atomic<int32_t> readTimeoutS {0};
    std::atomic<int32_t> writeTimeoutS {0};

    // Registers a route (faults: a nil pipe, an empty pattern, a pattern the router refuses,
    // after the route has joined `routes`).
    Ref<HttpRoute> handle(std::string pattern, std::string name, int32_t spawnXt, Ref<Pipe> pipe);
    // "host:port", the host 127.0.0.1 when empty; an error without a port.
    Outcome<std::string> listenAddr() const;
    // Serves until shutdown or a break of the calling run; an error when it could not serve.
    Error listen();
    // Stops a listening listener within ten seconds.
    Error shutdown();

    // What the router makes of a request, with the route it chose (none unless found). The
    // route is the one registered with the pattern, whatever the program did to `routes`.
    struct Routed {
        MuxMatch match;
        Ref<HttpRoute> route;
    };
    Routed routeRequest(
        std::string_view method, std::string_view host, std::string_view target) const;

    std::string hostTypeName() const override { return "HttpListener"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    mutable std::shared_mutex mu_;
    ServeMux mux_;
    // By router key: each route the router accepted.
    std::vector<Ref<HttpRoute>> byKey_;

    std::mutex serverMu_;
    std::shared_ptr<HttpServer> server_;
};

Ref<Type> createHttpListenerType(std::string_view name);

} // namespace orvek::services
