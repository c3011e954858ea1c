// HttpOutRes: the reply language code fills for one served request: a status (0 is 200),
// headers in order and a body. Written by the language task, then read by the connection
// thread once the reply pipe has taken the answer: the push is the hand-over.
#pragma once

#include "collections/list.h"
#include "kernel/thread_sharing.h"

#include <atomic>
#include <string>
#include <utility>

namespace orvek::services {

// Two pips of a wrong program may fill one reply at once, or go on filling it after the push
// while the connection thread writes it: the body is replaced and taken under the reply's
// guard once threads may share values, so no text is freed under a reader.
class HttpOutRes final : public Object {
public:
    HttpOutRes();

    const Ref<StringKeyValueList> headers;

    int32_t status() const noexcept { return status_.load(std::memory_order_relaxed); }
    void setStatus(int32_t s) noexcept { status_.store(s, std::memory_order_relaxed); }
    int32_t statusOrDefault() const noexcept {
        const int32_t s = status();
        return s == 0 ? 200 : s;
    }
    // Empty means no body.
    void setBody(std::string text) { storeGuarded(mu_, body_, std::move(text)); }
    // The body for the reply, leaving none behind: the connection thread reads a reply once.
    std::string takeBody() {
        ShareGuard g(mu_);
        return std::exchange(body_, std::string());
    }

    std::string hostTypeName() const override { return "HttpOutRes"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    std::atomic<int32_t> status_ {0};
    SpinLock mu_;
    std::string body_;
};

Ref<Type> createHttpOutResType(std::string_view name);

} // namespace orvek::services
