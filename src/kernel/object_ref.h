// An owning reference to an object whose class lives in a layer above the holder: the count is
// kept through the Object base, so the holder compiles and destroys the reference without
// seeing the class, and only the code that makes or uses the object needs it.
#pragma once

#include "kernel/value.h"

namespace orvek {

template <class T> class ObjectRef {
public:
    ObjectRef() noexcept = default;
    ObjectRef(std::nullptr_t) noexcept { }
    // Made where T is complete: the pointer converts to its Object base here.
    template <class U>
    ObjectRef(const Ref<U>& r) noexcept
        : obj_(r.get())
        , p_(r.get()) {
        if (obj_) obj_->retain();
    }
    ObjectRef(const ObjectRef& o) noexcept
        : obj_(o.obj_)
        , p_(o.p_) {
        if (obj_) obj_->retain();
    }
    ObjectRef(ObjectRef&& o) noexcept
        : obj_(std::exchange(o.obj_, nullptr))
        , p_(std::exchange(o.p_, nullptr)) { }
    ~ObjectRef() {
        if (obj_) obj_->release();
    }
    ObjectRef& operator=(ObjectRef o) noexcept {
        std::swap(obj_, o.obj_);
        std::swap(p_, o.p_);
        return *this;
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    Object* object() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Back to an ordinary reference, where T is complete.
    operator Ref<T>() const noexcept { return Ref<T>(p_); }

private:
    Object* obj_ = nullptr;
    T* p_ = nullptr;
};

} // namespace orvek
