// The browser's layout, its callbacks and what each of its actions does to the lists, the
// folder on show and the status line.
#include "tui/browser.h"

#include "text/dir.h"
#include "text/path.h"
#include "tui/app.h"
#include "tui/clipboard.h"
#include "tui/color_tags.h"
#include "tui/dir_listing.h"
#include "tui/flex.h"
#include "tui/shell_styles.h"
#include "tui/text_width.h"

#include <algorithm>

namespace orvek::tui {

namespace {

constexpr int kBoxColumns = 90;
constexpr int kFilterColumns = 40;
constexpr int kFilterFaceColumns = 36;
constexpr int kCopyColumns = 12;
constexpr int kCancelColumns = 10;
constexpr int kLoadMinColumns = 10;
constexpr int kLoadMaxColumns = 20;

// The folder list shows each name with one "/" after it; only that one goes. A folder whose
// own name ends in "/" cannot exist, but one ending in "\" can, and keeps it.
std::string folderName(const std::string& text) {
    if (!text.empty() && text.back() == '/') return text.substr(0, text.size() - 1);
    return text;
}

// The start folder made absolute against the working directory; as given when that fails.
std::string absoluteStart(const std::string& startDir) {
    if (!startDir.empty() && startDir.front() == '/') return pathClean(startDir);
    Outcome<std::string> cwd = workingDirectory();
    if (!cwd) return pathClean(startDir);
    return startDir.empty() ? pathClean(cwd.value()) : joinUnder(cwd.value(), startDir);
}

// A callback that reaches the browser only while it lives: the widgets may outlast it.
template <class F> auto bound(const std::weak_ptr<Browser>& weak, F f) {
    return [weak, f](auto&&... args) {
        if (std::shared_ptr<Browser> b = weak.lock()) f(*b, args...);
    };
}

// The page's outermost layout: a Tab or Shift+Tab that no widget used moves the focus to the
// next or the previous widget of the ring, wrapping at either end, so that the page works
// without a mouse.
class FocusRing : public Flex {
public:
    FocusRing()
        : Flex(Direction::Column) { }
    // The widgets in the order Tab visits them; all live inside this layout.
    void setRing(std::vector<Widget*> ring) { ring_ = std::move(ring); }

    bool handleKey(App& app, const KeyEvent& key) override {
        if (key.code != KeyCode::Tab && key.code != KeyCode::Backtab) return false;
        const int n = static_cast<int>(ring_.size());
        const auto found = std::find(ring_.begin(), ring_.end(), app.focus());
        const int at = found == ring_.end() ? -1 : static_cast<int>(found - ring_.begin());
        const int step = key.code == KeyCode::Tab ? 1 : n - 1;
        // A widget that cannot take the focus (a disabled one) is passed over.
        int next = at < 0 ? (key.code == KeyCode::Tab ? 0 : n - 1) : (at + step) % n;
        for (int tries = 0; tries < n; tries++, next = (next + step) % n) {
            if (ring_[static_cast<size_t>(next)]->focusTarget() == nullptr) continue;
            app.setFocus(ring_[static_cast<size_t>(next)]);
            return true;
        }
        return false;
    }

private:
    std::vector<Widget*> ring_;
};

} // namespace

std::shared_ptr<Browser> Browser::create(const std::string& startDir, const std::string& title,
    const std::string& intro, const std::string& loadLabel) {
    std::shared_ptr<Browser> b(new Browser());
    b->dir_ = absoluteStart(startDir);
    b->build(title, intro, loadLabel);
    b->wire();
    b->reload();
    return b;
}

WidgetPtr Browser::pathRow() {
    pathField_ = std::make_shared<InputField>();
    pathField_->setLabel("Path: ");
    filter_ = std::make_shared<DropDown>();
    filter_->setLabel("Show: ");
    filter_->setFaceWidth(kFilterFaceColumns);
    filter_->addOption("Orvek *.ovk *.ovkm *.ovkp");
    filter_->addOption("All files");
    filter_->setCurrentOption(0);
    copyBtn_ = std::make_shared<Button>("Copy path");
    auto row = std::make_shared<Flex>(Flex::Direction::Row);
    row->add(pathField_, 0, 1);
    row->add(filter_, kFilterColumns);
    row->add(copyBtn_, kCopyColumns);
    return row;
}

WidgetPtr Browser::buttonRow(const std::string& loadLabel) {
    const std::string label = loadLabel.empty() ? "Load" : loadLabel;
    loadBtn_ = std::make_shared<Button>(label);
    cancelBtn_ = std::make_shared<Button>("Cancel");
    const int loadColumns = std::clamp(textWidth(label) + 4, kLoadMinColumns, kLoadMaxColumns);
    auto row = std::make_shared<Flex>(Flex::Direction::Row);
    row->add(nullptr, 0, 1);
    row->add(loadBtn_, loadColumns);
    row->add(nullptr, kButtonGap);
    row->add(cancelBtn_, kCancelColumns);
    row->add(nullptr, 0, 1);
    return row;
}

void Browser::build(
    const std::string& title, const std::string& intro, const std::string& loadLabel) {
    folders_ = newNavList(" Folders ");
    folders_->setActivateOnClick(true);
    files_ = newNavList(" Files ");
    status_ = std::make_shared<TextView>();
    status_->setDynamicColors(true);
    status_->setWrap(false);
    auto box = std::make_shared<Flex>(Flex::Direction::Column);
    box->setBorder(true);
    box->setTitle(title.empty() ? " Load File " : title);
    if (!intro.empty()) {
        auto introView = std::make_shared<TextView>();
        introView->setText(intro);
        box->add(introView, 1);
    }
    box->add(pathRow(), 1);
    auto lists = std::make_shared<Flex>(Flex::Direction::Row);
    lists->add(folders_, 0, 1, true);
    lists->add(files_, 0, 1);
    box->add(lists, 0, 1, true);
    box->add(status_, 1);
    box->add(buttonRow(loadLabel), 1);
    // Centred across the screen, with a sixth of its height above and below.
    auto middle = std::make_shared<Flex>(Flex::Direction::Row);
    middle->add(nullptr, 0, 1);
    middle->add(box, kBoxColumns, 1, true);
    middle->add(nullptr, 0, 1);
    auto root = std::make_shared<FocusRing>();
    root->add(nullptr, 0, 1);
    root->add(middle, 0, 4, true);
    root->add(nullptr, 0, 1);
    // Reading order: the path row, the two lists, the buttons.
    root->setRing({pathField_.get(), filter_.get(), copyBtn_.get(), folders_.get(), files_.get(),
        loadBtn_.get(), cancelBtn_.get()});
    root_ = root;
}

void Browser::wire() {
    const std::weak_ptr<Browser> self = weak_from_this();
    // Esc anywhere on the page cancels it, but first closes an open filter list, which would
    // otherwise stay over the page that comes next.
    root_->setKeyFilter([self](const KeyEvent& key) -> std::optional<KeyEvent> {
        std::shared_ptr<Browser> b = self.lock();
        if (!b || key.code != KeyCode::Esc || b->filter_->isOpen()) return key;
        if (b->onCancel) b->onCancel();
        return std::nullopt;
    });
    // Enter commits the field; Tab and Shift+Tab pass on to move the focus.
    pathField_->setKeyFilter([self](const KeyEvent& key) -> std::optional<KeyEvent> {
        std::shared_ptr<Browser> b = self.lock();
        if (!b) return key;
        if (key.code == KeyCode::Enter) {
            b->commitPathField();
            return std::nullopt;
        }
        if (!key.isCtrl('v')) return key;
        b->pathField_->setText(b->pathField_->text() + Clipboard::instance().read());
        return std::nullopt;
    });
    filter_->setSelectedFunc(bound(self, [](Browser& b, int index, const std::string&) {
        b.orvekOnly_ = index == 0;
        b.reload();
    }));
    copyBtn_->setPressedFunc(bound(self, [](Browser& b) { b.copyPath(); }));
    loadBtn_->setPressedFunc(bound(self, [](Browser& b) { b.openSelected(); }));
    cancelBtn_->setPressedFunc(bound(self, [](Browser& b) {
        if (b.onCancel) b.onCancel();
    }));
    folders_->setOnActivate(bound(self,
        [](Browser& b, int index, const std::string& text) { b.activateFolder(index, text); }));
    files_->setOnActivate(bound(
        self, [](Browser& b, int index, const std::string& text) { b.activateFile(index, text); }));
}

void Browser::showError(const Error& e) {
    status_->setText("[red]Error:[-] " + escapeTags(e ? e->text() : std::string()));
}

void Browser::reload() {
    folders_->clear();
    files_->clear();
    pathField_->setText(dir_);
    const DirListing listing = listDir(dir_);
    if (!isFSRoot(dir_)) folders_->addItem("..");
    if (listing.err) {
        showError(listing.err);
        return;
    }
    for (const std::string& name : listing.folders)
        folders_->addItem(name + "/");
    for (const std::string& name : listing.files)
        if (showBrowseFile(name, orvekOnly_)) files_->addItem(name);
    status_->setText("");
}

void Browser::activateFolder(int, const std::string& text) {
    if (text == "..") {
        goUp();
        return;
    }
    dir_ = joinUnder(dir_, folderName(text));
    reload();
}

void Browser::goUp() {
    if (isFSRoot(dir_)) return;
    dir_ = parentDir(dir_);
    reload();
}

void Browser::activateFile(int, const std::string& text) {
    if (dir_.empty() || text.empty() || !onOpenFile) return;
    // The owner may replace its callbacks from inside this one.
    const auto open = onOpenFile;
    open(joinUnder(dir_, text));
}

void Browser::openSelected() {
    const int index = files_->current();
    if (files_->itemCount() > 0 && index >= 0 && !files_->itemText(index).empty()) {
        activateFile(index, files_->itemText(index));
        return;
    }
    status_->setText("[yellow]No file selected[-]");
}

std::string Browser::selectedPath() const {
    const int file = files_->current();
    if (files_->hasFocus() && file >= 0 && !files_->itemText(file).empty())
        return joinUnder(dir_, files_->itemText(file));
    const int folder = folders_->current();
    if (folders_->hasFocus() && folder >= 0) {
        const std::string& text = folders_->itemText(folder);
        if (text == "..") return parentDir(dir_);
        const std::string name = folderName(text);
        if (!name.empty()) return joinUnder(dir_, name);
    }
    return dir_;
}

void Browser::copyPath() {
    const std::string path = selectedPath();
    if (path.empty()) {
        status_->setText("[yellow]Nothing to copy[-]");
        return;
    }
    Clipboard::instance().write(path);
    status_->setText("Copied: " + escapeTags(path));
}

void Browser::commitPathField() {
    Outcome<BrowseTarget> target = resolveBrowsePath(pathField_->text());
    if (!target) {
        showError(target.error());
        return;
    }
    dir_ = target.value().folder;
    reload();
    const std::string& file = target.value().file;
    if (file.empty()) return;
    for (int i = 0; i < files_->itemCount(); i++) {
        if (files_->itemText(i) == file) {
            files_->setCurrent(i);
            return;
        }
    }
}

} // namespace orvek::tui
