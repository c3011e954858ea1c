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
    // The text typed as it stands, in one tmux command, so that the program reads it in one
    // piece as it would a paste or a terminal's report: text split over several commands can
    // reach the program in parts on a busy machine. tmux reads an argument ending in ";" as
    // the end of its command, so semicolons go as bytes between literal runs of the same
    // command list.
    void type(const std::string& text) { t_.tmux("send-keys -t demo " + typedKeys(text)); }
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
