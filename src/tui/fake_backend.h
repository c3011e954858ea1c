// A backend without a terminal, for tests: input is injected as bytes (decoded as a terminal's
// would be, one injected chunk per wait) or as events, and the last frame written is kept.
// The size is set by the test; a size change arrives as a resize event.
#pragma once

#include "tui/backend.h"
#include "tui/input_decoder.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace orvek::tui {

class FakeBackend : public Backend {
public:
    FakeBackend(int columns, int rows);

    // Any thread.
    void injectBytes(std::string bytes);
    void injectEvent(InputEvent ev);
    void setSize(int columns, int rows);
    bool started() const;
    int framesShown() const;

    // The frame last written; the screen thread's (or after the loop ended).
    const Frame& lastFrame() const { return last_; }

    Error start() override;
    void stop() override;
    Point size() const override;
    int colorCount() const override { return 256; }
    void wait(int timeoutMs, std::vector<InputEvent>& out) override;
    void wake() override;
    void show(const Frame& frame) override;

private:
    struct Pending {
        bool isBytes;
        std::string bytes;
        InputEvent event;
    };
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Pending> input_;
    bool woken_ = false;
    bool started_ = false;
    int frames_ = 0;
    Point size_;
    InputDecoder decoder_;
    Frame last_;
};

} // namespace orvek::tui
