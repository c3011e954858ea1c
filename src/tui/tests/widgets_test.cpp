// The other widgets on the fake backend: the drop-down with a key filter and a draw hook, the
// form's Tab navigation, list clicks and the wheel on a scrolled list, colour tags and their
// escape, colours on small palettes, focus and key routing.
#include "tui/check_box.h"
#include "tui/color_tags.h"
#include "tui/drop_down.h"
#include "tui/flex.h"
#include "tui/form.h"
#include "tui/input_field.h"
#include "tui/list_box.h"
#include "tui/pages.h"
#include "tui/tests/tui_test_support.h"
#include "tui/text_view.h"

#include <gtest/gtest.h>

namespace orvek::tui {
namespace {

using testing::Screen;

// A drop-down made to behave like a menu: a face with a title, a filter that opens it with the
// Down arrow (as an Enter) and a draw hook that sees the list open and close.
TEST(DropDown, KeyFilterAndDrawHook) {
    auto dd = std::make_shared<DropDown>();
    auto root = std::make_shared<Flex>(Flex::Direction::Column);
    root->add(dd, 1, 1, true);
    root->add(nullptr, 0);
    Screen s(20, 6, root);
    s.app.setFocus(root.get());
    std::vector<std::string> chosen;
    dd->setPlaceholder("File");
    dd->setFaceWidth(10);
    dd->addOption("Load", [&] { chosen.push_back("load"); });
    dd->addOption("Quit", [&] { chosen.push_back("quit"); });
    dd->setSelectedFunc([&](int, const std::string&) { dd->setCurrentOption(-1); });
    std::vector<bool> transitions;
    bool wasOpen = false;
    dd->setDrawHook([&] {
        if (dd->isOpen() != wasOpen) transitions.push_back(dd->isOpen());
        wasOpen = dd->isOpen();
    });
    dd->setKeyFilter([&](const KeyEvent& k) -> std::optional<KeyEvent> {
        if (!dd->isOpen() && k.code == KeyCode::Down) return KeyEvent::key(KeyCode::Enter);
        if (k.isText() && k.rune == 'x') return std::nullopt;
        return k;
    });
    s.app.draw();
    EXPECT_EQ(s.row(0), "File                ");
    s.key(KeyEvent::key(KeyCode::Down));
    EXPECT_TRUE(dd->isOpen());
    EXPECT_EQ(s.row(1), "Load                ");
    EXPECT_EQ(s.row(2), "Quit                ");
    s.keys({KeyEvent::ch('x'), KeyEvent::key(KeyCode::Down), KeyEvent::key(KeyCode::Enter)});
    EXPECT_EQ(chosen, std::vector<std::string> {"quit"});
    EXPECT_FALSE(dd->isOpen());
    EXPECT_EQ(dd->currentOption(), -1);
    EXPECT_EQ(s.row(0), "File                ");
    // The mouse: the face opens the list, an option is chosen by a click.
    s.mouse(MouseAction::Press, 2, 0);
    EXPECT_TRUE(dd->isOpen());
    s.mouse(MouseAction::Press, 2, 1);
    EXPECT_EQ(chosen, (std::vector<std::string> {"quit", "load"}));
    // Esc closes without choosing; a press elsewhere closes too.
    s.keys({KeyEvent::key(KeyCode::Enter), KeyEvent::key(KeyCode::Esc)});
    EXPECT_FALSE(dd->isOpen());
    s.key(KeyEvent::key(KeyCode::Enter));
    s.mouse(MouseAction::Press, 15, 4);
    EXPECT_FALSE(dd->isOpen());
    EXPECT_EQ(
        transitions, (std::vector<bool> {true, false, true, false, true, false, true, false}));
}

TEST(Form, TabEnterAndShiftTabWrap) {
    auto form = std::make_shared<Form>();
    auto a = std::make_shared<InputField>();
    auto b = std::make_shared<CheckBox>();
    auto c = std::make_shared<InputField>();
    a->setLabel("Name: ");
    b->setLabel("Debug ");
    c->setLabel("Count: ");
    c->setFieldWidth(14);
    for (const WidgetPtr& w : {WidgetPtr(a), WidgetPtr(b), WidgetPtr(c)})
        form->addItem(w);
    Screen s(30, 6, form);
    s.app.setFocus(form.get());
    struct Step {
        KeyEvent key;
        Widget* focus;
    };
    const Step kSteps[] = {
        {KeyEvent::key(KeyCode::Tab), b.get()},
        {KeyEvent::key(KeyCode::Tab), c.get()},
        {KeyEvent::key(KeyCode::Tab), a.get()},
        {KeyEvent::key(KeyCode::Backtab), c.get()},
        {KeyEvent::key(KeyCode::Enter), a.get()},
        {KeyEvent::key(KeyCode::Enter), b.get()},
        {KeyEvent::key(KeyCode::Enter), b.get()}, // toggles the box instead
        {KeyEvent::key(KeyCode::Backtab), a.get()},
        {KeyEvent::key(KeyCode::Backtab), c.get()},
    };
    EXPECT_EQ(s.app.focus(), a.get());
    for (const Step& st : kSteps) {
        s.key(st.key);
        EXPECT_EQ(s.app.focus(), st.focus);
    }
    EXPECT_TRUE(b->checked());
    s.type("42");
    EXPECT_EQ(c->text(), "42");
    // Labels line up after the widest.
    EXPECT_EQ(s.row(0).substr(0, 7), "Name:  ");
    EXPECT_EQ(s.row(2).substr(0, 8), "Debug  X");
    EXPECT_EQ(s.row(4).substr(0, 9), "Count: 42");
}

TEST(ListBox, ClicksAndWheelWhenScrolled) {
    auto list = std::make_shared<ListBox>();
    list->setBorder(true);
    for (int i = 0; i < 10; i++)
        list->addItem("item " + std::to_string(i));
    auto other = std::make_shared<InputField>();
    auto root = std::make_shared<Flex>(Flex::Direction::Column);
    root->add(list, 5);
    root->add(other, 1);
    Screen s(12, 6, root);
    s.app.setFocus(other.get());
    std::vector<std::string> events;
    list->setClickedFunc(
        [&](int i, const std::string&) { events.push_back("click " + std::to_string(i)); });
    list->setDoubleClickedFunc(
        [&](int i, const std::string&) { events.push_back("double " + std::to_string(i)); });
    list->setCurrent(7);
    s.app.draw();
    EXPECT_EQ(list->scrollOffset(), 5);
    EXPECT_EQ(s.row(1), "│item 5    │");
    struct Case {
        MouseAction action;
        int y;
        int current;
        const char* event;
    };
    const Case kCases[] = {
        {MouseAction::Press, 2, 6, "click 6"},
        {MouseAction::Press, 2, 6, "double 6"},
        {MouseAction::Press, 0, 6, nullptr}, // the border: no item
        {MouseAction::WheelUp, 2, 5, nullptr},
        {MouseAction::WheelDown, 2, 6, nullptr},
        {MouseAction::Press, 3, 7, "click 7"},
    };
    for (const Case& tc : kCases) {
        const size_t before = events.size();
        s.mouse(tc.action, 3, tc.y);
        EXPECT_EQ(list->current(), tc.current);
        if (tc.event != nullptr) {
            ASSERT_EQ(events.size(), before + 1);
            EXPECT_EQ(events.back(), tc.event);
        } else {
            EXPECT_EQ(events.size(), before);
        }
    }
    EXPECT_EQ(s.app.focus(), list.get());
    EXPECT_EQ(list->itemAt(3, 1), 5);
    EXPECT_EQ(list->itemAt(3, 5), -1);
    // The wheel stops at either end.
    list->setCurrent(9);
    s.mouse(MouseAction::WheelDown, 3, 2);
    EXPECT_EQ(list->current(), 9);
    list->setCurrent(0);
    s.mouse(MouseAction::WheelUp, 3, 2);
    EXPECT_EQ(list->current(), 0);
}

// Scrolled to its last item in a short view, a list or a form grown again shows as many items as
// fit, scrolled only as far as the last item needs: no blank rows under it.
TEST(ListBox, AListOrAFormGrownAfterAShrinkShowsAsManyItemsAsFit) {
    auto list = std::make_shared<ListBox>();
    auto form = std::make_shared<Form>();
    std::vector<std::shared_ptr<InputField>> fields;
    for (int i = 0; i < 8; i++) {
        list->addItem("item " + std::to_string(i));
        fields.push_back(std::make_shared<InputField>());
        fields.back()->setLabel("f" + std::to_string(i) + ": ");
        form->addItem(fields.back());
    }
    struct Case {
        WidgetPtr root;
        std::function<void(App&)> focusLast;
        int tall; // rows that show all but the first item
        std::string firstShown;
    } cases[] = {
        {list, [&](App&) { list->setCurrent(7); }, 7, "item 1"},
        // One blank row between fields.
        {form, [&](App& app) { app.setFocus(fields.back().get()); }, 13, "f1: "},
    };
    for (const Case& c : cases) {
        Screen s(12, c.tall, c.root);
        c.focusLast(s.app);
        s.app.draw();
        EXPECT_EQ(s.row(0).substr(0, c.firstShown.size()), c.firstShown);
        s.backend.setSize(12, 3);
        s.app.draw();
        s.backend.setSize(12, c.tall);
        s.app.draw();
        EXPECT_EQ(s.row(0).substr(0, c.firstShown.size()), c.firstShown);
    }
}

TEST(ColorTags, ParseAndEscape) {
    const Style base {colors::kWhite, Color::none(), kAttrNone};
    const StyledText st = parseColorTags("[red]BUSY[-]  ^B [yellow:navy]x[[y] [nope]", base);
    EXPECT_EQ(st.text, "BUSY  ^B x[y] [nope]");
    EXPECT_EQ(st.styleAt(0).fg, colors::kRed);
    EXPECT_EQ(st.styleAt(4), base);
    EXPECT_EQ(st.styleAt(9), (Style {colors::kYellow, colors::kNavy, kAttrNone}));
    const char* kOutside[] = {"[red]", "a[-]b", "[[", "[", "]", "x[yellow:navy]", "[-"};
    for (const char* t : kOutside)
        EXPECT_EQ(parseColorTags(escapeTags(t), base).text, t) << t;

    auto view = std::make_shared<TextView>();
    view->setDynamicColors(true);
    view->setText(escapeTags("[red]as typed") + " [red]red");
    Screen s(24, 1, view);
    EXPECT_EQ(s.row(0), "[red]as typed red       ");
    EXPECT_EQ(s.backend.lastFrame().grid.at(0, 0).style.fg, Color::none());
    EXPECT_EQ(s.backend.lastFrame().grid.at(14, 0).style.fg, colors::kRed);
}

TEST(Style, TerminalColors) {
    struct Case {
        Color color;
        int colors;
        int want;
    };
    const Case kCases[] = {
        {Color::rgb(0xD3D3D3), 256, 252},
        {Color::rgb(0xD3D3D3), 16, 7},
        {Color::rgb(0xD3D3D3), 8, 7},
        {colors::kBlue, 256, 12},
        {colors::kBlue, 8, 4},
        {colors::kWhite, 16, 15},
        {colors::kWhite, 8, 7},
        {colors::kNavy, 8, 4},
        {Color::palette(196), 16, 9},
        {Color::palette(196), 8, 1},
        {Color::none(), 256, -1},
        {colors::kRed, 2, -1},
    };
    for (const Case& tc : kCases)
        EXPECT_EQ(terminalColor(tc.color, tc.colors), tc.want)
            << tc.color.value << " on " << tc.colors;
}

// The application's filter sees keys first, then the containers' from the outside in, then
// the focused widget's; focus callbacks run on the widgets that gain and lose the focus.
TEST(App, KeyRoutingAndFocusCallbacks) {
    auto pages = std::make_shared<Pages>();
    auto row = std::make_shared<Flex>(Flex::Direction::Row);
    auto a = std::make_shared<InputField>();
    auto b = std::make_shared<InputField>();
    row->add(a, 0);
    row->add(b, 0);
    pages->addPage("main", row, true);
    Screen s(20, 2, pages);
    std::string trail;
    s.app.setKeyFilter([&](const KeyEvent& k) -> std::optional<KeyEvent> {
        trail += "app ";
        if (k.isCtrl('q')) return std::nullopt;
        return k;
    });
    pages->setKeyFilter([&](const KeyEvent& k) -> std::optional<KeyEvent> {
        trail += "page ";
        if (k.code == KeyCode::Esc) return std::nullopt;
        return k;
    });
    a->setKeyFilter([&](const KeyEvent& k) -> std::optional<KeyEvent> {
        trail += "a ";
        if (k.isText() && k.rune == 'u') return KeyEvent::ch('U');
        return k;
    });
    a->setFocusFunc([&] { trail += "+a "; });
    a->setBlurFunc([&] { trail += "-a "; });
    b->setFocusFunc([&] { trail += "+b "; });
    s.app.setFocus(pages.get());
    EXPECT_EQ(trail, "+a ");
    trail.clear();
    s.keys({KeyEvent::ctrl('q'), KeyEvent::key(KeyCode::Esc), KeyEvent::ch('u')});
    EXPECT_EQ(trail, "app app page app page a ");
    EXPECT_EQ(a->text(), "U");
    trail.clear();
    s.mouse(MouseAction::Press, 15, 0);
    EXPECT_EQ(trail, "-a +b ");
    EXPECT_TRUE(row->hasFocus());
    EXPECT_FALSE(a->hasFocus());
    // A disabled widget takes neither focus nor keys.
    b->setDisabled(true);
    s.app.setFocus(a.get());
    s.app.setFocus(b.get());
    EXPECT_EQ(s.app.focus(), a.get());
}

TEST(App, DoubleBordersAlwaysAndTitles) {
    auto box = std::make_shared<TextView>();
    box->setBorder(true);
    box->setTitle(" Prompt ");
    Screen s(12, 3, box);
    EXPECT_EQ(s.row(0), "┌─ Prompt ─┐");
    useDoubleBordersAlways(true);
    s.app.draw();
    EXPECT_EQ(s.row(0), "╔═ Prompt ═╗");
    EXPECT_EQ(s.row(2), "╚══════════╝");
    useDoubleBordersAlways(false);
}

} // namespace
} // namespace orvek::tui
