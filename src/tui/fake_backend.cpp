// The fake backend: injected input through the real decoder, frames kept for inspection.
#include "tui/fake_backend.h"

#include <chrono>

namespace orvek::tui {

FakeBackend::FakeBackend(int columns, int rows)
    : size_ {columns, rows} { }

void FakeBackend::injectBytes(std::string bytes) {
    {
        std::lock_guard lock(mu_);
        input_.push_back({true, std::move(bytes), {}});
    }
    cv_.notify_all();
}

void FakeBackend::injectEvent(InputEvent ev) {
    {
        std::lock_guard lock(mu_);
        input_.push_back({false, {}, std::move(ev)});
    }
    cv_.notify_all();
}

void FakeBackend::setSize(int columns, int rows) {
    {
        std::lock_guard lock(mu_);
        size_ = {columns, rows};
        input_.push_back({false, {}, InputEvent::resize()});
    }
    cv_.notify_all();
}

bool FakeBackend::started() const {
    std::lock_guard lock(mu_);
    return started_;
}

int FakeBackend::framesShown() const {
    std::lock_guard lock(mu_);
    return frames_;
}

Error FakeBackend::start() {
    std::lock_guard lock(mu_);
    started_ = true;
    return nullptr;
}

void FakeBackend::stop() {
    std::lock_guard lock(mu_);
    started_ = false;
}

Point FakeBackend::size() const {
    std::lock_guard lock(mu_);
    return size_;
}

// One injected chunk per wait, as one read of a terminal; when nothing more is injected, a
// decoder still waiting on an Esc is flushed, as the Esc delay would.
void FakeBackend::wait(int timeoutMs, std::vector<InputEvent>& out) {
    std::unique_lock lock(mu_);
    if (input_.empty() && decoder_.pending()) {
        decoder_.flush(out);
        return;
    }
    auto ready = [&] { return !input_.empty() || woken_; };
    if (timeoutMs < 0) {
        cv_.wait(lock, ready);
    } else {
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    woken_ = false;
    if (input_.empty()) return;
    Pending p = std::move(input_.front());
    input_.pop_front();
    if (p.isBytes) {
        decoder_.feed(p.bytes, out);
    } else {
        out.push_back(std::move(p.event));
    }
}

void FakeBackend::wake() {
    {
        std::lock_guard lock(mu_);
        woken_ = true;
    }
    cv_.notify_all();
}

void FakeBackend::show(const Frame& frame) {
    last_.grid = frame.grid;
    last_.cursor = frame.cursor;
    std::lock_guard lock(mu_);
    frames_++;
}

} // namespace orvek::tui
