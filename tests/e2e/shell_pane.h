// The program's full-screen shell in a 120×40 tmux pane, for the end-to-end tests of its pages:
// started in a folder with the environment given (by default without a desktop, so that no
// clipboard tool is found) and ready once its status line says "idle".
#pragma once

#include "tmux_pane.h"

#include <string>

namespace orvek::e2e {

class ShellPane {
public:
    explicit ShellPane(
        const std::string& env = "-u DISPLAY -u WAYLAND_DISPLAY", const std::string& dir = "")
        : t_("tmux-256color",
            (dir.empty() ? "" : "cd " + dir + " && ") + "env " + env + " "
                + programCommand(ORVEK_BIN),
            120, 40) {
        EXPECT_TRUE(t_.waitForText("idle", 60)) << t_.capture();
    }
    Tmux& tmux() { return t_; }
    std::string screen() const { return t_.capture(); }
    // Keys by tmux's names ("Enter", "C-b", "Down").
    void keys(const std::string& keys) { t_.tmux("send-keys -t demo " + keys); }
    // The text typed as it stands. tmux reads an argument ending in ";" as the end of its
    // command, so semicolons go as bytes.
    void type(const std::string& text) {
        size_t start = 0;
        for (size_t semi = text.find(';'); start < text.size(); semi = text.find(';', start)) {
            const size_t end = semi == std::string::npos ? text.size() : semi;
            if (end > start)
                t_.tmux("send-keys -t demo -l '" + text.substr(start, end - start) + "'");
            if (end == text.size()) break;
            t_.tmux("send-keys -t demo -H 3b");
            start = end + 1;
        }
    }
    void line(const std::string& text) {
        type(text);
        keys("Enter");
    }
    bool waitIdle() const {
        return t_.waitFor([&] { return t_.capture().find("BUSY") == std::string::npos; });
    }

protected:
    Tmux t_;
};

} // namespace orvek::e2e
