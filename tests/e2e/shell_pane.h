// The program's full-screen shell in a 120×40 tmux pane, for the end-to-end tests of its pages:
// started in a folder with the environment given (by default without a desktop, so that no
// clipboard tool is found) and ready once its status line says "idle".
#pragma once

#include "tmux_pane.h"

#include <string>
#include <vector>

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
    void resize(int columns, int rows) {
        t_.tmux(
            "resize-window -t demo -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    }
    // Those of the texts that show on the screen now, in their order.
    std::vector<std::string> shown(const std::vector<std::string>& texts) const {
        const std::string screen = t_.capture();
        std::vector<std::string> out;
        for (const std::string& text : texts)
            if (screen.find(text) != std::string::npos) out.push_back(text);
        return out;
    }
    // Shrinks the pane to the rows given and grows it back to 120x40, waiting each time until
    // the texts that show tell that the screen was drawn at that size: fewer of them, the last
    // among them, after the shrink; at the end, the same as before, which the caller checks.
    std::vector<std::string> shrinkAndGrow(const std::vector<std::string>& texts, int rows) {
        const std::vector<std::string> before = shown(texts);
        resize(120, rows);
        EXPECT_TRUE(t_.waitFor([&] {
            const std::vector<std::string> now = shown(texts);
            return now.size() < before.size() && !now.empty() && now.back() == texts.back();
        })) << t_.capture();
        resize(120, 40);
        std::vector<std::string> after;
        t_.waitFor([&] { return (after = shown(texts)) == before; });
        return after;
    }

protected:
    Tmux t_;
};

} // namespace orvek::e2e
