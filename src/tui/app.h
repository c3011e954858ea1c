// The application: the screen loop over a backend, the widget tree and its focus, the
// application-wide key filter, and the queue through which other threads change the screen.
//
// Threads: the thread that calls run() is the screen thread and alone touches widgets. Any
// thread may call runOnScreen() and stop(); everything else belongs to the screen thread.
#pragma once

#include "kernel/error.h"
#include "tui/backend.h"
#include "tui/widget.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace orvek::tui {

class App {
public:
    explicit App(Backend& backend);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Backend& backend() { return backend_; }

    // The widget that fills the screen.
    void setRoot(WidgetPtr root);
    // Gives the focus to the widget, or to the one it passes it to; focus and blur callbacks
    // run on the widgets that gain and lose it.
    void setFocus(Widget* w);
    Widget* focus() const;
    // Sees every key before the focused widget and its containers do.
    void setKeyFilter(KeyFilter f) { keyFilter_ = std::move(f); }

    // Takes over the terminal and runs the screen loop on the calling thread until stop();
    // gives the terminal back on the way out. The backend's start error, if any.
    Error run();
    // Ends the loop; any thread, any number of times.
    void stop();
    // Ends the loop once the delay has passed, unless it ended before; any thread. A later
    // call does not move a stop already timed.
    void stopAfter(std::chrono::milliseconds delay);
    bool stopped() const { return state_.load(std::memory_order_acquire) == State::Stopped; }

    // Runs fn on the screen thread, then a redraw, and waits for both; true when it ran. On
    // the screen thread itself fn runs at once. After the loop stopped it returns false at
    // once without running fn, and stopping releases every waiter with false.
    bool runOnScreen(std::function<void()> fn);
    // Queues fn to run on the screen thread, then a redraw, and returns at once: for a thread
    // that must never wait for the screen (the signal watcher). False, with fn dropped, once
    // the loop has stopped.
    bool post(std::function<void()> fn);

    // Handles one input event as the loop does (keys through the filters to the focus, mouse
    // to the widget under it, paste to the focus); the loop redraws afterwards.
    void handle(const InputEvent& ev);
    // Lays the tree out to the screen's size, draws it and writes the frame out.
    void draw();
    const Frame& frame() const { return frame_; }

    // A widget that lies over the others while it is open (a drop-down's list): it gets mouse
    // input first. Null to clear; set by such widgets themselves.
    void setOverlay(Widget* w) { overlay_ = w; }
    Widget* overlay() const { return overlay_; }

    // Two presses of the left button on one cell within this time make a double click.
    static constexpr std::chrono::milliseconds kDoubleClick {400};

private:
    enum class State { Idle, Running, Stopped };
    struct Task {
        std::function<void()> fn;
        bool done = false;
        bool ran = false;
    };

    bool onScreenThread() const;
    // Queues a task for the loop and wakes it; null once the loop has stopped.
    std::shared_ptr<Task> enqueue(std::function<void()> fn);
    // Runs the queued updates, each with a redraw; whether any ran.
    bool runQueued();
    // Marks a queued task done and wakes the thread waiting on it.
    void finishTask(Task& task, bool ran);
    // Milliseconds until the stop that stopAfter timed, -1 without one.
    int msUntilTimedStop() const;
    void releaseWaiters();
    void handleKey(KeyEvent key);
    void handleMouse(MouseEvent m);
    Widget* widgetAt(int x, int y) const;
    void markFocusPath(Widget* w, bool on);

    Backend& backend_;
    WidgetPtr root_;
    std::weak_ptr<Widget> focus_;
    KeyFilter keyFilter_;
    Frame frame_;
    Widget* overlay_ = nullptr;
    // The widget a press went to receives the drag and the release.
    std::weak_ptr<Widget> mouseCapture_;
    std::chrono::steady_clock::time_point lastClick_ {};
    Point lastClickAt_ {-1, -1};

    std::atomic<State> state_ {State::Idle};
    std::atomic<bool> stopRequested_ {false};
    // When stopAfter's stop is due, as steady-clock ticks; kNoTimedStop for none.
    static constexpr int64_t kNoTimedStop = INT64_MAX;
    std::atomic<int64_t> stopAt_ {kNoTimedStop};
    std::atomic<std::thread::id> screenThread_ {};
    std::mutex mu_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Task>> queue_;
};

} // namespace orvek::tui
