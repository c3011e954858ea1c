// A screen on the fake backend for the widget tests: an application with a root, input
// handed in as the loop would, and the rows of the frame last drawn.
#pragma once

#include "tui/app.h"
#include "tui/fake_backend.h"

#include <string>

namespace orvek::tui::testing {

struct Screen {
    FakeBackend backend;
    App app;

    Screen(int columns, int rows, WidgetPtr root)
        : backend(columns, rows)
        , app(backend) {
        app.setRoot(std::move(root));
        app.draw();
    }
    void key(KeyEvent k) { send(InputEvent::ofKey(k)); }
    void keys(std::initializer_list<KeyEvent> ks) {
        for (KeyEvent k : ks)
            key(k);
    }
    void type(std::string_view text) {
        for (char c : text)
            key(KeyEvent::ch(static_cast<char32_t>(static_cast<unsigned char>(c))));
    }
    void mouse(MouseAction a, int x, int y, MouseButton b = MouseButton::Left) {
        MouseEvent m;
        m.action = a;
        m.button = b;
        m.x = x;
        m.y = y;
        send(InputEvent::ofMouse(m));
    }
    void send(const InputEvent& ev) {
        app.handle(ev);
        app.draw();
    }
    std::string row(int y) const { return backend.lastFrame().grid.rowText(y); }
};

} // namespace orvek::tui::testing
