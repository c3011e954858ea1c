// Opening, choosing and drawing of the drop-down and its list.
#include "tui/drop_down.h"

#include "tui/app.h"
#include "tui/text_width.h"

#include <algorithm>

namespace orvek::tui {

// Keeps a list of options with two separate indices into it: the current option and the highlight,
// which moves freely and changes nothing until choose runs. Opening makes the widget the
// application's overlay, and closing gives that up. While open, draw queues drawList on the frame,
// and drawList records where the list stands and how far it is scrolled. handleMouse maps clicks
// to options from that record, so it goes by the list as last drawn.
void DropDown::addOption(std::string text, std::function<void()> chosen) {
    options_.push_back({std::move(text), std::move(chosen)});
}

// Both indices point into the options, so they are reset with them; no callback runs.
void DropDown::clearOptions() {
    options_.clear();
    current_ = -1;
    highlighted_ = 0;
}

// The index is not checked: callers must pass one from 0 to optionCount() - 1.
const std::string& DropDown::optionText(int index) const {
    return options_[static_cast<size_t>(index)].text;
}

// Runs no callback, unlike choose; an index out of range means no current option.
void DropDown::setCurrentOption(int index) {
    current_ = index >= 0 && index < optionCount() ? index : -1;
}

void DropDown::open(App& app) {
    // An empty list never opens, so the highlight set below is a valid index.
    if (options_.empty()) return;
    open_ = true;
    highlighted_ = current_ >= 0 ? current_ : 0;
    app.setOverlay(this);
}

void DropDown::close(App& app) {
    open_ = false;
    // Another widget may have become the overlay meanwhile, and that one must stay.
    if (app.overlay() == this) app.setOverlay(nullptr);
}

void DropDown::choose(App& app, int index) {
    if (index < 0 || index >= optionCount()) return;
    // Closing and setting the current option come before the callbacks, so these see the new state
    // and an overlay they set is not taken away again.
    close(app);
    current_ = index;
    // The callbacks may change the options: they get copies.
    const std::function<void()> chosen = options_[static_cast<size_t>(index)].chosen;
    const std::string text = optionText(index);
    if (chosen) chosen();
    if (selected_) selected_(index, text);
}

bool DropDown::handleKey(App& app, const KeyEvent& key) {
    if (!open_) {
        if (key.code == KeyCode::Enter || (key.isText() && key.rune == U' ')) {
            open(app);
            return true;
        }
        return false;
    }
    switch (key.code) {
    case KeyCode::Up:
        highlighted_ = std::max(0, highlighted_ - 1);
        return true;
    case KeyCode::Down:
        highlighted_ = std::min(optionCount() - 1, highlighted_ + 1);
        return true;
    case KeyCode::Home:
        highlighted_ = 0;
        return true;
    case KeyCode::End:
        highlighted_ = optionCount() - 1;
        return true;
    case KeyCode::Enter:
        choose(app, highlighted_);
        return true;
    case KeyCode::Esc:
        close(app);
        return true;
    case KeyCode::Tab:
    case KeyCode::Backtab:
        // Reported as not handled, so the key can still serve whoever handles it next.
        close(app);
        return false;
    default:
        // An open list swallows the keys it has no use for.
        return true;
    }
}

Rect DropDown::faceRect() const {
    const Rect in = innerRect();
    const int lw = std::min(in.w, labelWidth_ > 0 ? labelWidth_ : textWidth(label_));
    // With 30 cells inside and a label of 10, a face width of 0 or 40 gives 20 cells, and 8 gives
    // 8.
    const int fw = faceWidth_ > 0 ? std::min(faceWidth_, in.w - lw) : in.w - lw;
    return {in.x + lw, in.y, std::max(0, fw), std::min(1, in.h)};
}

bool DropDown::handleMouse(App& app, const MouseEvent& m) {
    const bool inFace = faceRect().contains(m.x, m.y);
    if (open_ && listRect_.contains(m.x, m.y)) {
        // With the list's top at row 10 and scrolled by 3, a click at row 12 means option 5.
        const int index = m.y - listRect_.y + listFirst_;
        if (m.action == MouseAction::Press && m.button == MouseButton::Left) choose(app, index);
        if (m.action == MouseAction::WheelUp) highlighted_ = std::max(0, highlighted_ - 1);
        if (m.action == MouseAction::WheelDown)
            highlighted_ = std::min(optionCount() - 1, highlighted_ + 1);
        if (m.action == MouseAction::Move || m.action == MouseAction::Drag) highlighted_ = index;
        return true;
    }
    if (m.action != MouseAction::Press || m.button != MouseButton::Left) return open_;
    if (!inFace) {
        // A press outside closes the list and still reaches what lies under it.
        close(app);
        return false;
    }
    app.setFocus(this);
    if (open_) {
        close(app);
    } else {
        open(app);
    }
    return true;
}

void DropDown::drawList(Frame& frame) {
    const Rect face = faceRect();
    int w = face.w;
    for (const Option& o : options_)
        w = std::max(w, textWidth(o.text));
    const int n = optionCount();
    const int below = frame.grid.height() - (face.y + 1);
    const int h = std::min(n, std::max(below, face.y));
    // Below the face if the list fits there or there is at least as much room as above, otherwise
    // above. In a grid 24 high with the face at row 20, 3 rows remain below, so 8 options go
    // above, from row 12.
    const int y = below >= n || below >= face.y ? face.y + 1 : face.y - h;
    const int x = std::max(0, std::min(face.x, frame.grid.width() - w));
    listRect_ = {x, y, w, h};
    Canvas c(frame, listRect_);
    // The list scrolls so that the highlight shows.
    const int first = std::max(0, highlighted_ - h + 1);
    // With 5 rows and option 7 highlighted, options 3 to 7 show.
    for (int r = 0; r < h && first + r < n; r++) {
        const Style s = first + r == highlighted_ ? listHighlightStyle_ : listStyle_;
        c.fill({x, y + r, w, 1}, s);
        c.put(x, y + r, optionText(first + r), s);
    }
    listFirst_ = first;
}

void DropDown::draw(Canvas& canvas) {
    // The list belongs to the focus: when something else took it (a page shown over this one, a
    // line's end handing it to the prompt), keys no longer reach the list, so it closes. The
    // application's overlay lets go at the next press.
    if (open_ && !hasFocus()) open_ = false;
    if (drawHook_) drawHook_();
    Widget::draw(canvas);
    const Rect in = innerRect();
    if (in.empty()) return;
    Canvas c = canvas.sub(in);
    const Rect face = faceRect();
    c.sub({in.x, in.y, face.x - in.x, 1}).put(in.x, in.y, label_, background());
    const Style fs = hasFocus() ? faceFocusStyle_ : faceStyle_;
    c.fill(face, fs);
    c.sub(face).put(face.x, face.y, current_ >= 0 ? optionText(current_) : placeholder_, fs);
    if (open_) {
        Frame& frame = canvas.frame();
        // The closure refers to this widget and the frame, so both must live until it runs.
        frame.overlays.push_back([this, &frame] { drawList(frame); });
    }
}

} // namespace orvek::tui
