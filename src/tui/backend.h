// What the application needs of a terminal: take it over and give it back, its size and
// colours, a wait for input that other threads can cut short, and writing out a frame. The
// ncursesw backend drives a real terminal; the fake backend takes injected input and keeps the
// last frame for tests.
#pragma once

#include "kernel/error.h"
#include "tui/cell_grid.h"
#include "tui/input_event.h"

#include <vector>

namespace orvek::tui {

class Backend {
public:
    virtual ~Backend() = default;

    // Takes over the terminal (full screen, raw keys, mouse and paste reports).
    virtual Error start() = 0;
    // Gives it back as it was; safe to call twice and without a start.
    virtual void stop() = 0;
    // Columns and rows.
    virtual Point size() const = 0;
    virtual int colorCount() const = 0;
    // Waits up to timeoutMs (-1: without limit) for input, a wake or a size change, and appends
    // what came, decoded; may return with nothing.
    virtual void wait(int timeoutMs, std::vector<InputEvent>& out) = 0;
    // Ends a wait from any thread.
    virtual void wake() = 0;
    // Writes the frame out: its cells and where the cursor shows.
    virtual void show(const Frame& frame) = 0;
};

} // namespace orvek::tui
