// The Load page: the file browser shown on Ctrl+L (and the File menu's Load), whose chosen file
// goes out as a compile line, run and reported like a line typed at the prompt.
#include "kernel/dangerous_rune.h"
#include "kernel/format.h"
#include "session/host_manifests.h"
#include "text/dir.h"
#include "text/path.h"
#include "tui/app_ui.h"
#include "tui/browser.h"

#include <sys/stat.h>

namespace orvek::tui {

namespace {

constexpr const char* kBrowsePage = "browse";

bool isFolder(const std::string& path) {
    struct stat st { };
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0
        && S_ISDIR(st.st_mode);
}

// Whether a raw string carries the text as it is: source text is read as UTF-8 and may hold no
// invisible character or control as itself, and a line end in it would be read as another.
bool fitsRawString(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        int32_t rune = 0;
        i += static_cast<size_t>(orvek::decodeUtf8(s, i, rune));
        if (rune < 0x20 || isDangerousRune(rune)) return false;
    }
    return true;
}

} // namespace

Outcome<std::string> loadPathScript(const std::string& path) {
    Outcome<std::string> script = compilePathScript(path);
    if (!script || fitsRawString(script.value())) return script;
    // A file name is data, whatever bytes it holds: a quoted string carries every byte past
    // ASCII, and the controls, as an escape.
    const std::string& raw = script.value();
    const size_t close = raw.rfind('`');
    std::string quoted = "\"";
    for (const char c : std::string_view(raw).substr(1, close - 1)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            constexpr std::string_view kHex = "0123456789abcdef";
            quoted += "\\x";
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 0xf];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"" + raw.substr(close + 1);
}

const std::string& AppUI::currentPage() const {
    return pages_->current();
}

void AppUI::showBrowseLoad() {
    if (busy_.load()) return;
    const std::string& page = pages_->current();
    if (page == "prompt" || page == "fields" || page == "about") return;
    // An open filter list lies over the page; it must not outlive the browser it belongs to.
    if (browser_ && browser_->filter().isOpen()) browser_->filter().close(*app_);
    browser_ = newLoadBrowser();
    pages_->addPage(kBrowsePage, browser_->root(), true);
    app_->setFocus(browser_->focusPrimitive());
}

std::shared_ptr<Browser> AppUI::newLoadBrowser() {
    std::shared_ptr<Browser> b = newBrowser(
        chooserStartDir(), " Load File ", "Load a .ovk, .ovkm, or .ovkp file (by suffix).", "Load");
    // The browser lives as long as the shell that holds it, so the shell's pointer is safe.
    b->onCancel = [this] { dismissBrowse(); };
    b->onOpenFile = [this](const std::string& path) { acceptBrowseLoad(path); };
    return b;
}

std::string AppUI::chooserStartDir() const {
    if (!lastChooserPath_.empty()) {
        const std::string folder = parentDir(lastChooserPath_);
        if (isFolder(folder)) return folder;
    }
    Outcome<std::string> cwd = workingDirectory();
    return cwd ? cwd.value() : std::string();
}

void AppUI::dismissBrowse() {
    if (browser_ && browser_->filter().isOpen()) browser_->filter().close(*app_);
    pages_->switchTo("main");
    app_->setFocus(prompt_.get());
}

void AppUI::acceptBrowseLoad(const std::string& path) {
    if (busy_.load()) return;
    Outcome<std::string> script = loadPathScript(path);
    if (!script) {
        dismissBrowse();
        appendResponse("Error: " + script.error()->text() + "\n");
        return;
    }
    lastChooserPath_ = path;
    dismissBrowse();
    sendScript(script.value(), false);
}

} // namespace orvek::tui
