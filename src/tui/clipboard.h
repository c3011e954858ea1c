// The system clipboard through the desktop's own tools: wl-copy and wl-paste under Wayland
// (WAYLAND_DISPLAY set), otherwise xclip or xsel under X (DISPLAY set), found in PATH. Every
// tool run has one second; writes go through one clipboard thread in order, and a read first
// waits for the writes queued before it (each may take its whole second), unless its stop token
// breaks the wait. Without a tool, or when the writer thread cannot
// start, every call does nothing.
#pragma once

#include "kernel/service_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace orvek::tui {

class Clipboard {
public:
    // Each tool run is killed after this many seconds.
    static constexpr int kToolSeconds = 1;

    // The process's clipboard, made on first use and never destroyed.
    static Clipboard& instance();

    Clipboard() = default;
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // Looks for the tools once (later calls answer the same): whether a clipboard is there.
    bool init();
    bool available() const;
    // Queues the text for the clipboard and returns at once.
    void write(std::string text);
    // The clipboard's text; empty when there is none, the tool failed or ran out of time, or the
    // stop token was stopped while the read waited for the writes before it or for its tool.
    std::string read(std::stop_token st = {});

private:
    struct Tool {
        std::string program;
        std::vector<std::string> args;
    };
    void serve(std::stop_token st);

    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    bool initDone_ = false;
    bool available_ = false;
    Tool copy_;
    Tool paste_;
    std::deque<std::string> queue_;
    bool writing_ = false;
    bool stopping_ = false;
    ServiceThread thread_;
};

} // namespace orvek::tui
