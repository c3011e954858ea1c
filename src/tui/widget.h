// The base of every widget: a rectangle with an optional border and title, focus callbacks,
// a key filter, and the hooks through which the application draws it and hands it input.
// Widgets belong to the screen thread; other threads reach them through App::runOnScreen.
#pragma once

#include "tui/cell_grid.h"
#include "tui/input_event.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek::tui {

class App;

// Sees a key before the widget (or, at application level, before everything) does: returns
// the key, or another in its place, to pass it on, or nothing to consume it.
using KeyFilter = std::function<std::optional<KeyEvent>(const KeyEvent&)>;

// Borders are single lines, double while the box holds the focus; with this set once for the
// process, double always.
void useDoubleBordersAlways(bool on);
bool doubleBordersAlways();

class Widget : public std::enable_shared_from_this<Widget> {
public:
    Widget() = default;
    virtual ~Widget() = default;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    Rect rect() const { return rect_; }
    // Where the widget lies on the screen; containers set it on their children when drawn.
    virtual void setRect(const Rect& r) { rect_ = r; }
    // The rectangle inside the border.
    Rect innerRect() const { return border_ ? rect_.shrink(1) : rect_; }

    void setBorder(bool on) { border_ = on; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::string& title() const { return title_; }
    void setBorderStyle(Style s) { borderStyle_ = s; }
    // The style of the widget's empty cells; default colours unless set.
    void setBackground(Style s) { background_ = s; }
    Style background() const { return background_; }

    void setKeyFilter(KeyFilter f) { keyFilter_ = std::move(f); }
    const KeyFilter& keyFilter() const { return keyFilter_; }
    // Called when the widget itself gets or loses the focus.
    void setFocusFunc(std::function<void()> f) { onFocus_ = std::move(f); }
    void setBlurFunc(std::function<void()> f) { onBlur_ = std::move(f); }

    // A disabled widget takes no input and cannot be focused.
    void setDisabled(bool on) { disabled_ = on; }
    bool disabled() const { return disabled_; }

    // True while the widget or one inside it has the focus.
    bool hasFocus() const { return inFocusPath_; }
    Widget* parent() const { return parent_; }

    // The widget that takes the focus when this one is given it (containers pass it on);
    // null when nothing here can be focused.
    virtual Widget* focusTarget();
    // The innermost child at the point, for mouse routing; null for none.
    virtual Widget* childAt(int x, int y);

    // Draws the background and the border; widgets draw their content inside after it.
    virtual void draw(Canvas& canvas);
    // Input for the focused widget: true when it was used.
    virtual bool handleKey(App& app, const KeyEvent& key);
    virtual bool handlePaste(App& app, const std::string& text);
    // Mouse input inside the widget (and, during a drag, outside it too): true when used.
    virtual bool handleMouse(App& app, const MouseEvent& mouse);

protected:
    virtual bool focusable() const { return false; }
    // Adopts a child (sets its parent) and lets go of one.
    void adopt(Widget& child) { child.parent_ = this; }
    static void release(Widget& child) { child.parent_ = nullptr; }
    bool borderIsDouble() const { return doubleBordersAlways() || inFocusPath_; }

private:
    friend class App;

    Rect rect_;
    bool border_ = false;
    std::string title_;
    Style borderStyle_;
    Style background_;
    KeyFilter keyFilter_;
    std::function<void()> onFocus_;
    std::function<void()> onBlur_;
    bool disabled_ = false;
    bool inFocusPath_ = false;
    Widget* parent_ = nullptr;
};

using WidgetPtr = std::shared_ptr<Widget>;

} // namespace orvek::tui
