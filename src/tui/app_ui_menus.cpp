// The shell's menu bar and what it reaches that lives nowhere else: the View menu that follows
// the view shown, the About page, and Cut, Copy and Paste on the text widget last focused.
#include "tui/app_ui.h"

#include "session/launch.h"
#include "tui/clipboard.h"
#include "tui/flex.h"
#include "tui/input_field.h"
#include "tui/shell_styles.h"

namespace orvek::tui {

namespace {

constexpr int kAboutColumns = 50;
constexpr int kAboutRows = 8;

// The line under the version on the About page.
constexpr std::string_view kAboutNotice
    = "orvek-pi: the Orvek language for Raspberry Pi boards, its interpreter, compiler and run "
      "time.";

// The line that Help › Words… sends: the library's word that lists the words a task may use.
constexpr std::string_view kWordsLine = "list";

// The menus, left to right: the slot each takes in the bar and the width of its face.
struct MenuSlot {
    const char* title;
    int slot;
    int face;
};
constexpr MenuSlot kFileSlot {"File", 12, 10};
constexpr MenuSlot kEditSlot {"Edit", 10, 8};
constexpr MenuSlot kRunSlot {"Run", 10, 8};
constexpr MenuSlot kViewSlot {"View", 20, 18};
constexpr MenuSlot kHelpSlot {"Help", 10, 8};

// Pages on which a dialog or the file browser waits for an answer; nothing may cover them.
bool pageHoldsAnswer(const std::string& page) {
    return page == "prompt" || page == "fields" || page == "browse";
}

} // namespace

WidgetPtr AppUI::buildMenuBar() {
    auto bar = std::make_shared<Flex>(Flex::Direction::Row);
    bar->setBackground(kMenuStyle);
    // Esc on a closed menu, Tab and Shift+Tab leave the bar: the menus have no other way out
    // to the keyboard.
    bar->setKeyFilter([this](const KeyEvent& k) -> std::optional<KeyEvent> {
        auto* menu = dynamic_cast<MenuDropDown*>(app_->focus());
        if (menu == nullptr) return k;
        const bool leave = k.code == KeyCode::Tab || k.code == KeyCode::Backtab
            || (k.code == KeyCode::Esc && !menu->isOpen());
        if (!leave) return k;
        menu->close(*app_);
        leaveMenuBar();
        return std::nullopt;
    });
    const auto addMenu = [this, &bar](const MenuSlot& slot, const std::vector<MenuItem>& items) {
        auto menu = newMenuDropDown(slot.title, slot.face, items);
        // Every choice, of an inert entry too, ends here after the entry's own action.
        menu->setSelectedFunc([this](int, const std::string&) { leaveMenuBar(); });
        bar->add(menu, slot.slot);
        return menu;
    };
    addMenu(kFileSlot,
        {{"Load\u2026", "^L", false, [this] { showBrowseLoad(); }}, menuSeparator(),
            {"Quit", "^Q", false, [this] { requestQuit(); }}});
    // From the menu, a command that ends at once hands the focus back to the edit target too.
    const auto thenBack = [this](void (AppUI::*command)()) {
        return [this, command] {
            (this->*command)();
            focusAfterEditMenu();
        };
    };
    addMenu(kEditSlot,
        {{"Cut", "^X", false, thenBack(&AppUI::editCut)},
            {"Copy", "^C", false, thenBack(&AppUI::editCopy)},
            {"Paste", "^V", false, thenBack(&AppUI::editPaste)}});
    addMenu(kRunSlot, {{"Break", "^B", false, [this] { requestBreak(); }}});
    viewDD_ = addMenu(kViewSlot, {});
    refreshViewMenu();
    addMenu(kHelpSlot,
        {{"Words\u2026", "", false, [this] { sendScript(kWordsLine, false); }}, menuSeparator(),
            {"About\u2026", "", false, [this] { showAbout(); }}});
    bar->add(nullptr, 0, 1);
    return bar;
}

void AppUI::leaveMenuBar() {
    // An action that showed a page or moved the focus itself has had its say. While a line
    // runs the prompt takes no focus; the line's end hands it over.
    if (pages_->current() != "main" || dynamic_cast<MenuDropDown*>(app_->focus()) == nullptr)
        return;
    app_->setFocus(prompt_.get());
}

void AppUI::refreshViewMenu() {
    if (!viewDD_) return;
    // Any view but the streams shows the prompt and history panes.
    const int shown = chromeView() == 1 ? 1 : 0;
    const char* const labels[] = {"Prompt/History", "Stdout/Stderr"};
    std::vector<MenuItem> items;
    for (int view = 0; view < 2; view++) {
        if (view == shown) {
            items.push_back({labels[view], "", true, {}});
        } else {
            items.push_back({labels[view], "", false, [this, view] { setChromeView(view); }});
        }
    }
    viewDD_->setItems(items, 0);
}

WidgetPtr AppUI::buildAboutPage() {
    auto text = std::make_shared<TextView>();
    text->setBorder(true);
    text->setTitle(" About ");
    text->setAlign(Align::Left);
    text->setWrap(true);
    text->setText("Orvek version: " + std::string(kVersion) + "\n" + std::string(kAboutNotice));
    aboutOk_ = std::make_shared<Button>("Ok");
    aboutOk_->setStyles(kButtonStyle, kButtonStyle, kButtonDisabledStyle);
    aboutOk_->setPressedFunc([this] { dismissAbout(); });
    auto box = std::make_shared<Flex>(Flex::Direction::Column);
    box->add(text, 0, 1);
    box->add(aboutOk_, 1, 1, true);
    auto middle = std::make_shared<Flex>(Flex::Direction::Column);
    middle->add(nullptr, 0, 1);
    middle->add(box, kAboutRows, 1, true);
    middle->add(nullptr, 0, 1);
    auto page = std::make_shared<Flex>(Flex::Direction::Row);
    page->add(nullptr, 0, 1);
    page->add(middle, kAboutColumns, 1, true);
    page->add(nullptr, 0, 1);
    page->setKeyFilter([this](const KeyEvent& k) -> std::optional<KeyEvent> {
        if (k.code != KeyCode::Esc && k.code != KeyCode::Enter) return k;
        dismissAbout();
        return std::nullopt;
    });
    return page;
}

void AppUI::showAbout() {
    if (pageHoldsAnswer(pages_->current())) return;
    pages_->switchTo("about");
    app_->setFocus(aboutOk_.get());
}

void AppUI::dismissAbout() {
    pages_->switchTo("main");
    app_->setFocus(prompt_.get());
}

void AppUI::editCopy() {
    if (clipboardOK_) {
        if (auto* area = dynamic_cast<TextArea*>(editTarget_)) {
            if (!area->hasSelection()) return;
            Clipboard::instance().write(area->selection().text);
        } else if (auto* input = dynamic_cast<InputField*>(editTarget_)) {
            // A field's input is short and lacks a selection: it is copied whole.
            if (input->text().empty()) return;
            Clipboard::instance().write(input->text());
        }
    }
    focusAfterEditMenu();
}

void AppUI::editCut() {
    if (clipboardOK_ && !busy_.load()) {
        auto* area = dynamic_cast<TextArea*>(editTarget_);
        if (area == nullptr || area->readOnly() || !area->hasSelection()) return;
        Clipboard::instance().write(area->selection().text);
        area->replaceSelection("");
    }
    focusAfterEditMenu();
}

void AppUI::editPaste() {
    if (clipboardOK_ && !busy_.load()) {
        auto* area = dynamic_cast<TextArea*>(editTarget_);
        if (area == nullptr || area->readOnly()) return;
        const std::string text = Clipboard::instance().read();
        if (text.empty()) return;
        // As a terminal's paste: line ends made newlines; the area follows its cursor.
        area->handlePaste(*app_, text);
    }
    focusAfterEditMenu();
}

void AppUI::focusAfterEditMenu() {
    const std::string& page = pages_->current();
    if ((page == "main" || page == "fields") && editTarget_ != nullptr) app_->setFocus(editTarget_);
}

} // namespace orvek::tui
