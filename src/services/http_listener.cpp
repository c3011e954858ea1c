// The language type HttpListener: registering routes, listening and stopping.
#include "services/http_listener.h"

#include "collections/list_makers.h"
#include "kernel/arg_checks.h"
#include "kernel/builtin_catalog.h"
#include "kernel/run_loop.h"
#include "services/http_server.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::services {

namespace {

// The stop's limit for the active exchanges.
constexpr std::chrono::seconds kShutdownLimit {10};

// The member callbacks on an instance pass their receiver through here first, so a wrong type
// faults under the member's own name. The dereference relies on raisef not returning.
HttpListener& listenerOf(const Value& v, std::string_view member) {
    auto* l = v.as<HttpListener>();
    if (!l) raisef("%s: receiver is %T, want HttpListener", member, v);
    return *l;
}

// These values are the sub-codes in the property rows of kListenerMembers. listenerGet answers
// kWriteTimeout from its default case, so a new field needs a case of its own.
enum ListenerField : int32_t { kAddress, kRoutes, kReadTimeout, kWriteTimeout };

Value listenerGet(const Value& recv, int32_t field) {
    const HttpListener& l = listenerOf(recv, "HttpListener");
    switch (field) {
    case kAddress:
        return Value::of(l.address);
    case kRoutes:
        return Value::of(l.routes);
    case kReadTimeout:
        return Value::ofInt(l.readTimeoutS.load());
    default:
        return Value::ofInt(l.writeTimeoutS.load());
    }
}

// The property type has coerced the value already.
void listenerSet(const Value& recv, const Value& v, int32_t field) {
    // Only the two time-out rows carry this setter, so a field that is not kReadTimeout must be
    // kWriteTimeout. The stores are atomic because another thread may be reading the value.
    HttpListener& l = listenerOf(recv, "HttpListener");
    (field == kReadTimeout ? l.readTimeoutS : l.writeTimeoutS).store(v.asInt());
}

// The sub-code of a method row indexes both arrays, so they and the rows must keep one order: 3
// gives "PUT" here and "HttpListener.put" below. Entry 0 is empty because handle takes its pattern
// as written.
constexpr std::string_view kHandleMethods[] = {"", "GET", "POST", "PUT", "DELETE"};
constexpr std::string_view kHandleNames[] = {"HttpListener.handle", "HttpListener.get",
    "HttpListener.post", "HttpListener.put", "HttpListener.delete"};

// ( pattern name spawnXt pipe -- ); the sub-code names the method put before a path, 0 none.
void listenerHandle(RunFrame& f, const TypeObjPair& p, int32_t method) {
    const std::string_view who = kHandleNames[method];
    HttpListener& l = listenerOf(p.obj, who);
    ValueStack& ds = f.rp->dataStack;
    // The operands come off in reverse of the stack picture: pipe, then spawnXt, name and pattern.
    Value pipeValue = ds.pop();
    Ref<Pipe> pipe;
    // A null pipe is let through as an empty reference, and HttpListener::handle raises the fault
    // for it.
    if (!pipeValue.isNull()) {
        auto* raw = pipeValue.as<Pipe>();
        if (!raw) raiseArgMismatch(who, "Pipe", pipeValue);
        pipe = Ref<Pipe>(raw);
    }
    const int32_t xt = popIntArg(ds, who);
    std::string name = popStringArg(ds, who);
    std::string pattern = popStringArg(ds, who);
    // Sub-code 1 turns "/items" into "GET /items", the form in which the router gets a method.
    if (method != 0) pattern = std::string(kHandleMethods[method]).append(" ").append(pattern);
    // The returned route is dropped and nothing is pushed; the program finds the route in the
    // routes list.
    l.handle(std::move(pattern), std::move(name), xt, std::move(pipe));
}

// Pushes true, or the error's text and false.
void pushResult(ValueStack& ds, const Error& e) {
    // The text goes under the flag, so a program tests the top value first and takes a text only
    // after false.
    if (e) ds.push(Value::ofStr(e->text()));
    ds.push(Value::ofBool(!e));
}

// ( -- true ) or ( -- text false )
void listenerListen(RunFrame& f, const TypeObjPair& p, int32_t) {
    pushResult(f.rp->dataStack, listenerOf(p.obj, "HttpListener.listen").listen());
}

// ( -- true ) or ( -- text false ), as for listen. It must run in another task, since the one in
// listen is blocked.
void listenerShutdown(RunFrame& f, const TypeObjPair& p, int32_t) {
    pushResult(f.rp->dataStack, listenerOf(p.obj, "HttpListener.shutdown").shutdown());
}

// ( -- listener )
void listenerNew(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::of(makeRef<HttpListener>()));
}

// A null setter makes a property read-only: address and routes can be changed in place but not
// replaced. The last number of a row reaches its function as the sub-code.
constexpr MemberRow kListenerMembers[] = {
    propertyRow("address", "HttpAddress", listenerGet, nullptr, kAddress),
    propertyRow("routes", "List", listenerGet, nullptr, kRoutes),
    propertyRow("readTimeoutS", "Int", listenerGet, listenerSet, kReadTimeout),
    propertyRow("writeTimeoutS", "Int", listenerGet, listenerSet, kWriteTimeout),
    methodRow("handle", listenerHandle, 0),
    methodRow("get", listenerHandle, 1),
    methodRow("post", listenerHandle, 2),
    methodRow("put", listenerHandle, 3),
    methodRow("delete", listenerHandle, 4),
    methodRow("listen", listenerListen),
    methodRow("shutdown", listenerShutdown),
    classMethodRow("new", listenerNew),
};

} // namespace

HttpListener::HttpListener()
    : address(makeRef<HttpAddress>())
    , routes(newAnyListWithCapacity(16)) { }

// A route has two numbers: its place in routes and its router key. They part once a pattern is
// refused: if the second of three is, the third has place 2 but key 1.
Ref<HttpRoute> HttpListener::handle(
    std::string pattern, std::string name, int32_t spawnXt, Ref<Pipe> pipe) {
    // Both checks come before the lock and the append, so these faults leave routes unchanged.
    if (!pipe) raise("HttpListener.handle: requestPipe is nil");
    if (pattern.empty()) raise("HttpListener.handle: pattern is empty");
    // One exclusive hold covers the list, the router and byKey_, so no request can match a key
    // whose route is not stored yet.
    std::unique_lock lock(mu_);
    // The pattern is copied into the route, not moved, because mux_.add still reads it below.
    auto route
        = makeRef<HttpRoute>(routes->len(), std::move(name), pattern, std::move(pipe), spawnXt);
    routes->append(Value::of(route));
    if (Error e = mux_.add(pattern, static_cast<int32_t>(byKey_.size())))
        raisef("HttpListener.handle: %s", e->text());
    // The key given to mux_.add was the size before this push. Pushing only after the router
    // accepts keeps each key equal to its index.
    byKey_.push_back(route);
    return route;
}

HttpListener::Routed HttpListener::routeRequest(
    std::string_view method, std::string_view host, std::string_view target) const {
    // A shared hold lets connection threads route at the same time while keeping registration out.
    std::shared_lock lock(mu_);
    Routed r {mux_.route(method, host, target), {}};
    // The key is used as an index only for a found match; otherwise the route stays empty.
    if (r.match.kind == MuxMatch::Kind::Found) r.route = byKey_[static_cast<size_t>(r.match.key)];
    return r;
}

Outcome<std::string> HttpListener::listenAddr() const {
    // The parts are taken once, so the port that is checked is the port that is formatted.
    const HttpAddressParts a = address->parts();
    if (a.port == 0) return makeError("HttpListener.listen: address.port is required");
    // The system's name lookup would take 70000 as 4464, so a port past 16 bits never reaches it.
    if (a.port < 0 || a.port > 65535)
        return errorf("HttpListener.listen: address.port %d is out of range", a.port);
    const std::string host = a.host.empty() ? std::string("127.0.0.1") : a.host;
    return format("%s:%d", host, a.port);
}

Error HttpListener::listen() {
    Outcome<std::string> addr = listenAddr();
    if (!addr) return addr.error();
    // A failed start returns before server_ is set, so it leaves nothing for shutdown to find. The
    // time-outs are read here, so later changes wait for the next listen.
    Outcome<std::shared_ptr<HttpServer>> started
        = HttpServer::start(Ref<HttpListener>(this), addr.value(), timeoutsOf(*this));
    if (!started) return started.error();
    std::shared_ptr<HttpServer> server = std::move(started).value();
    {
        // This lets shutdown find the server from another task. The lock ends before the wait
        // below, or shutdown could not take it.
        std::lock_guard lock(serverMu_);
        server_ = server;
    }
    // A break of the listening task stops the server at once.
    const bool stopped = server->waitForStop(runStopToken());
    if (!stopped) server->stopNow();
    {
        std::lock_guard lock(serverMu_);
        // Another listen on this object may have stored its own server meanwhile; that one must
        // stay.
        if (server_ == server) server_.reset();
    }
    // A break is reported as such even when the server also recorded a failure.
    if (!stopped) return makeError("HttpListener.listen: interrupted");
    if (const std::string_view why = server->failure(); !why.empty())
        return errorf("HttpListener.listen: %s", why);
    return nullptr;
}

Error HttpListener::shutdown() {
    std::shared_ptr<HttpServer> server;
    {
        std::lock_guard lock(serverMu_);
        // The copied pointer keeps the server alive after the lock is released. Waiting for the
        // exchanges under the lock would hold up listen when it clears server_.
        server = server_;
    }
    if (!server) return makeError("HttpListener.shutdown: not listening");
    return server->shutdown(kShutdownLimit, runStopToken());
}

Type* HttpListener::orvekType() const {
    return builtinType(BuiltinType::HttpListener);
}

Ref<Type> createHttpListenerType(std::string_view name) {
    return withMembers(pointerRecordType<HttpListener>(name), kListenerMembers);
}

} // namespace orvek::services
