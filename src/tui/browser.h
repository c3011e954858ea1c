// The file browser: a page with a path field, a filter, a folder list, a file list, a status
// line and Load and Cancel buttons, over one folder at a time. What choosing a file or
// cancelling does is the owner's (its two callbacks), so the browser serves any page that picks
// a file. Tab and Shift+Tab go round its widgets in reading order. It belongs to the screen
// thread and reads the file system there.
#pragma once

#include "kernel/error.h"
#include "tui/button.h"
#include "tui/drop_down.h"
#include "tui/input_field.h"
#include "tui/nav_list.h"
#include "tui/text_view.h"

#include <functional>
#include <memory>
#include <string>

namespace orvek::tui {

class Browser : public std::enable_shared_from_this<Browser> {
public:
    // newBrowser: an empty start folder is the working directory, an empty title " Load File ",
    // an empty intro no intro row, an empty load label "Load". The folder is listed already.
    static std::shared_ptr<Browser> create(const std::string& startDir, const std::string& title,
        const std::string& intro, const std::string& loadLabel);

    // The whole page, for the page set.
    WidgetPtr root() const { return root_; }
    // The widget to focus when the page is shown.
    Widget* focusPrimitive() const { return folders_.get(); }

    std::function<void(const std::string& path)> onOpenFile;
    std::function<void()> onCancel;

    // Lists dir again into both lists and puts it into the path field.
    void reload();
    void activateFolder(int index, const std::string& text);
    void goUp();
    void activateFile(int index, const std::string& text);
    // The file list's highlighted file, or a word in the status line that there is none.
    void openSelected();
    void copyPath();
    // The focused list's highlighted entry as a path; the folder on show otherwise.
    std::string selectedPath() const;
    // Goes to the path typed in the field, highlighting the file it names.
    void commitPathField();

    const std::string& dir() const { return dir_; }
    bool orvekOnly() const { return orvekOnly_; }
    InputField& pathField() { return *pathField_; }
    DropDown& filter() { return *filter_; }
    NavList& folders() { return *folders_; }
    NavList& files() { return *files_; }
    TextView& status() { return *status_; }
    Button& copyButton() { return *copyBtn_; }
    Button& loadButton() { return *loadBtn_; }
    Button& cancelButton() { return *cancelBtn_; }

private:
    Browser() = default;
    void build(const std::string& title, const std::string& intro, const std::string& loadLabel);
    void wire();
    WidgetPtr pathRow();
    WidgetPtr buttonRow(const std::string& loadLabel);
    void showError(const Error& e);

    WidgetPtr root_;
    std::shared_ptr<InputField> pathField_;
    std::shared_ptr<DropDown> filter_;
    std::shared_ptr<NavList> folders_;
    std::shared_ptr<NavList> files_;
    std::shared_ptr<TextView> status_;
    std::shared_ptr<Button> copyBtn_;
    std::shared_ptr<Button> loadBtn_;
    std::shared_ptr<Button> cancelBtn_;
    std::string dir_;
    bool orvekOnly_ = true;
};

inline std::shared_ptr<Browser> newBrowser(const std::string& startDir, const std::string& title,
    const std::string& intro, const std::string& loadLabel) {
    return Browser::create(startDir, title, intro, loadLabel);
}

} // namespace orvek::tui
