// HttpRoute: one registered route of a listener: its pattern, the pipe its requests go to, and
// two values the program keeps with it (a label and a number). Made only by the listener.
#pragma once

#include "kernel/thread_sharing.h"
#include "session/pipe.h"

#include <atomic>
#include <string>
#include <vector>

namespace orvek::services {

class HttpRoute final : public Object {
public:
    HttpRoute(int32_t index, std::string name, std::string pattern, Ref<Pipe> requestPipe,
        int32_t spawnXt);

    const int32_t index;
    const std::string pattern;
    const Ref<Pipe> requestPipe;
    // The wildcard names of the pattern in order; the request's pathParams get one field each.
    const std::vector<std::string> paramNames;

    // The label and the number belong to the program; the server reads neither. Pips of the
    // program may write them while others read, so the label is copied under the route's guard
    // once threads may share values.
    std::string name() const {
        ShareGuard g(mu_);
        return name_;
    }
    void setName(std::string text) { storeGuarded(mu_, name_, std::move(text)); }
    int32_t spawnXt() const noexcept { return spawnXt_.load(std::memory_order_relaxed); }
    void setSpawnXt(int32_t xt) noexcept { spawnXt_.store(xt, std::memory_order_relaxed); }

    std::string hostTypeName() const override { return "HttpRoute"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    mutable SpinLock mu_;
    std::string name_;
    std::atomic<int32_t> spawnXt_;
};

Ref<Type> createHttpRouteType(std::string_view name);

} // namespace orvek::services
