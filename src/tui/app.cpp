// The screen loop, input routing, focus and the queue of screen updates from other threads.
#include "tui/app.h"

#include "kernel/collector_gate.h"
#include "tui/text_width.h"

#include <algorithm>

namespace orvek::tui {

App::App(Backend& backend)
    : backend_(backend) {
    ensureTerminalLocale();
}

// The second call matters when the state is Running, since stop() then leaves the release to the
// loop. After an Idle stop it finds the queue empty.
App::~App() {
    stop();
    releaseWaiters();
}

void App::setRoot(WidgetPtr root) {
    root_ = std::move(root);
}

Widget* App::focus() const {
    return focus_.lock().get();
}

void App::markFocusPath(Widget* w, bool on) {
    for (; w != nullptr; w = w->parent_)
        w->inFocusPath_ = on;
}

// Null clears the focus, while a widget that has no focus target leaves it where it was.
void App::setFocus(Widget* w) {
    Widget* target = w != nullptr ? w->focusTarget() : nullptr;
    if (w != nullptr && target == nullptr) return;
    Widget* old = focus();
    if (old == target) return;
    // The old path is cleared before the new one is marked, because both may share ancestors: in
    // the other order a common container would end up unmarked.
    markFocusPath(old, false);
    focus_ = target != nullptr ? target->weak_from_this() : std::weak_ptr<Widget> {};
    markFocusPath(target, true);
    // Both callbacks run after the switch, so focus() already gives the new widget in either of
    // them.
    if (old != nullptr && old->onBlur_) old->onBlur_();
    if (target != nullptr && target->onFocus_) target->onFocus_();
}

// Outside run() the stored id is the default one, which equals no running thread's id, so the
// answer is false.
bool App::onScreenThread() const {
    return screenThread_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

Error App::run() {
    if (stopRequested_.load(std::memory_order_acquire)) {
        releaseWaiters();
        return nullptr;
    }
    if (Error err = backend_.start()) {
        releaseWaiters();
        return err;
    }
    screenThread_.store(std::this_thread::get_id(), std::memory_order_release);
    state_.store(State::Running, std::memory_order_release);
    draw();
    std::vector<InputEvent> events;
    while (!stopRequested_.load(std::memory_order_acquire)) {
        events.clear();
        {
            const StoppedWait stopped;
            backend_.wait(msUntilTimedStop(), events);
        }
        // Only a due stop gives 0, as no timed stop gives -1. Events that came with this wait are
        // dropped.
        if (msUntilTimedStop() == 0) {
            stopRequested_.store(true, std::memory_order_release);
            break;
        }
        for (const InputEvent& ev : events) {
            handle(ev);
            if (stopRequested_.load(std::memory_order_acquire)) break;
        }
        // Whatever woke the loop (input, a size change, stray output) may change the screen;
        // updates drew theirs already.
        if (!runQueued() || !events.empty()) draw();
    }
    releaseWaiters();
    screenThread_.store(std::thread::id {}, std::memory_order_release);
    backend_.stop();
    return nullptr;
}

// The flag is set before the wake so that the woken loop sees it. A running loop releases the
// waiters itself on its way out; in the Idle state there is no loop to do it.
void App::stop() {
    stopRequested_.store(true, std::memory_order_release);
    backend_.wake();
    if (state_.load(std::memory_order_acquire) == State::Idle) releaseWaiters();
}

void App::stopAfter(std::chrono::milliseconds delay) {
    const auto at = std::chrono::steady_clock::now() + delay;
    int64_t none = kNoTimedStop;
    // The exchange succeeds only from kNoTimedStop, so the first call wins: after 500 ms, a call
    // with 100 ms changes nothing. The wake lets a waiting loop work out its timeout anew.
    stopAt_.compare_exchange_strong(none, at.time_since_epoch().count());
    backend_.wake();
}

int App::msUntilTimedStop() const {
    const int64_t at = stopAt_.load(std::memory_order_acquire);
    if (at == kNoTimedStop) return -1;
    using Clock = std::chrono::steady_clock;
    // Rounding up keeps 0 for a stop that is really due: 0.3 ms left gives 1, where rounding down
    // would end the loop early. An overdue time is clamped to 0, since -1 means no stop.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        Clock::time_point(Clock::duration(at)) - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

// Marks the loop stopped and hands every queued update back unrun; no update is queued after.
void App::releaseWaiters() {
    // The queue is swapped into a local, so the dropped functions are let go outside the lock.
    // Their ran stays false, which is what the waiters return.
    std::deque<std::shared_ptr<Task>> left;
    {
        std::lock_guard lock(mu_);
        state_.store(State::Stopped, std::memory_order_release);
        left.swap(queue_);
        for (auto& t : left)
            t->done = true;
    }
    done_.notify_all();
}

bool App::runOnScreen(std::function<void()> fn) {
    // Only the loop runs queued tasks, so the screen thread would wait for itself forever if it
    // queued one here.
    if (onScreenThread()) {
        fn();
        draw();
        return true;
    }
    const std::shared_ptr<Task> task = enqueue(std::move(fn));
    if (!task) return false;
    // The lock is let go before the mark ends, since its end may wait for a collection, and a
    // thread the collection waits for may want the lock meanwhile.
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return task->done; });
    return task->ran;
}

bool App::post(std::function<void()> fn) {
    return enqueue(std::move(fn)) != nullptr;
}

std::shared_ptr<App::Task> App::enqueue(std::function<void()> fn) {
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    {
        std::lock_guard lock(mu_);
        // The state is checked and the task pushed under the lock that releaseWaiters() holds to
        // set Stopped, so a task is either refused or handed back, never left behind.
        if (state_.load(std::memory_order_acquire) == State::Stopped) return nullptr;
        queue_.push_back(task);
    }
    backend_.wake();
    return task;
}

bool App::runQueued() {
    bool ran = false;
    // The lock is free while a task runs, so a task may queue another, which this same pass runs.
    // A stop leaves the rest to releaseWaiters().
    while (!stopRequested_.load(std::memory_order_acquire)) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard lock(mu_);
            if (queue_.empty()) break;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // A task that raises still counts as done, as not run, for the thread waiting on it.
        try {
            task->fn();
            draw();
        } catch (...) {
            finishTask(*task, false);
            throw;
        }
        finishTask(*task, true);
        ran = true;
    }
    return ran;
}

void App::finishTask(Task& task, bool ran) {
    {
        // The waiter tests done under this lock; setting it without the lock could slip between
        // its test and its sleep and lose the wakeup.
        std::lock_guard lock(mu_);
        task.ran = ran;
        task.done = true;
    }
    done_.notify_all();
}

void App::draw() {
    const Point size = backend_.size();
    if (frame_.grid.width() != size.x || frame_.grid.height() != size.y)
        frame_.grid.resize(size.x, size.y);
    frame_.grid.clear();
    frame_.cursor.reset();
    frame_.overlays.clear();
    // Overlays are collected while the tree draws and run after it, so they land on top.
    if (root_) {
        root_->setRect({0, 0, size.x, size.y});
        Canvas canvas(frame_, {0, 0, size.x, size.y});
        root_->draw(canvas);
        // An overlay may add another while it draws.
        for (size_t i = 0; i < frame_.overlays.size(); i++)
            frame_.overlays[i]();
    }
    backend_.show(frame_);
}

void App::handle(const InputEvent& ev) {
    switch (ev.kind) {
    case InputEvent::Kind::Key:
        handleKey(ev.key);
        break;
    case InputEvent::Kind::Mouse:
        handleMouse(ev.mouse);
        break;
    case InputEvent::Kind::Paste:
        if (Widget* f = focus(); f != nullptr && !f->disabled()) f->handlePaste(*this, ev.text);
        break;
    case InputEvent::Kind::Resize:
        break;
    }
}

// The application's filter first, then those of the focused widget's containers from the
// outermost in, then the widget's own, then the widget.
void App::handleKey(KeyEvent key) {
    if (keyFilter_) {
        std::optional<KeyEvent> k = keyFilter_(key);
        if (!k) return;
        key = *k;
    }
    // The shared pointer keeps the focused widget alive while filters and handlers run.
    std::shared_ptr<Widget> f = focus_.lock();
    if (!f) return;
    std::vector<Widget*> path;
    for (Widget* w = f.get(); w != nullptr; w = w->parent_)
        path.push_back(w);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (!(*it)->keyFilter_) continue;
        std::optional<KeyEvent> k = (*it)->keyFilter_(key);
        if (!k) return;
        key = *k;
        // A filter may have moved the focus; the key then goes no further.
        if (focus_.lock() != f) return;
    }
    // A key the widget does not use goes to its containers (a form's Tab, for one).
    if (f->disabled()) return;
    for (Widget* w = f.get(); w != nullptr; w = w->parent_)
        if (w->handleKey(*this, key)) return;
}

Widget* App::widgetAt(int x, int y) const {
    Widget* w = root_.get();
    if (w == nullptr || !w->rect().contains(x, y)) return nullptr;
    while (Widget* c = w->childAt(x, y))
        w = c;
    return w;
}

void App::handleMouse(MouseEvent m) {
    if (m.action == MouseAction::Press && m.button == MouseButton::Left) {
        const auto now = std::chrono::steady_clock::now();
        // A double click resets the time and the cell, so a third press starts over: presses at 0,
        // 300 and 500 ms on one cell count 1, 2, 1.
        const bool twice = lastClickAt_ == Point {m.x, m.y} && now - lastClick_ <= kDoubleClick;
        m.clicks = twice ? 2 : 1;
        lastClick_ = twice ? std::chrono::steady_clock::time_point {} : now;
        lastClickAt_ = twice ? Point {-1, -1} : Point {m.x, m.y};
    }
    if (m.action == MouseAction::Drag || m.action == MouseAction::Release) {
        // The captured widget gets these events even when the pointer has left it. If it is gone,
        // they take the ordinary way below.
        if (std::shared_ptr<Widget> c = mouseCapture_.lock()) {
            c->handleMouse(*this, m);
            if (m.action == MouseAction::Release) mouseCapture_.reset();
            return;
        }
    }
    if (overlay_ != nullptr && overlay_->handleMouse(*this, m)) return;
    // The event climbs from the innermost widget until one uses it, and a disabled widget on the
    // way ends it. A press focuses only a widget that is its own focus target, so a container that
    // passes focus on does not pull it.
    for (Widget* w = widgetAt(m.x, m.y); w != nullptr; w = w->parent_) {
        if (w->disabled()) return;
        if (m.action == MouseAction::Press && w->focusTarget() == w
            && m.button == MouseButton::Left)
            setFocus(w);
        if (w->handleMouse(*this, m)) {
            if (m.action == MouseAction::Press) mouseCapture_ = w->weak_from_this();
            return;
        }
    }
}

} // namespace orvek::tui
